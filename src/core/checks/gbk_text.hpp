// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace zemrak {

// GBK bytes (the Simplified Chinese code page, as Windows commands write
// their output) as UTF-8. Strict GBK: bytes that are not valid GBK, 0x80
// and 0xFF included, become U+FFFD one byte at a time; never fails.
std::string decode_gbk(std::string_view bytes);

}  // namespace zemrak
