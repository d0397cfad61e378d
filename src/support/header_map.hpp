// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zemrak {

bool iequals(std::string_view a, std::string_view b);

// Ordered header map, as pasted from a browser: names keep their spelling and
// order; setting an existing name (same spelling) replaces its value in place.
// Setting and building the wire list take time in proportion to the size, so
// a pasted map of any length is cheap.
class HeaderMap {
public:
    using Entry = std::pair<std::string, std::string>;

    HeaderMap() = default;
    HeaderMap(std::initializer_list<Entry> entries);

    void set(std::string name, std::string value);
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const std::vector<Entry>& entries() const { return entries_; }
    // Value of the last entry whose name matches without regard to case.
    std::optional<std::string> find(std::string_view name) const;

    // What goes on the wire: of names equal but for case, only the last entry,
    // spelled as in that entry.
    std::vector<Entry> wire_entries() const;

    friend bool operator==(const HeaderMap& a, const HeaderMap& b) { return a.entries_ == b.entries_; }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> positions_;  // name as spelled -> index in entries_
};

// Response headers, looked up without regard to case.
class ResponseHeaders {
public:
    void add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
    std::optional<std::string> get(std::string_view name) const;
    const std::vector<HeaderMap::Entry>& entries() const { return entries_; }

private:
    std::vector<HeaderMap::Entry> entries_;
};

}  // namespace zemrak
