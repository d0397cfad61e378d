// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zemrak {

// Decodes one UTF-8 code point at `pos` and advances it; absent on a
// malformed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

// Strict UTF-8 decoding of a whole text; absent if any sequence is malformed.
std::optional<std::u32string> decode_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view text);

// White space as Unicode defines it (Python's str.isspace), the ideographic
// space included.
bool is_unicode_space(char32_t code_point);
// `text` without white space at either end.
std::u32string strip_unicode_space(std::u32string_view text);
// The same for UTF-8 text; absent when `utf8` is not valid UTF-8.
std::optional<std::string> strip_unicode_space_utf8(std::string_view utf8);

}  // namespace zemrak
