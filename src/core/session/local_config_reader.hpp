// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/header_map.hpp"

#include <filesystem>
#include <string>

namespace zemrak {

// What config.json holds for a start: the proxy and the saved headers.
struct LocalConfig {
    std::string proxy_type = "none";  // as stored, not mapped
    std::string proxy_string;         // as stored, not trimmed
    HeaderMap request_headers;
    bool operator==(const LocalConfig&) const = default;
};

struct LocalConfigRead {
    enum class Status { Missing, Unreadable, Loaded };
    Status status = Status::Missing;
    std::string error;                // with Unreadable: what went wrong
    LocalConfig config;               // with Loaded
    std::size_t skipped_headers = 0;  // entries dropped for a CR, LF or NUL, or a value that is not text
};

// Reads config.json without touching anything else. Absent members count
// as "none", empty and an empty map. Unreadable: the file cannot be read,
// another user could change it or its folder,
// is not JSON, is not an object, or "proxy_type", "proxy_string" or
// "request_headers" has the wrong JSON type. Header entries whose name or
// value holds CR, LF or NUL (they would go on the wire raw), or whose value
// is not text, are skipped; so are entries with an empty name.
LocalConfigRead read_local_config(const std::filesystem::path& path);

// The operator's line for an unreadable config.json, which is kept as it is
// until a new capture replaces it.
std::string unreadable_config_line(const std::filesystem::path& path, const std::string& reason);

}  // namespace zemrak
