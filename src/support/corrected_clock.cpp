// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/corrected_clock.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

namespace zemrak {
namespace {

// NaN stands for "no measurement": one atomic word, no lock.
std::atomic<double> offset_seconds{std::numeric_limits<double>::quiet_NaN()};

}  // namespace

void set_measured_clock_offset(std::optional<double> seconds) {
    // NaN and the infinities are stored as "no measurement" too, so a reader gets either a finite
    // offset or none.
    offset_seconds.store(seconds && std::isfinite(*seconds) ? *seconds : std::numeric_limits<double>::quiet_NaN());
}

std::optional<double> measured_clock_offset() {
    // One load serves both the test and the result, so a write from another thread cannot fall
    // between them.
    const double value = offset_seconds.load();
    if (std::isnan(value)) return std::nullopt;
    return value;
}

std::int64_t corrected_unix_seconds(std::int64_t clock_unix_seconds) {
    const std::optional<double> offset = measured_clock_offset();
    if (!offset) return clock_unix_seconds;
    // Only the offset is rounded, halves away from zero (2.4 adds 2, -2.5 takes off 3); the
    // clock's own value stays an integer throughout.
    return clock_unix_seconds + static_cast<std::int64_t>(std::llround(*offset));
}

std::int64_t corrected_unix_seconds_now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return corrected_unix_seconds(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace zemrak
