// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/utf8.hpp"

namespace zemrak {

// `pos` must be below text.size(), as the lead byte is read before any length check. On failure
// `pos` stays where it was, since it moves only once a sequence has passed every test.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    int extra;
    char32_t cp;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        // Bytes 80 to BF only continue a sequence, C0 and C1 could only begin overlong forms, and
        // F5 upwards would pass U+10FFFF.
        return std::nullopt;
    }
    // The last byte of the sequence is at pos + extra, so a sequence cut off by the end of the
    // text is refused before it is read.
    if (pos + extra >= text.size()) return std::nullopt;
    for (int i = 1; i <= extra; ++i) {
        unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80) return std::nullopt;
        // For E2 82 AC the lead leaves 0x2, the second byte makes it 0x82 and the third 0x20AC,
        // the euro sign.
        cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    pos += extra + 1;
    return cp;
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto cp = next_code_point(text, pos);
        if (!cp) return std::nullopt;
        out.push_back(*cp);
    }
    return out;
}

// Does not check its input: a surrogate or a value past U+10FFFF would be written out as malformed
// UTF-8, so callers pass valid code points. U+00E9, for example, becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view text) {
    std::string result;
    for (char32_t c : text) append_utf8(result, c);
    return result;
}

bool is_unicode_space(char32_t c) {
    // The range up to 0x20 takes in the separators 0x1c to 0x1f, while the zero width space U+200B
    // lies just outside the 0x2000 range and is kept.
    return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::u32string strip_unicode_space(std::u32string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_unicode_space(text[begin])) ++begin;
    while (end > begin && is_unicode_space(text[end - 1])) --end;
    // For text that is all white space the first loop brings `begin` to `end`, and the result is
    // empty.
    return std::u32string(text.substr(begin, end - begin));
}

// Goes through code points because a space such as U+3000 takes three bytes in UTF-8 and can't be
// recognised byte by byte.
std::optional<std::string> strip_unicode_space_utf8(std::string_view utf8) {
    auto decoded = decode_utf8(utf8);
    if (!decoded) return std::nullopt;
    return encode_utf8(strip_unicode_space(*decoded));
}

}  // namespace zemrak
