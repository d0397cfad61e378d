// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Command-line handling of the benchmark programs that take positional
// numbers: --help prints the usage and exits 0; an unknown option, a missing
// or malformed number, or too many arguments prints the usage line to
// standard error and exits 2.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

struct Usage {
    const char* program;   // "engine_cycle_bench"
    const char* synopsis;  // "[CYCLES] [SCALED_CYCLES]"
    const char* details;   // what each argument means, shown by --help
};

[[noreturn]] inline void usage_error(const Usage& usage, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nUsage: %s %s\nTry --help.\n", usage.program, message.c_str(), usage.program,
                 usage.synopsis);
    std::exit(2);
}

// The positional arguments, at most `max_count` of them.
inline std::vector<std::string> positional_arguments(const Usage& usage, int argc, char** argv, std::size_t max_count) {
    std::vector<std::string> values;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::printf("Usage: %s %s\n\n%s", usage.program, usage.synopsis, usage.details);
            std::exit(0);
        }
        bool negative_number = argument.size() > 1 && argument[0] == '-' &&
                               (std::isdigit(static_cast<unsigned char>(argument[1])) || argument[1] == '.');
        if (argument.size() > 1 && argument[0] == '-' && !negative_number) {
            usage_error(usage, "unknown option " + argument);
        }
        values.push_back(argument);
    }
    if (values.size() > max_count) usage_error(usage, "too many arguments");
    return values;
}

// A whole number from `minimum` to `maximum`, or `fallback` when absent.
inline long long whole_argument(const Usage& usage, const std::vector<std::string>& values, std::size_t index,
                                const char* name, long long fallback, long long minimum,
                                long long maximum = std::numeric_limits<long long>::max()) {
    if (index >= values.size()) return fallback;
    const std::string& text = values[index];
    long long value = 0;
    try {
        std::size_t used = 0;
        value = std::stoll(text, &used);
        if (used != text.size()) throw std::invalid_argument(text);
    } catch (const std::exception&) {
        usage_error(usage, std::string(name) + " must be a whole number, not \"" + text + "\"");
    }
    if (value < minimum || value > maximum) {
        bool bounded = maximum < std::numeric_limits<long long>::max();
        usage_error(usage, std::string(name) + (bounded ? " must be from " : " must be at least ") +
                               std::to_string(minimum) + (bounded ? " to " + std::to_string(maximum) : ""));
    }
    return value;
}

// A number above 0, or `fallback` when absent.
inline double positive_argument(const Usage& usage, const std::vector<std::string>& values, std::size_t index,
                                const char* name, double fallback) {
    if (index >= values.size()) return fallback;
    const std::string& text = values[index];
    double value = 0;
    try {
        std::size_t used = 0;
        value = std::stod(text, &used);
        if (used != text.size()) throw std::invalid_argument(text);
    } catch (const std::exception&) {
        usage_error(usage, std::string(name) + " must be a number, not \"" + text + "\"");
    }
    if (!(value > 0) || value > std::numeric_limits<double>::max()) {
        usage_error(usage, std::string(name) + " must be a finite number above 0");
    }
    return value;
}

}  // namespace bench
