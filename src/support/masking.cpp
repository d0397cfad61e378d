#include "support/masking.hpp"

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

}  // namespace zemrak
