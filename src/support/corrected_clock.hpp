// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>

namespace zemrak {

// The process's measured offset of the local clock (seconds to add to it to
// get the true time), as the last SNTP query found it; none before any or
// after one that failed. Any thread may read and write it.
void set_measured_clock_offset(std::optional<double> seconds);
std::optional<double> measured_clock_offset();

// `clock_unix_seconds` (the local clock) plus the measured offset, rounded
// to the nearest second; the clock as it is without a measurement.
std::int64_t corrected_unix_seconds(std::int64_t clock_unix_seconds);
// The same for the local clock now.
std::int64_t corrected_unix_seconds_now();

}  // namespace zemrak
