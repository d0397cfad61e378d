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

// A Base32 authenticator key of 16 or more characters (A-Z, 2-7).
bool is_valid_totp_secret_form(std::string_view text);

}  // namespace zemrak
