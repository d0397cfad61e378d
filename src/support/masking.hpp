#pragma once

#include <string>
#include <string_view>

namespace zemrak {

// "****" and the key's last four characters; the key never reaches a log whole.
std::string mask_listen_key(std::string_view key);

// A one-time code as it may appear in a log.
inline constexpr std::string_view kMaskedCode = "******";

}  // namespace zemrak
