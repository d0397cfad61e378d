#include "support/header_map.hpp"

#include <algorithm>

namespace zemrak {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

HeaderMap::HeaderMap(std::initializer_list<Entry> entries) {
    for (const auto& [name, value] : entries) set(name, value);
}

void HeaderMap::set(std::string name, std::string value) {
    for (auto& entry : entries_) {
        if (entry.first == name) {
            entry.second = std::move(value);
            return;
        }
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
    std::vector<Entry> out;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        bool overridden = std::any_of(entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1, entries_.end(),
                                      [&](const Entry& later) { return iequals(later.first, entries_[i].first); });
        if (!overridden) out.push_back(entries_[i]);
    }
    return out;
}

std::optional<std::string> ResponseHeaders::get(std::string_view name) const {
    for (const auto& [key, value] : entries_) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

}  // namespace zemrak
