// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/masking.hpp"

#include <algorithm>

#include "support/utf8.hpp"

#include <vector>

namespace zemrak {

std::string mask_listen_key(std::string_view key) {
    // Last four characters, not bytes, so a multi-byte character stays whole.
    std::vector<std::size_t> starts;
    std::size_t pos = 0;
    while (pos < key.size()) {
        starts.push_back(pos);
        if (!next_code_point(key, pos)) ++pos;
    }
    std::size_t from = starts.size() > 4 ? starts[starts.size() - 4] : 0;
    return "****" + std::string(key.substr(from));
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    // Every byte of the longer text is looked at; a length that differs
    // already makes them unequal.
    const std::size_t length = std::max(a.size(), b.size());
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < length; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        difference = static_cast<unsigned char>(difference | (x ^ y));
    }
    return difference == 0;
}

}  // namespace zemrak
