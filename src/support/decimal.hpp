#pragma once

#include <boost/multiprecision/cpp_int.hpp>

#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zemrak {

// Raised for text that is not a number and for invalid operations
// (division by zero, a quantize result with too many digits, overflow).
class DecimalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Exact base-10 number: sign, integer coefficient and power-of-ten exponent.
// Arithmetic follows the General Decimal Arithmetic rules with 28 significant
// digits and half-even rounding, so that results match Python's decimal module.
class Decimal {
public:
    using Coefficient = boost::multiprecision::cpp_int;
    static constexpr int kPrecision = 28;

    enum class Rounding { Down, HalfEven };

    Decimal() = default;
    Decimal(long long value);  // NOLINT(google-explicit-constructor): integers are exact
    Decimal(bool negative, Coefficient coefficient, std::int64_t exponent);

    // Strict reading of decimal text: optional sign, digits with an optional
    // point, optional exponent; any Unicode decimal digit; single underscores
    // between digits. Throws DecimalError on anything else.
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

    // Rescale to the exponent of `step` (its value does not matter).
    Decimal quantize(const Decimal& step, Rounding rounding) const;

    // General Decimal Arithmetic to-scientific-string ("1E-8", "12.50").
    std::string to_string() const;
    // Fixed point with `places` digits after the point, half-even;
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
