// SPDX-License-Identifier: GPL-3.0-or-later
// Decimal on any text: reading, the four operations, quantize, fixed and
// scientific text, doubles. Every call gives a result or DecimalError, and
// the results keep the properties that hold whatever the digits.
//
// Input: byte 0 picks the places and rounding, then two texts separated by
// the first line feed; the first eight bytes also serve as a double.
#include "fuzz_check.hpp"
#include "support/decimal.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

using zemrak::Decimal;
using zemrak::DecimalError;

namespace {

template <typename Op>
std::optional<Decimal> attempt(Op op) {
    try {
        return op();
    } catch (const DecimalError&) {
        return std::nullopt;
    }
}

Decimal magnitude(const Decimal& x) { return x.is_negative() ? -x : x; }

// Reads back from its own text, the same value with the same exponent.
void check_round_trip(const Decimal& x) {
    std::string text = x.to_string();
    Decimal again = Decimal::parse(text);
    FUZZ_CHECK(again.to_string() == text);
    FUZZ_CHECK(again == x && again.exponent() == x.exponent() && again.is_negative() == x.is_negative());
}

void check_one(const Decimal& x, int places, Decimal::Rounding rounding) {
    check_round_trip(x);
    FUZZ_CHECK(x == x && !(x < x));
    double d = x.to_double();
    FUZZ_CHECK(!std::isnan(d));
    FUZZ_CHECK(x.is_zero() || d == 0 || std::signbit(d) == x.is_negative());

    Decimal step(false, 1, -places);
    if (auto q = attempt([&] { return x.quantize(step, rounding); })) {
        FUZZ_CHECK(q->exponent() == -places);
        check_round_trip(*q);
        if (rounding == Decimal::Rounding::Down) FUZZ_CHECK(magnitude(*q) <= magnitude(x));
    }

    // Fixed text and quantize to the same places agree whenever quantize can.
    // (A value near 1E+999999 has a million digits in fixed text; that is
    // slow under the sanitizers and covered by the unit tests.)
    if (x.exponent() > 4096) return;
    std::string fixed = x.to_fixed(places);
    if (auto q = attempt([&] { return x.quantize(step, Decimal::Rounding::HalfEven); })) {
        FUZZ_CHECK(Decimal::parse(fixed) == *q);
    }
}

void check_pair(const Decimal& a, const Decimal& b) {
    auto sum = attempt([&] { return a + b; });
    auto sum_swapped = attempt([&] { return b + a; });
    FUZZ_CHECK(sum.has_value() == sum_swapped.has_value());
    if (sum) FUZZ_CHECK(sum->to_string() == sum_swapped->to_string());
    auto product = attempt([&] { return a * b; });
    auto product_swapped = attempt([&] { return b * a; });
    FUZZ_CHECK(product.has_value() == product_swapped.has_value());
    if (product) FUZZ_CHECK(product->to_string() == product_swapped->to_string());

    // The sign of a difference never contradicts the order (a difference
    // may round to zero only far below 1E-999999).
    auto difference = attempt([&] { return a - b; });
    if (difference) {
        if (*difference > 0) FUZZ_CHECK(a > b);
        if (*difference < 0) FUZZ_CHECK(a < b);
        if (a == b) FUZZ_CHECK(difference->is_zero());
    }
    auto quotient = attempt([&] { return a / b; });
    if (b.is_zero()) FUZZ_CHECK(!quotient);
    for (const auto& result : {sum, difference, product, quotient}) {
        if (result) check_round_trip(*result);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    int places = data[0] % 41;
    auto rounding = (data[0] & 0x80) ? Decimal::Rounding::Down : Decimal::Rounding::HalfEven;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t split = rest.find('\n');
    std::string_view first = rest.substr(0, split);
    std::string_view second = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

    auto a = Decimal::try_parse(first);
    auto b = Decimal::try_parse(second);
    if (a) check_one(*a, places, rounding);
    if (b) check_one(*b, places, rounding);
    if (a && b) check_pair(*a, *b);

    if (size >= 8) {
        double value;
        std::memcpy(&value, data, sizeof value);
        if (std::isfinite(value)) {
            // The exact value and the shortest text both lead back to the double.
            Decimal exact = Decimal::from_double(value);
            FUZZ_CHECK(exact.to_double() == value);
            check_round_trip(exact);
            FUZZ_CHECK(Decimal::from_shortest_double(value).to_double() == value);
            if (a) check_pair(exact, *a);
        } else {
            FUZZ_CHECK(!attempt([&] { return Decimal::from_double(value); }));
        }
    }
    return 0;
}
