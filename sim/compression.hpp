// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace zsim {

// Encodes `body` with an HTTP content coding: "gzip", "deflate", "br" or
// "zstd"; "" or "identity" leaves it as it is.
std::string encode_content(std::string_view body, std::string_view coding);

// The first coding of an Accept-Encoding value that encode_content knows, or "".
std::string pick_coding(std::string_view accept_encoding);

}  // namespace zsim
