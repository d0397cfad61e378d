// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/header_map.hpp"

#include <algorithm>

namespace zemrak {

namespace {

// Stores headers in the order given and compares names with only ASCII letters folded.
// HeaderMap::set matches the exact spelling through positions_, whereas find and wire_entries
// ignore case and let the last entry win. The indexes in positions_ stay right because entries_ is
// only appended to or changed in place.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

HeaderMap::HeaderMap(std::initializer_list<Entry> entries) {
    for (const auto& [name, value] : entries) set(name, value);
}

void HeaderMap::set(std::string name, std::string value) {
    // The key is a copy, so name is still whole for the move below; the index is where the new
    // entry will land.
    auto [it, added] = positions_.try_emplace(name, entries_.size());
    if (!added) {
        entries_[it->second].second = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> HeaderMap::find(std::string_view name) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (iequals(it->first, name)) return it->second;
    }
    return std::nullopt;
}

std::vector<HeaderMap::Entry> HeaderMap::wire_entries() const {
    // The last position of each name folded to lower case; an entry goes on
    // the wire when it holds that position.
    std::unordered_map<std::string, std::size_t> last;
    last.reserve(entries_.size());
    // With "Cookie" at 0 and "cookie" at 1, the folded name ends at 1, so only the second is sent.
    for (std::size_t i = 0; i < entries_.size(); ++i) last[ascii_lower(entries_[i].first)] = i;
    std::vector<Entry> out;
    out.reserve(last.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (last[ascii_lower(entries_[i].first)] == i) out.push_back(entries_[i]);
    }
    return out;
}

// The first match wins, unlike HeaderMap::find; repeated headers are all in entries().
std::optional<std::string> ResponseHeaders::get(std::string_view name) const {
    for (const auto& [key, value] : entries_) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

}  // namespace zemrak
