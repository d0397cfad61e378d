// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/decimal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using zemrak::Decimal;
using zemrak::DecimalError;

namespace {

Decimal D(const char* text) { return Decimal::parse(text); }

TEST(decimal_test, arithmetic_table) {
    struct Case {
        const char* a;
        char op;
        const char* b;
        const char* expected;
    };
    const Case cases[] = {
        {"0.1", '+', "0.2", "0.3"},
        {"1.20", '+', "3.8", "5.00"},  // exponent of the finer operand kept
        {"10", '*', "1.2", "12.0"},    // the funding minimum keeps its digits
        {"10", '*', "1.002", "10.020"},
        {"1", '/', "3", "0.3333333333333333333333333333"},  // 28 digits
        {"2", '/', "3", "0.6666666666666666666666666667"},  // half-even up
        {"10", '/', "4", "2.5"},                            // exact quotient, ideal exponent
        {"100", '/', "10", "10"},
        {"1E+30", '+', "1", "1.000000000000000000000000000E+30"},  // rounded to 28 digits
        {"0.5", '-', "0.5", "0.0"},
        {"-0", '+', "-0", "-0"},
        {"12.5", '*', "0.4", "5.00"},
        {"0E-8", '*', "-3", "-0E-8"},
        {"9999999999999999999999999999", '+', "1", "1.000000000000000000000000000E+28"},
    };
    for (const auto& c : cases) {
        Decimal a = D(c.a), b = D(c.b);
        Decimal r = c.op == '+' ? a + b : c.op == '-' ? a - b : c.op == '*' ? a * b : a / b;
        EXPECT_EQ(r.to_string(), c.expected) << c.a << ' ' << c.op << ' ' << c.b;
    }
}

TEST(decimal_test, invalid_operations_raise) {
    EXPECT_THROW(D("1") / D("0"), DecimalError);
    EXPECT_THROW(D("0") / D("0.00"), DecimalError);
    // quantize to a step finer than 28 digits allow
    EXPECT_THROW(D("123456789012345678901").quantize(D("1E-8"), Decimal::Rounding::Down), DecimalError);
    EXPECT_THROW(D("9E+999999") * D("10"), DecimalError);
}

TEST(decimal_test, quantize_and_text_forms) {
    using R = Decimal::Rounding;
    EXPECT_EQ(D("81.2699").quantize(D("0.01"), R::Down).to_string(), "81.26");
    EXPECT_EQ(D("-81.2699").quantize(D("0.01"), R::Down).to_string(), "-81.26");  // toward zero
    EXPECT_EQ(D("0.125").quantize(D("0.01"), R::HalfEven).to_string(), "0.12");
    EXPECT_EQ(D("0.135").quantize(D("0.01"), R::HalfEven).to_string(), "0.14");
    EXPECT_EQ(D("0.000000004").quantize(D("0.00000001"), R::HalfEven).to_string(), "0E-8");  // a price of 0
    EXPECT_EQ(D("0.00000001").to_string(), "1E-8");
    EXPECT_EQ(D("0.000001").to_string(), "0.000001");
    EXPECT_EQ(D("1.2300").to_string(), "1.2300");
    EXPECT_EQ(D("1E+3").to_string(), "1E+3");
    EXPECT_EQ(D("1234.5").to_fixed(2), "1234.50");
    EXPECT_EQ(D("2.345").to_fixed(2), "2.34");
    EXPECT_EQ(D("0").to_fixed(8, true), "+0.00000000");
    EXPECT_EQ(D("-0.001").to_fixed(2, true), "-0.00");
    EXPECT_EQ(D("12.5").to_fixed(0), "12");
    EXPECT_EQ(Decimal::from_double(0.1).to_string(), "0.1000000000000000055511151231257827021181583404541015625");
    EXPECT_EQ(Decimal::from_shortest_double(0.1).to_string(), "0.1");
    EXPECT_EQ(Decimal::from_shortest_double(100.0).to_string(), "100.0");
    EXPECT_EQ(Decimal::from_shortest_double(1e16).to_string(), "1E+16");
    EXPECT_EQ(Decimal::from_double(-0.0).to_string(), "-0");
    EXPECT_THROW(Decimal::from_double(1.0 / 0.0), DecimalError);
}

TEST(decimal_test, strict_parsing) {
    struct Case {
        const char* text;
        const char* expected;  // nullptr: refused
    };
    const Case cases[] = {
        {"12.5", "12.5"},
        {"+.5", "0.5"},
        {"5.", "5"},
        {"-0", "-0"},
        {"1e-3", "0.001"},
        {"1_000", "1000"},
        {"1_000.000_1", "1000.0001"},
        {"1e1_0", "1E+10"},
        {"\xEF\xBC\x91\xEF\xBC\x92.\xEF\xBC\x95", "12.5"},  // full-width digits
        {"\xD9\xA3", "3"},                                  // Arabic-Indic three
        {"1__0", nullptr},                                  // double underscore
        {"_1", nullptr},
        {"1_", nullptr},
        {"1_.5", nullptr},
        {" 1", nullptr},
        {"1 ", nullptr},
        {"", nullptr},
        {".", nullptr},
        {"1e", nullptr},
        {"NaN", nullptr},
        {"Infinity", nullptr},
        {"0x1", nullptr},
        {"1,5", nullptr},
        {"\xFF", nullptr},  // not UTF-8
    };
    for (const auto& c : cases) {
        auto parsed = Decimal::try_parse(c.text);
        if (c.expected) {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(parsed->to_string(), c.expected) << c.text;
        } else {
            EXPECT_FALSE(parsed) << c.text;
        }
    }
}

TEST(decimal_test, comparison_is_numeric) {
    EXPECT_EQ(D("1.0"), D("1"));
    EXPECT_EQ(D("-0"), D("0"));
    EXPECT_LT(D("0.99"), D("1"));
    EXPECT_LT(D("-2"), D("-1.5"));
    EXPECT_GT(D("1E+2"), D("99.9999"));
    EXPECT_LT(D("11.99"), D("12.0"));
}

// Texts an exchange answer or an operator could send, each with what `parse`
// makes of it; then every operation on it against a few partners: a result or
// a DecimalError, and whatever parses reads back from its own text.
TEST(decimal_test, hostile_texts_give_a_result_or_the_error) {
    const std::string nines(9300, '9');
    const std::string thousand_digits = "1" + std::string(999, '0');
    struct Case {
        std::string text;
        const char* parsed;  // to_string of the value, "" for any value, nullptr: refused
        const char* error;   // part of the refusal's message
    };
    const Case cases[] = {
        {nines, nullptr, "significant digits"},
        {"0." + nines, nullptr, "significant digits"},
        {"-" + nines + "E-5000", nullptr, "significant digits"},
        {thousand_digits, "", nullptr},                          // the longest coefficient
        {thousand_digits + "1", nullptr, "significant digits"},  // one digit more
        {std::string(9300, '0') + "7", "7", nullptr},            // leading zeros are free
        {"0." + std::string(9300, '0'), "0E-9300", nullptr},
        {"1E+999999", "1E+999999", nullptr},
        {"1E+1000000", nullptr, "out of range"},
        {"9.99E+999999", "9.99E+999999", nullptr},
        {"12.5E+999999", nullptr, "out of range"},  // adjusted exponent 1000000
        {"1E-999999", "1E-999999", nullptr},
        {"1E-1000000", "1E-1000000", nullptr},  // subnormal, as results can be
        {"1E-1000026", "1E-1000026", nullptr},
        {"1E-1000027", nullptr, "out of range"},
        {"0E+999999", "0E+999999", nullptr},
        {"0E-1000027", nullptr, "out of range"},
        {"1234E+1000000000000000", nullptr, "out of range"},
        {"1E+99999999999999999999999999", nullptr, "out of range"},
        {"-1E-0000000000000000000000000000000999999", "-1E-999999", nullptr},  // long exponent, in range
        {std::string(1000, '9') + "E+999000", "", nullptr},                    // adjusted exponent 999999
        {std::string(1000, '9') + "E-1001025", "", nullptr},                   // adjusted exponent -1000026
        {std::string(1000, '9') + "E-1001026", nullptr, "out of range"},
        {"0." + std::string(999998, '0') + "1", "1E-999999", nullptr},  // a million-digit text
    };
    const Decimal partners[] = {D("1"), D("-3"), D("0.00000001"), D("1E+999999"), D("-1E-999999"), D("0")};
    const Decimal steps[] = {D("1E-8"), D("1"), D("1E+999999"), D("1E-999999")};

    // Runs `op`: its result's text, or "ERR" when it raised DecimalError.
    auto attempt = [](auto op) -> std::string {
        try {
            return op();
        } catch (const DecimalError&) {
            return "ERR";
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40) + " (" + std::to_string(c.text.size()) + " bytes)");
        Decimal x;
        try {
            x = Decimal::parse(c.text);
            ASSERT_NE(c.parsed, nullptr) << "accepted as " << x.to_string().substr(0, 40);
        } catch (const DecimalError& e) {
            ASSERT_EQ(c.parsed, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            EXPECT_LT(std::string(e.what()).size(), 200u);  // the text is quoted cut short
            continue;
        }
        std::string text = x.to_string();
        if (*c.parsed) {
            EXPECT_EQ(text, c.parsed);
        }
        Decimal again = Decimal::parse(text);
        EXPECT_EQ(again.to_string(), text);
        EXPECT_EQ(again, x);
        EXPECT_EQ(x <=> x, std::strong_ordering::equal);
        (void)x.to_double();
        (void)x.to_fixed(8, true);
        for (const Decimal& y : partners) {
            for (const auto& r :
                 {attempt([&] { return (x + y).to_string(); }), attempt([&] { return (x - y).to_string(); }),
                  attempt([&] { return (x * y).to_string(); }), attempt([&] { return (x / y).to_string(); }),
                  attempt([&] { return (y / x).to_string(); })}) {
                if (r != "ERR") {
                    EXPECT_EQ(Decimal::parse(r).to_string(), r);  // results read back too
                }
            }
            (void)(x < y);
        }
        for (const Decimal& step : steps) {
            attempt([&] { return x.quantize(step, Decimal::Rounding::Down).to_string(); });
            attempt([&] { return x.quantize(step, Decimal::Rounding::HalfEven).to_string(); });
        }
    }
}

// The edges of the range against the values Python's default context gives.
TEST(decimal_test, range_edges_match_python) {
    using R = Decimal::Rounding;
    struct Case {
        std::string got;
        const char* expected;
    };
    auto attempt = [](auto op) -> std::string {
        try {
            return op();
        } catch (const DecimalError&) {
            return "ERR";
        }
    };
    const Case cases[] = {
        {attempt([] { return (D("9E+999999") * D("10")).to_string(); }), "ERR"},  // overflow
        {attempt([] { return (D("9.999999999999999999999999999E+999999") + D("5E+999971")).to_string(); }),
         "ERR"},  // rounds up past Emax
        {attempt([] { return (D("1E+999999") / D("0.1")).to_string(); }), "ERR"},
        {(D("0E+5") * D("1E+999999")).to_string(), "0E+999999"},        // a zero's exponent is clamped
        {(D("1E-999999") * D("1E-999999")).to_string(), "0E-1000026"},  // underflow to zero
        {(D("1E-999999") / D("3")).to_string(), "3.33333333333333333333333333E-1000000"},  // subnormal
        {(D("1E-999999") * D("0.123456789")).to_string(), "1.23456789E-1000000"},
        {(D("1E-999999") - D("1E-999999")).to_string(), "0E-999999"},
        {D("1E+999999").to_fixed(0).size() == 1000000 ? "ok" : "wrong length", "ok"},
        {D("1E-999999").to_fixed(2), "0.00"},
        {D("-1E+3").to_fixed(2), "-1000.00"},
        {D("0E+999999").to_fixed(2), "0.00"},
        {attempt([] { return D("1E+20").quantize(D("1E-8"), R::Down).to_string(); }), "ERR"},
        {attempt([] { return D("1E+999999").quantize(D("1E-999999"), R::Down).to_string(); }), "ERR"},
        {attempt([] { return D("1.5").quantize(D("1E+999999"), R::HalfEven).to_string(); }), "0E+999999"},
        {attempt([] { return D("9.5").quantize(D("1"), R::HalfEven).to_string(); }), "10"},
        {attempt([] { return D("1").to_fixed(-1); }), "ERR"},
        {std::to_string(D("1E+999999").to_double()), "inf"},
        {std::to_string(D("1E-999999").to_double()), "0.000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '|')) fields.push_back(field);
    while (fields.size() < 4) fields.emplace_back();
    return fields;
}

std::string compute(const std::vector<std::string>& f) {
    const std::string& op = f[0];
    try {
        if (op == "add") return (D(f[1].c_str()) + D(f[2].c_str())).to_string();
        if (op == "sub") return (D(f[1].c_str()) - D(f[2].c_str())).to_string();
        if (op == "mul") return (D(f[1].c_str()) * D(f[2].c_str())).to_string();
        if (op == "div") return (D(f[1].c_str()) / D(f[2].c_str())).to_string();
        if (op == "qdown") return D(f[1].c_str()).quantize(D(f[2].c_str()), Decimal::Rounding::Down).to_string();
        if (op == "qeven") return D(f[1].c_str()).quantize(D(f[2].c_str()), Decimal::Rounding::HalfEven).to_string();
        if (op == "sci") {
            bool negative = f[1][0] == '-';
            std::string digits = f[1].substr(negative ? 1 : 0);
            digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
            Decimal::Coefficient c(digits);
            return Decimal(negative, c, std::stoll(f[2])).to_string();
        }
        if (op == "fixed") return D(f[1].c_str()).to_fixed(std::stoi(f[2]));
        if (op == "fixedsign") return D(f[1].c_str()).to_fixed(std::stoi(f[2]), true);
        if (op == "fromdouble") return Decimal::from_double(std::strtod(f[1].c_str(), nullptr)).to_string();
        if (op == "jsondouble") return Decimal::from_shortest_double(std::strtod(f[1].c_str(), nullptr)).to_string();
        if (op == "todouble") {
            // the same double, whatever spelling of it each side prints
            double expected = std::strtod(f[3].c_str(), nullptr);
            double actual = D(f[1].c_str()).to_double();
            if (std::memcmp(&expected, &actual, sizeof(double)) == 0) return f[3];
            char hex[64];
            std::snprintf(hex, sizeof hex, "%a", actual);
            return hex;
        }
        if (op == "cmp") {
            auto order = D(f[1].c_str()) <=> D(f[2].c_str());
            return order < 0 ? "-1" : order > 0 ? "1" : "0";
        }
        if (op == "parse") return D(f[1].c_str()).to_string();
    } catch (const DecimalError&) {
        return "ERR";
    }
    return "unknown op " + op;
}

// Every operation against Python's decimal module on cases drawn afresh at
// each run; the seed is printed so a failure can be replayed. A Windows
// build cannot start the oracle: it reads the oracle's output from the file
// DECIMAL_ORACLE_FILE names (scripts/windows-test.sh writes one).
TEST(decimal_test, matches_python_decimal_on_random_cases) {
    unsigned seed = std::random_device{}();
    if (const char* fixed = std::getenv("DECIMAL_ORACLE_SEED")) seed = static_cast<unsigned>(std::stoul(fixed));
    const int count = 14000;
    std::string output;
    char buffer[65536];
    if (const char* oracle_file = std::getenv("DECIMAL_ORACLE_FILE")) {
        FILE* file = std::fopen(oracle_file, "rb");
        ASSERT_NE(file, nullptr) << oracle_file;
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) output.append(buffer, n);
        std::fclose(file);
        ASSERT_GE(std::count(output.begin(), output.end(), '\n'), count) << oracle_file;
    } else {
#ifdef _WIN32
        GTEST_SKIP() << "DECIMAL_ORACLE_FILE is not set";
#else
        std::string command = std::string(ZEMRAK_PYTHON) + " " + ZEMRAK_TEST_TOOLS + "/decimal_oracle.py " +
                              std::to_string(seed) + " " + std::to_string(count);
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        ASSERT_EQ(pclose(pipe), 0) << command;
#endif
    }
    std::stringstream lines(output);
    std::string line;
    int compared = 0, mismatches = 0;
    while (std::getline(lines, line)) {
        auto fields = split(line);
        std::string actual = compute(fields);
        if (actual != fields[3] && ++mismatches <= 20) {
            ADD_FAILURE() << "seed " << seed << ": " << line << " -> " << actual;
        }
        ++compared;
    }
    EXPECT_EQ(compared, count);
    EXPECT_EQ(mismatches, 0) << "seed " << seed;
}

}  // namespace
