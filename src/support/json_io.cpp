// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/json_io.hpp"

namespace zemrak {

// Reads and writes JSON text and turns single JSON values into decimals or id text. Parsing first
// makes a cheap pass over the bytes that counts open brackets, and only text within the nesting
// limit reaches the parser, which builds the value. Values meant for a log are dumped on one line
// and then clipped. Nothing is kept between calls.
bool json_nested_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // The escaped byte is skipped, so in "a\"[" the inner quote does not end the string
            // and the bracket is not counted.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMostJsonNesting) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Only tells the two refusals apart and never parses: call it after parse_json has refused the
// text, since valid JSON would also get the second phrase.
const char* json_refusal(std::string_view text) { return json_nested_too_deep(text) ? "嵌套过深" : "格式错误"; }

std::optional<Json> parse_json(std::string_view text) {
    if (json_nested_too_deep(text)) return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::string dump_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string clip_for_log(std::string_view text) {
    if (text.size() <= kMostLoggedBytes) return std::string(text);
    // If a three-byte character starts at byte 299, byte 300 is a continuation byte, so the cut
    // moves back to 299.
    std::size_t end = kMostLoggedBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "…（共 " + std::to_string(text.size()) + " 字节）";
}

std::string dump_for_log(const Json& value) { return clip_for_log(dump_compact(value)); }

Decimal json_to_decimal(const Json& value) {
    if (value.is_string()) return Decimal::parse(value.get_ref<const std::string&>());
    // Unsigned is tested first because is_number_integer() is true for it too, and
    // 18446744073709551615 read as int64 would become -1.
    if (value.is_number_unsigned()) return Decimal::parse(std::to_string(value.get<std::uint64_t>()));
    if (value.is_number_integer()) return Decimal::parse(std::to_string(value.get<std::int64_t>()));
    if (value.is_number_float()) return Decimal::from_shortest_double(value.get<double>());
    throw DecimalError("not a number: " + dump_compact(value));
}

std::string json_id_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    if (value.is_number_float()) return Decimal::from_shortest_double(value.get<double>()).to_string();
    if (value.is_null()) return "";
    return dump_compact(value);
}

}  // namespace zemrak
