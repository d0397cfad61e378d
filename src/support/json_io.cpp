#include "support/json_io.hpp"

namespace zemrak {

std::optional<Json> parse_json(std::string_view text) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Decimal json_to_decimal(const Json& value) {
    if (value.is_string()) return Decimal::parse(value.get_ref<const std::string&>());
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
