// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace zemrak {

// "****" and the key's last four characters; the key never reaches a log whole.
std::string mask_listen_key(std::string_view key);

// A one-time code as it may appear in a log.
inline constexpr std::string_view kMaskedCode = "******";

// Whether two secrets are equal, in a time that does not tell how much of
// a guess was right.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace zemrak
