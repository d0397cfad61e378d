// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/decimal.hpp"

#include <optional>
#include <string_view>

namespace zemrak {

// The numbers an operator types for a run. Surrounding Unicode white space
// is ignored; any Unicode decimal digits and single underscores between
// digits are accepted; anything else, infinity and not-a-number, is absent.
// No range test: zero and negative values pass.
std::optional<long long> parse_whole_number_setting(std::string_view text);
std::optional<Decimal> parse_decimal_setting(std::string_view text);
std::optional<double> parse_float_setting(std::string_view text);

// The loss limit and the volume target: optional amounts of USDT. Blank
// text (after the same stripping) is "none"; a number above 0 is the amount;
// anything else is refused with kRunLimitsRefusal.
inline constexpr const char* kRunLimitsRefusal = "止损额度和目标交易量必须是大于0的数字。";
struct RunLimitSetting {
    bool valid = false;
    std::optional<Decimal> amount;
};
RunLimitSetting parse_run_limit_setting(std::string_view text);

// A Base32 authenticator key of 16 or more characters (A-Z, 2-7).
bool is_valid_totp_secret_form(std::string_view text);

}  // namespace zemrak
