// SPDX-License-Identifier: GPL-3.0-or-later
// The readers of the numbers an operator types for a run, on any text: the
// three readers agree with each other wherever more than one accepts.
#include "core/session/setting_numbers.hpp"
#include "fuzz_check.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace zemrak;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto whole = parse_whole_number_setting(text);
    auto decimal = parse_decimal_setting(text);
    auto real = parse_float_setting(text);
    (void)is_valid_totp_secret_form(text);

    if (whole) {
        FUZZ_CHECK(decimal.has_value());
        FUZZ_CHECK(*decimal == Decimal(*whole));
    }
    if (real) {
        FUZZ_CHECK(decimal.has_value() && std::isfinite(*real));
        FUZZ_CHECK(*real == decimal->to_double());
    }
    if (decimal) {
        (void)decimal->to_fixed(2);
        (void)decimal->to_string();
    }
    return 0;
}
