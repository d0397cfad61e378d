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
};

// One SNTP query (RFC 4330 client over UDP, no rights needed) to `server`,
// "host" or "host:port" (port 123 by default), within `limit` for the name
// resolution and the answer together. Only a server's answer to this
// query counts: its originate time must be this query's transmit time.
ClockOffsetMeasurement measure_clock_offset(const std::string& server,
                                            std::chrono::milliseconds limit = std::chrono::seconds(2));

// Measures the offset against `ntp_server`, keeps it (or, after a failure,
// no offset) as the process's corrected clock, and returns the SUMMARY line
// for the operator: the offset when above 2 s, the failure, or nothing.
// Without a server nothing is measured and nothing changes.
std::optional<std::string> measure_and_apply_clock_offset(const std::optional<std::string>& ntp_server);

}  // namespace zemrak
