// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/session/setting_numbers.hpp"

#include "support/utf8.hpp"

#include <cmath>

namespace zemrak {

// Turns the text typed for a run into numbers, or into nothing when it does not fit. The number
// parsers strip Unicode white space first and leave the digit rules to Decimal; the float and
// run-limit parsers build on the decimal one. The authenticator key test strips nothing, so a
// trailing space or a lower-case letter fails it.
std::optional<Decimal> parse_decimal_setting(std::string_view text) {
    auto clean = strip_unicode_space_utf8(text);
    if (!clean) return std::nullopt;
    return Decimal::try_parse(*clean);
}

std::optional<long long> parse_whole_number_setting(std::string_view text) {
    auto clean = strip_unicode_space_utf8(text);
    if (!clean) return std::nullopt;
    // A whole number has no point and no exponent; Decimal checks the digits.
    if (clean->find_first_of(".eE") != std::string::npos) return std::nullopt;
    auto value = Decimal::try_parse(*clean);
    if (!value) return std::nullopt;
    // Tested before the conversion, on the magnitude without its sign: 9223372036854775807 passes
    // and one more is refused.
    if (value->coefficient() > std::numeric_limits<long long>::max()) return std::nullopt;
    long long magnitude = value->coefficient().convert_to<long long>();
    return value->is_negative() ? -magnitude : magnitude;
}

std::optional<double> parse_float_setting(std::string_view text) {
    auto value = parse_decimal_setting(text);
    if (!value) return std::nullopt;
    double result = value->to_double();
    // A Decimal can lie beyond the range of double, about 1.8e308; such a value is refused rather
    // than passed on as infinity.
    if (!std::isfinite(result)) return std::nullopt;
    return result;
}

RunLimitSetting parse_run_limit_setting(std::string_view text) {
    auto clean = strip_unicode_space_utf8(text);
    // Blank is a valid choice without an amount. "50" gives valid with 50, while "0", "-5" and
    // "abc" end as not valid below.
    if (clean && clean->empty()) return RunLimitSetting{true, std::nullopt};
    auto value = parse_decimal_setting(text);
    if (!value || !(*value > Decimal(0))) return RunLimitSetting{};
    return RunLimitSetting{true, *value};
}

bool is_valid_totp_secret_form(std::string_view text) {
    if (text.size() < 16) return false;
    for (char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) return false;
    }
    return true;
}

}  // namespace zemrak
