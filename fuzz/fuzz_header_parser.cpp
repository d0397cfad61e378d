// SPDX-License-Identifier: GPL-3.0-or-later
// The header-text parser on any paste, and the header map's wire list
// against a plain reading of its rule.
#include "core/session/session_capture.hpp"
#include "fuzz_check.hpp"
#include "support/header_map.hpp"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

using zemrak::HeaderMap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view paste(reinterpret_cast<const char*>(data), size);
    HeaderMap headers = zemrak::_internal_parse_headers(paste);
    const auto& entries = headers.entries();

    std::set<std::string> names;
    for (const auto& [name, value] : entries) {
        FUZZ_CHECK(!name.empty());
        FUZZ_CHECK(name.front() != ':');
        FUZZ_CHECK(names.insert(name).second);  // one entry per spelling
        FUZZ_CHECK(name.find('\n') == std::string::npos && value.find('\n') == std::string::npos);
        FUZZ_CHECK(name.back() != ' ' && (value.empty() || value.back() != ' '));
    }

    // Of names equal but for case only the last entry, in map order.
    std::vector<HeaderMap::Entry> expected;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        bool later = false;
        for (std::size_t j = i + 1; j < entries.size() && !later; ++j) {
            later = zemrak::iequals(entries[i].first, entries[j].first);
        }
        if (!later) expected.push_back(entries[i]);
    }
    FUZZ_CHECK(headers.wire_entries() == expected);
    for (const auto& [name, value] : expected) FUZZ_CHECK(headers.find(name) == value);

    // Setting every entry again, in order, changes nothing.
    HeaderMap copy = headers;
    for (const auto& [name, value] : entries) copy.set(name, value);
    FUZZ_CHECK(copy == headers);
    return 0;
}
