// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <boost/multiprecision/cpp_int.hpp>

#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zemrak {

// Raised for text that is not a number or lies outside the range below, and
// for invalid operations (division by zero, a quantize result with too many
// digits, overflow).
class DecimalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Exact base-10 number: sign, integer coefficient and power-of-ten exponent.
// Arithmetic follows the General Decimal Arithmetic rules with 28 significant
// digits and half-even rounding, so that results match Python's decimal module
// in its default context (precision 28, Emax 999999, Emin -999999).
//
// Bounds, so that every operation on any input ends soon and without undefined
// behaviour:
// - `parse` keeps a number exactly, as Python's Decimal(text) does, when its
//   coefficient has at most kMaxParsedDigits significant digits (leading zeros
//   do not count) and its adjusted exponent (the power of ten of its first
//   digit) lies within kMinAdjustedExponent to kMaxAdjustedExponent (Etiny to
//   Emax). Any other text is refused with a DecimalError that says which bound
//   it broke; it is never rounded. Every value `from_double` or an operation
//   gives reads back the same from its text.
// - Results of arithmetic are rounded as Python's context does: 28 digits, an
//   adjusted exponent above 999999 raises the overflow error, results below
//   1E-999999 lose digits down to the exponent -1000026 (subnormal) and zeros
//   have their exponent clamped into [-1000026, 999999].
// - `to_fixed` writes every digit before the point, up to about a million for
//   the largest values; nothing else writes more than a few thousand.
class Decimal {
public:
    using Coefficient = boost::multiprecision::cpp_int;
    static constexpr int kPrecision = 28;
    static constexpr std::int64_t kMaxAdjustedExponent = 999999;
    static constexpr std::int64_t kMinAdjustedExponent = -kMaxAdjustedExponent - kPrecision + 1;
    static constexpr std::int64_t kMaxParsedDigits = 1000;

    enum class Rounding { Down, HalfEven };

    Decimal() = default;
    Decimal(long long value);  // NOLINT(google-explicit-constructor): integers are exact
    // Taken as given; the bounds above are the caller's to keep.
    Decimal(bool negative, Coefficient coefficient, std::int64_t exponent);

    // Strict reading of decimal text: optional sign, digits with an optional
    // point, optional exponent; any Unicode decimal digit; single underscores
    // between digits. Throws DecimalError on anything else and on a number
    // outside the bounds above.
    static Decimal parse(std::string_view text);
    static std::optional<Decimal> try_parse(std::string_view text);

    // Every digit of the double's exact binary value.
    static Decimal from_double(double value);
    // The shortest text that reads back as the same double (as a JSON number
    // is written by most encoders), read as a decimal.
    static Decimal from_shortest_double(double value);

    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    friend Decimal operator/(const Decimal& a, const Decimal& b);
    Decimal operator-() const;
    Decimal& operator+=(const Decimal& other) { return *this = *this + other; }
    Decimal& operator-=(const Decimal& other) { return *this = *this - other; }

    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
    friend bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }

    // Rescale to the exponent of `step` (its value does not matter). Raises
    // when the result would need more than 28 digits or the exponent lies
    // outside [-1000026, 999999], as Python's quantize does.
    Decimal quantize(const Decimal& step, Rounding rounding) const;

    // General Decimal Arithmetic to-scientific-string ("1E-8", "12.50").
    std::string to_string() const;
    // Fixed point with `places` (>= 0) digits after the point, half-even;
    // `force_sign` writes "+" before non-negative values.
    std::string to_fixed(int places, bool force_sign = false) const;
    // Nearest double.
    double to_double() const;

    bool is_zero() const { return coefficient_ == 0; }
    bool is_negative() const { return negative_; }
    const Coefficient& coefficient() const { return coefficient_; }
    std::int64_t exponent() const { return exponent_; }

private:
    bool negative_ = false;
    Coefficient coefficient_ = 0;
    std::int64_t exponent_ = 0;
};

// Python-style repr of a double: shortest round-trip digits, fixed notation
// for 1e-4 <= |x| < 1e16 (always with a fraction part), else "1e+16" form.
std::string shortest_double_text(double value);

}  // namespace zemrak
