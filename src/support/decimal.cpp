// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/decimal.hpp"

#include "support/unicode_digits.hpp"
#include "support/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace zemrak {
namespace {

using Coefficient = Decimal::Coefficient;

// Highest power of ten the first digit of a value may have. It bounds exponent + digits - 1, not
// the stored exponent alone, so a coefficient with many digits reaches it at a smaller exponent.
constexpr std::int64_t kMaxExponent = Decimal::kMaxAdjustedExponent;   // Emax
// finish uses this as the lowest exponent of the last digit, while parse applies it to the power
// of ten of the first digit.
constexpr std::int64_t kTinyExponent = Decimal::kMinAdjustedExponent;  // Etiny

// 10^n for n >= 0. Small powers come from a table; a larger one is built in a
// per-thread slot that the next call overwrites, so use it before calling again.
const Coefficient& pow10(std::int64_t n) {
    // Built once, on the first call, and never changed afterwards, so references to 10^0 through
    // 10^127 stay valid and can be shared between threads.
    static const std::vector<Coefficient> table = [] {
        std::vector<Coefficient> t(128);
        t[0] = 1;
        for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
        return t;
    }();
    if (n < 0) throw std::logic_error("negative power of ten");
    if (n < static_cast<std::int64_t>(table.size())) return table[static_cast<std::size_t>(n)];
    thread_local Coefficient big;
    // Overwrites whatever an earlier call for n >= 128 returned on this thread. digit_count calls
    // pow10 too, so no such reference may be held across it.
    big = boost::multiprecision::pow(Coefficient(10), static_cast<unsigned>(n));
    return big;
}

std::int64_t digit_count(const Coefficient& c) {
    // Zero counts as one digit, the way it is written. msb also needs a non-zero argument, so this
    // test has to come first.
    if (c == 0) return 1;
    // 2^bits <= c < 2^(bits+1): c has floor(bits * log10(2)) + 1 digits or one
    // more. The estimate in double precision can be one off near an integer;
    // the two loops settle it.
    auto bits = static_cast<double>(boost::multiprecision::msb(c));
    // For c = 1000 the top bit is 9, and 9 * 0.30103 = 2.7 gives an estimate of 3; the second loop
    // sees 1000 >= 10^3 and settles on 4. For 999 the estimate of 3 stands.
    auto estimate = static_cast<std::int64_t>(bits * 0.30102999566398120) + 1;
    while (estimate > 1 && c < pow10(estimate - 1)) --estimate;
    while (c >= pow10(estimate)) ++estimate;
    return estimate;
}

bool is_odd(const Coefficient& c) { return boost::multiprecision::bit_test(c, 0); }

// Divides c by 10^shift with the given rounding; a negative shift multiplies.
Coefficient shift_right(const Coefficient& c, std::int64_t shift, Decimal::Rounding rounding) {
    if (shift <= 0) return c * pow10(-shift);
    // With shift at least two above the digit count, the quotient is below 0.01 and becomes zero
    // in either rounding branch, so the huge power is never built. Example: 999 with shift 5 is
    // 0.00999.
    if (shift > digit_count(c) + 1) return 0;  // far below half a unit
    // This may refer to pow10's per-thread slot, so nothing between here and the last use of
    // divisor may call pow10 or digit_count.
    const Coefficient& divisor = pow10(shift);
    Coefficient q, r;
    boost::multiprecision::divide_qr(c, divisor, q, r);
    // Any other rounding keeps the truncated quotient. With HalfEven, 25 shifted by 1 gives q = 2
    // and an exact tie, and stays 2 because 2 is even; 35 gives q = 3 and goes up to 4.
    if (rounding == Decimal::Rounding::HalfEven && r != 0) {
        Coefficient twice = r * 2;
        if (twice > divisor || (twice == divisor && is_odd(q))) ++q;
    }
    return q;
}

[[noreturn]] void overflow() { throw DecimalError("decimal overflow: the result is 1E+1000000 or more"); }

// Rounds a result to the context: 28 digits, overflow above Emax, subnormal
// results rounded to the exponent Etiny, zeros with their exponent clamped.
Decimal finish(bool negative, Coefficient c, std::int64_t exponent) {
    // A zero has no leading digit to test for overflow, so its exponent is pulled into range
    // instead of throwing. The sign is kept.
    if (c == 0) return Decimal(negative, 0, std::clamp(exponent, kTinyExponent, kMaxExponent));
    std::int64_t digits = digit_count(c);
    if (exponent + digits - 1 > kMaxExponent) overflow();
    // The exponent at which no more than kPrecision digits remain, but not below Etiny. A 30-digit
    // coefficient with exponent 0 gets lowest = 2 and loses two digits. A result already at or
    // above it keeps its trailing zeros.
    std::int64_t lowest = std::max(exponent + digits - Decimal::kPrecision, kTinyExponent);
    if (exponent < lowest) {
        c = shift_right(c, lowest - exponent, Decimal::Rounding::HalfEven);
        exponent = lowest;
        // Example: 28 nines followed by a 5, exponent 0, rounds to 10^28 at exponent 1. It is
        // stored as 10^27 at exponent 2, the same value in 28 digits.
        if (c == pow10(Decimal::kPrecision)) {  // rounded up to a 29th digit
            c = pow10(Decimal::kPrecision - 1);
            exponent += 1;
        }
        // Rounding up can carry the first digit one power higher, so the limit is tested again. A
        // subnormal result may have rounded to zero, which cannot overflow.
        if (c != 0 && exponent + digit_count(c) - 1 > kMaxExponent) overflow();
    }
    return Decimal(negative, std::move(c), exponent);
}

// An unsigned working copy of a value, which align may change; add keeps the signs separately.
struct Operand {
    Coefficient c;
    std::int64_t exponent;
};

// Brings two non-zero operands to one exponent; an operand far below the
// other's precision shrinks to a single sticky digit first, which gives the
// same rounded sum without building huge coefficients.
void align(Operand& a, Operand& b) {
    // With equal exponents a becomes high and b low, and the scaling below multiplies by 10^0.
    Operand& high = a.exponent < b.exponent ? b : a;
    Operand& low = a.exponent < b.exponent ? a : b;
    std::int64_t high_len = digit_count(high.c);
    std::int64_t low_len = digit_count(low.c);
    // The place of the sticky digit: below the last digit of high and beyond the rounding digit.
    // For high = 1 with exponent 0 it is min(-1, 1 - 28 - 2) = -29, so a low operand under 1E-29
    // is replaced by 1E-29 and still tips the rounding the right way.
    std::int64_t limit = high.exponent + std::min<std::int64_t>(-1, high_len - Decimal::kPrecision - 2);
    if (low_len + low.exponent - 1 < limit) {
        low.c = 1;
        low.exponent = limit;
    }
    // Uses low.exponent after the replacement above; with the original one, adding 1E+900000 and
    // 1E-900000 would need a coefficient of 1.8 million digits.
    high.c *= pow10(high.exponent - low.exponent);
    high.exponent = low.exponent;
}

// The signs come as separate arguments so that subtraction can pass b's sign flipped without
// copying b. They override the operands' own signs.
Decimal add(const Decimal& a, bool a_negative, const Decimal& b, bool b_negative) {
    // The sum of two zeros is negative only if both are, and it takes the smaller exponent.
    if (a.is_zero() && b.is_zero()) {
        return finish(a_negative && b_negative, 0, std::min(a.exponent(), b.exponent()));
    }
    if (a.is_zero() || b.is_zero()) {
        const Decimal& zero = a.is_zero() ? a : b;
        const Decimal& other = a.is_zero() ? b : a;
        bool other_negative = a.is_zero() ? b_negative : a_negative;
        // A zero can still lengthen the result: 1.5 + 0.000 takes exponent -3 and gives 1.500. The
        // lower bound stops a zero with a very small exponent from creating a huge coefficient.
        // The exponent never exceeds that of other, so the shift below only multiplies and loses
        // nothing.
        std::int64_t exponent =
            std::max(std::min(zero.exponent(), other.exponent()), other.exponent() - Decimal::kPrecision - 1);
        Coefficient c = shift_right(other.coefficient(), exponent - other.exponent(), Decimal::Rounding::HalfEven);
        return finish(other_negative, std::move(c), exponent);
    }
    // Taken before align, which may replace the lower exponent. A zero difference needs the
    // original one: 1.50 - 1.5 is 0.00.
    std::int64_t exact_exponent = std::min(a.exponent(), b.exponent());
    Operand x{a.coefficient(), a.exponent()};
    Operand y{b.coefficient(), b.exponent()};
    align(x, y);
    if (a_negative == b_negative) return finish(a_negative, x.c + y.c, x.exponent);
    // Equal magnitudes with opposite signs give a positive zero, whichever operand was negative.
    if (x.c == y.c) return finish(false, 0, exact_exponent);
    // The smaller magnitude is subtracted from the larger and the sign of the larger is used, so
    // the coefficient handed to finish is never negative.
    if (x.c > y.c) return finish(a_negative, x.c - y.c, x.exponent);
    return finish(b_negative, y.c - x.c, x.exponent);
}

// The text for an error message: at most 40 bytes of it, cut at a character
// boundary, with its length when it is longer.
std::string quoted(std::string_view text) {
    constexpr std::size_t kShown = 40;
    if (text.size() <= kShown) return "\"" + std::string(text) + "\"";
    // text[cut] is the first byte left out; while it is a continuation byte, the character would
    // be split. A three-byte character at bytes 39 to 41 moves the cut back to 39.
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return "\"" + std::string(text.substr(0, cut)) + "...\" (" + std::to_string(text.size()) + " bytes)";
}

[[noreturn]] void bad_text(std::string_view text) { throw DecimalError("not a decimal number: " + quoted(text)); }

}  // namespace

// The value is widened to Coefficient before it is negated, so the smallest long long does not
// overflow.
Decimal::Decimal(long long value)
    : negative_(value < 0), coefficient_(value < 0 ? -Coefficient(value) : Coefficient(value)), exponent_(0) {}

// Stores what it is given without rounding or a range check; arithmetic results go through finish
// first.
Decimal::Decimal(bool negative, Coefficient coefficient, std::int64_t exponent)
    : negative_(negative), coefficient_(std::move(coefficient)), exponent_(exponent) {
    // Keeps the coefficient non-negative, which digit_count and the comparisons rely on. The sign
    // moves into the flag, so (true, -5) becomes plus 5.
    if (coefficient_ < 0) {
        coefficient_ = -coefficient_;
        negative_ = !negative_;
    }
}

// Reads an optional sign, digits with an optional point, and an optional exponent, and rejects the
// text if anything is left over. The value is kept exactly, with no rounding to 28 digits; that
// happens only when it enters arithmetic.
Decimal Decimal::parse(std::string_view text) {
    auto code_points = decode_utf8(text);
    if (!code_points || code_points->empty()) bad_text(text);
    const std::u32string& s = *code_points;
    std::size_t i = 0;
    bool negative = false;
    if (s[i] == U'+' || s[i] == U'-') {
        negative = s[i] == U'-';
        ++i;
    }
    // Reads digits with single underscores between them into `digits`.
    auto read_digits = [&](std::string& digits) {
        // Remembering the start bars a leading underscore. "1_000" is read whole, while "1__0" and
        // "1_" stop at the underscore and are rejected by the check for leftover text.
        std::size_t start = i;
        while (i < s.size()) {
            int d = unicode_decimal_value(s[i]);
            if (d >= 0) {
                // Digits of any script are stored as ASCII, which std::stoll and the Coefficient
                // constructor need later.
                digits.push_back(static_cast<char>('0' + d));
                ++i;
            } else if (s[i] == U'_' && i > start && i + 1 < s.size() && unicode_decimal_value(s[i - 1]) >= 0 &&
                       unicode_decimal_value(s[i + 1]) >= 0) {
                ++i;
            } else {
                break;
            }
        }
    };
    std::string integer_digits, fraction_digits;
    read_digits(integer_digits);
    if (i < s.size() && s[i] == U'.') {
        ++i;
        read_digits(fraction_digits);
    }
    // One side of the point may be empty, so "5." and ".5" pass, but a lone "." does not.
    if (integer_digits.empty() && fraction_digits.empty()) bad_text(text);
    std::int64_t exponent = 0;
    bool out_of_range = false;
    if (i < s.size() && (s[i] == U'e' || s[i] == U'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) {
            exponent_negative = s[i] == U'-';
            ++i;
        }
        std::string exponent_digits;
        read_digits(exponent_digits);
        if (exponent_digits.empty()) bad_text(text);
        // Leading zeros are skipped so that they do not count towards the length limit; an
        // exponent of zeros only stays 0.
        std::size_t first = exponent_digits.find_first_not_of('0');
        if (first != std::string::npos) {
            // 18 digits fit in 64 bits; anything longer is far out of range.
            if (exponent_digits.size() - first > 18) out_of_range = true;
            else exponent = std::stoll(exponent_digits.substr(first));
        }
        if (exponent_negative) exponent = -exponent;
    }
    if (i != s.size()) bad_text(text);
    std::string all = integer_digits + fraction_digits;
    // cpp_int reads a leading 0 as an octal prefix.
    std::size_t first_nonzero = all.find_first_not_of('0');
    // Counts from the first non-zero digit, so "0.001" has one significant digit and "1.00" has
    // three. A zero counts as one.
    auto significant =
        first_nonzero == std::string::npos ? std::int64_t{1} : static_cast<std::int64_t>(all.size() - first_nonzero);
    if (significant > kMaxParsedDigits) {
        throw DecimalError("decimal number with more than " + std::to_string(kMaxParsedDigits) +
                           " significant digits: " + quoted(text));
    }
    // "12.34E5" has the digits 1234, so the exponent becomes 5 - 2 = 3 and the first digit stands
    // at 3 + 4 - 1 = 6, as in 1.234E6.
    exponent -= static_cast<std::int64_t>(fraction_digits.size());
    std::int64_t adjusted = exponent + significant - 1;
    // out_of_range must be tested as well, since exponent was left at 0 in that case. Zeros are
    // held to the same range.
    if (out_of_range || adjusted > kMaxExponent || adjusted < kTinyExponent) {
        throw DecimalError("decimal number out of range (the power of ten of its first digit must lie within " +
                           std::to_string(kTinyExponent) + " to " + std::to_string(kMaxExponent) +
                           "): " + quoted(text));
    }
    Coefficient c = first_nonzero == std::string::npos ? Coefficient(0) : Coefficient(all.substr(first_nonzero));
    return Decimal(negative, std::move(c), exponent);
}

// Only DecimalError becomes an absent value; other exceptions, such as a failed allocation, pass
// through.
std::optional<Decimal> Decimal::try_parse(std::string_view text) {
    try {
        return parse(text);
    } catch (const DecimalError&) {
        return std::nullopt;
    }
}

// Converts the exact binary value, not its usual short text, so 0.1 yields all 55 of its digits.
// Traced for 0.375: the mantissa reduces to 3 with e = -3, then 3 * 5^3 = 375 with exponent -3.
Decimal Decimal::from_double(double value) {
    if (!std::isfinite(value)) throw DecimalError("not a finite number");
    // signbit also sees the sign of -0.0, which value < 0 would miss.
    bool negative = std::signbit(value);
    double magnitude = std::fabs(value);
    if (magnitude == 0) return Decimal(negative, 0, 0);
    int binary_exponent;
    double fraction = std::frexp(magnitude, &binary_exponent);
    // magnitude = mantissa * 2^(binary_exponent - 53), mantissa a 53-bit integer.
    auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    std::int64_t e = binary_exponent - 53;
    // Dropping trailing zero bits keeps the power of five, and so the coefficient, as small as
    // possible.
    while (e < 0 && (mantissa & 1) == 0) {
        mantissa >>= 1;
        ++e;
    }
    Coefficient c = mantissa;
    if (e >= 0) return Decimal(negative, c << static_cast<unsigned>(e), 0);
    // m / 2^k == m * 5^k / 10^k
    return Decimal(negative, c * boost::multiprecision::pow(Coefficient(5), static_cast<unsigned>(-e)), e);
}

// Goes through the shortest text that reads back as the same double, so 0.1 becomes 0.1. A whole
// number keeps the ".0" of that text: 100.0 is stored as 1000 with exponent -1.
Decimal Decimal::from_shortest_double(double value) {
    if (!std::isfinite(value)) throw DecimalError("not a finite number");
    return parse(shortest_double_text(value));
}

Decimal operator+(const Decimal& a, const Decimal& b) { return add(a, a.negative_, b, b.negative_); }
Decimal operator-(const Decimal& a, const Decimal& b) { return add(a, a.negative_, b, !b.negative_); }

Decimal operator*(const Decimal& a, const Decimal& b) {
    bool negative = a.negative_ != b.negative_;
    if (a.is_zero() || b.is_zero()) return finish(negative, 0, a.exponent_ + b.exponent_);
    // The product is exact before finish rounds it, so there is a single rounding. Trailing zeros
    // stay: 1.50 * 2.0 is 3.000.
    return finish(negative, a.coefficient_ * b.coefficient_, a.exponent_ + b.exponent_);
}

Decimal operator/(const Decimal& a, const Decimal& b) {
    if (b.is_zero()) throw DecimalError(a.is_zero() ? "division undefined (0 / 0)" : "division by zero");
    bool negative = a.negative_ != b.negative_;
    std::int64_t ideal_exponent = a.exponent_ - b.exponent_;
    if (a.is_zero()) return finish(negative, 0, ideal_exponent);
    // Chosen so that the integer quotient has 29 or 30 digits, at least one more than the
    // precision, for finish to round on.
    std::int64_t shift = digit_count(b.coefficient_) - digit_count(a.coefficient_) + Decimal::kPrecision + 1;
    std::int64_t exponent = ideal_exponent - shift;
    Coefficient q, r;
    if (shift >= 0) {
        boost::multiprecision::divide_qr(a.coefficient_ * pow10(shift), b.coefficient_, q, r);
    } else {
        boost::multiprecision::divide_qr(a.coefficient_, b.coefficient_ * pow10(-shift), q, r);
    }
    if (r != 0) {
        // An inexact quotient must never end in 0 or 5, so the last digit
        // carries the "more follows" information into the rounding.
        if (q % 5 == 0) ++q;
    } else {
        // An exact quotient gives up its padding zeros, but only up to the ideal exponent. 1/8
        // becomes 125 with exponent -3, while 1.00/2 stops at exponent -2 and gives 0.50.
        while (exponent < ideal_exponent && q % 10 == 0) {
            q /= 10;
            ++exponent;
        }
    }
    return finish(negative, std::move(q), exponent);
}

Decimal Decimal::operator-() const { return Decimal(!negative_, coefficient_, exponent_); }

// Orders by value: 1.5 equals 1.50, and both zeros are equal. Zeros are settled first, because
// their exponents say nothing about their size.
std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    if (a.is_zero() && b.is_zero()) return std::strong_ordering::equal;
    bool a_neg = a.negative_ && !a.is_zero();
    bool b_neg = b.negative_ && !b.is_zero();
    if (a.is_zero()) return b_neg ? std::strong_ordering::greater : std::strong_ordering::less;
    if (b.is_zero()) return a_neg ? std::strong_ordering::less : std::strong_ordering::greater;
    if (a_neg != b_neg) return a_neg ? std::strong_ordering::less : std::strong_ordering::greater;
    std::strong_ordering magnitude = std::strong_ordering::equal;
    std::int64_t a_adjusted = a.exponent_ + digit_count(a.coefficient_);
    std::int64_t b_adjusted = b.exponent_ + digit_count(b.coefficient_);
    // Different leading places decide at once, without scaling. Past this point the exponents
    // differ only as much as the digit counts do, which bounds the power of ten below.
    if (a_adjusted != b_adjusted) {
        magnitude = a_adjusted <=> b_adjusted;
    } else if (a.exponent_ >= b.exponent_) {
        Coefficient scaled = a.coefficient_ * pow10(a.exponent_ - b.exponent_);
        magnitude = scaled == b.coefficient_  ? std::strong_ordering::equal
                    : scaled < b.coefficient_ ? std::strong_ordering::less
                                              : std::strong_ordering::greater;
    } else {
        Coefficient scaled = b.coefficient_ * pow10(b.exponent_ - a.exponent_);
        magnitude = a.coefficient_ == scaled  ? std::strong_ordering::equal
                    : a.coefficient_ < scaled ? std::strong_ordering::less
                                              : std::strong_ordering::greater;
    }
    if (!a_neg) return magnitude;
    // Comparing 0 with an ordering reverses it: of two negative numbers, the one with the larger
    // magnitude is less.
    return 0 <=> magnitude;
}

// Only the exponent of step matters, so 0.01 and 0.05 both mean two places. Too many digits throw
// instead of being rounded away.
Decimal Decimal::quantize(const Decimal& step, Rounding rounding) const {
    std::int64_t target = step.exponent_;
    if (target > kMaxExponent || target < kTinyExponent) throw DecimalError("quantize exponent out of range");
    if (is_zero()) return Decimal(negative_, 0, target);
    // Checked before any digit is made, so a far step costs nothing.
    std::int64_t adjusted = exponent_ + digit_count(coefficient_) - 1;
    if (adjusted > kMaxExponent || adjusted - target + 1 > kPrecision) {
        throw DecimalError("quantize result has too many digits");
    }
    // With HalfEven, 2.675 at step 0.01 shifts 2675 by one: q = 267 with a tie, odd, so 268 and
    // the result 2.68.
    Coefficient c = shift_right(coefficient_, target - exponent_, rounding);
    // Rounding can add a digit the first check did not count: 28 nines followed by ".9" round to
    // 10^28 at step 1.
    if (c != 0 && digit_count(c) > kPrecision) throw DecimalError("quantize result has too many digits");
    if (c != 0 && target + digit_count(c) - 1 > kMaxExponent) throw DecimalError("decimal overflow");
    return Decimal(negative_, std::move(c), target);
}

std::string Decimal::to_string() const {
    std::string digits = coefficient_.str();
    auto length = static_cast<std::int64_t>(digits.size());
    std::int64_t left_digits = exponent_ + length;
    // Plain notation is used for exponents up to 0 and at most five zeros after the point: 1E-6
    // prints as 0.000001, but 1E-7 stays scientific. A positive exponent is also scientific, so
    // 1E+3 does not claim digits it lacks.
    std::int64_t dot_place = (exponent_ <= 0 && left_digits > -6) ? left_digits : 1;
    std::string out = negative_ ? "-" : "";
    if (dot_place <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-dot_place), '0') + digits;
    } else if (dot_place >= length) {
        out += digits + std::string(static_cast<std::size_t>(dot_place - length), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(dot_place)) + "." +
               digits.substr(static_cast<std::size_t>(dot_place));
    }
    if (left_digits != dot_place) {
        std::int64_t e = left_digits - dot_place;
        out += "E";
        out += e < 0 ? "-" : "+";
        out += std::to_string(e < 0 ? -e : e);
    }
    return out;
}

std::string Decimal::to_fixed(int places, bool force_sign) const {
    if (places < 0) throw DecimalError("negative number of places");
    // The digits of the value times 10^places, rounded; a positive scale is
    // written as zeros instead of being multiplied out.
    std::string digits;
    // Handled apart so that a zero with a positive exponent prints one 0 and not a row of them.
    if (is_zero()) {
        digits = "0";
    } else if (exponent_ + places >= 0) {
        digits = coefficient_.str();
        digits.append(static_cast<std::size_t>(exponent_ + places), '0');
    } else {
        digits = shift_right(coefficient_, -places - exponent_, Rounding::HalfEven).str();
    }
    auto width = static_cast<std::size_t>(places) + 1;
    // Pads so that a digit stands before the point: 0.05 with two places has the digits "5", which
    // become "005" and print as 0.05.
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    // The sign is that of the unrounded value, so -0.001 with two places prints as -0.00.
    std::string out = negative_ ? "-" : (force_sign ? "+" : "");
    out += digits.substr(0, digits.size() - static_cast<std::size_t>(places));
    if (places > 0) {
        out += '.';
        out += digits.substr(digits.size() - static_cast<std::size_t>(places));
    }
    return out;
}

double Decimal::to_double() const { return std::strtod(to_string().c_str(), nullptr); }

std::string shortest_double_text(double value) {
    char buffer[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double: at
    // most 17, so the buffer is ample. The value must be finite, as the parsing below needs an
    // exponent part.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string sci(buffer, result.ptr);
    // sci is "[-]d[.ddd]e[+-]XX": split into digits and decimal exponent.
    bool negative = sci[0] == '-';
    std::size_t e_pos = sci.find('e');
    std::string mantissa = sci.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0));
    int exponent = std::stoi(sci.substr(e_pos + 1));
    std::string digits;
    for (char ch : mantissa) {
        if (ch != '.') digits.push_back(ch);
    }
    std::string out = negative ? "-" : "";
    // Plain notation covers 0.0001 up to below 1e16, and whole numbers get ".0": 100 has the
    // digits "1" and exponent 2, so two zeros are added to give 100.0.
    if (exponent >= -4 && exponent < 16) {
        auto n = static_cast<int>(digits.size());
        if (exponent < 0) {
            out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        } else if (exponent + 1 >= n) {
            out += digits + std::string(static_cast<std::size_t>(exponent + 1 - n), '0') + ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
                   digits.substr(static_cast<std::size_t>(exponent + 1));
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    char exponent_text[16];
    // The exponent has a sign and at least two digits, as in 1e-05 and 1e+16.
    std::snprintf(exponent_text, sizeof exponent_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + exponent_text;
}

}  // namespace zemrak
