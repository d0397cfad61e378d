// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace zemrak {

// What one SNTP query found: the local clock's offset from the server's
// (seconds to add to the local clock; positive when it is behind), or why
// there is none.
struct ClockOffsetMeasurement {
    std::optional<double> offset_seconds;
    std::string error;
    // The queries answered but disagreed by more than 1 s: `error` is the
    // operator's line, and the clock is left uncorrected.
    bool disagreed = false;
};

// Three SNTP queries (RFC 4330 client over UDP, no rights needed) to
// `server`, "host" or "host:port" (port 123 by default), each within
// `limit` for the name resolution and the answer together. Only the
// server's answer to each query counts: the socket is connected to the
// server, and the answer must echo the query's 64 random transmit bits.
// The offsets must agree within 1 s; the middle one is taken.
ClockOffsetMeasurement measure_clock_offset(const std::string& server,
                                            std::chrono::milliseconds limit = std::chrono::seconds(2));

// Measures the offset against `ntp_server`, keeps it (or, after a failure,
// no offset) as the process's corrected clock, and returns the SUMMARY line
// for the operator: the offset when above 2 s (a warning above 10 minutes,
// still applied), the failure or disagreement, or nothing.
// Without a server nothing is measured and nothing changes.
std::optional<std::string> measure_and_apply_clock_offset(const std::optional<std::string>& ntp_server);

}  // namespace zemrak
