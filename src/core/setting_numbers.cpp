/*
 * Turns text typed by an operator into numbers, with an absent value for text that does not
 * qualify. The text is decoded from UTF-8, stripped of surrounding white space and parsed by
 * Decimal; the whole-number and float forms then add limits of their own. The authenticator key
 * check stands apart and looks at characters only.
 */
#include "core/setting_numbers.hpp"

#include "support/utf8.hpp"

#include <cmath>

namespace zemrak {

namespace {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Absent only for invalid UTF-8; blank text gives an empty string, which is left to Decimal.
std::optional<std::string> trimmed(std::string_view text) {
    auto decoded = decode_utf8(text);
    if (!decoded) return std::nullopt;
    std::size_t begin = 0;
    std::size_t end = decoded->size();
    while (begin < end && is_unicode_space((*decoded)[begin])) ++begin;
    while (end > begin && is_unicode_space((*decoded)[end - 1])) --end;
    std::string result;
    for (std::size_t i = begin; i < end; ++i) append_utf8(result, (*decoded)[i]);
    return result;
}

}  // namespace

std::optional<Decimal> parse_decimal_setting(std::string_view text) {
    auto clean = trimmed(text);
    if (!clean) return std::nullopt;
    return Decimal::try_parse(*clean);
}

std::optional<long long> parse_whole_number_setting(std::string_view text) {
    auto clean = trimmed(text);
    if (!clean) return std::nullopt;
    // A whole number has no point and no exponent; Decimal checks the digits.
    if (clean->find_first_of(".eE") != std::string::npos) return std::nullopt;
    auto value = Decimal::try_parse(*clean);
    if (!value) return std::nullopt;
    // Tested before the conversion, on the magnitude without its sign, so -9223372036854775808 is
    // absent too.
    if (value->coefficient() > std::numeric_limits<long long>::max()) return std::nullopt;
    long long magnitude = value->coefficient().convert_to<long long>();
    return value->is_negative() ? -magnitude : magnitude;
}

std::optional<double> parse_float_setting(std::string_view text) {
    auto value = parse_decimal_setting(text);
    if (!value) return std::nullopt;
    double result = value->to_double();
    // A decimal too large for a double, such as 1e400, ends here.
    if (!std::isfinite(result)) return std::nullopt;
    return result;
}

bool is_valid_totp_secret_form(std::string_view text) {
    // Nothing is trimmed: a space, a lower-case letter or "=" padding fails.
    if (text.size() < 16) return false;
    for (char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) return false;
    }
    return true;
}

}  // namespace zemrak
