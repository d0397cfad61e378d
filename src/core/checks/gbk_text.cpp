// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/checks/gbk_text.hpp"

#include "support/utf8.hpp"

#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace zemrak {

namespace {

constexpr char32_t kReplacement = 0xfffd;

// Decodes one two-byte GBK character with the system's converter: on
// Windows code page 936, elsewhere iconv's "GBK". Both agree with strict
// GBK on every two-byte sequence; they differ from it only on the single
// byte 0x80 (the euro sign), which the caller refuses before asking.
class PairDecoder {
public:
#ifdef _WIN32
    std::optional<char32_t> decode(const char* pair) const {
        wchar_t wide[2];
        if (MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, pair, 2, wide, 2) != 1) return std::nullopt;
        return static_cast<char32_t>(wide[0]);
    }
#else
    PairDecoder() : converter_(iconv_open("UTF-8", "GBK")) {}
    ~PairDecoder() {
        if (available()) iconv_close(converter_);
    }
    PairDecoder(const PairDecoder&) = delete;
    PairDecoder& operator=(const PairDecoder&) = delete;

    std::optional<char32_t> decode(const char* pair) {
        if (!available()) return std::nullopt;  // without a converter only ASCII is known
        char input[2] = {pair[0], pair[1]};
        char output[8];
        char* in = input;
        char* out = output;
        std::size_t in_left = 2;
        std::size_t out_left = sizeof output;
        iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(converter_, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1) || in_left != 0) {
            return std::nullopt;
        }
        std::size_t pos = 0;
        auto code_point = next_code_point(std::string_view(output, static_cast<std::size_t>(out - output)), pos);
        return code_point;
    }

private:
    bool available() const { return converter_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t converter_;
#endif
};

}  // namespace

std::string decode_gbk(std::string_view bytes) {
    PairDecoder decoder;
    std::string out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[pos]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++pos;
            continue;
        }
        // GBK lead bytes are 0x81 to 0xFE, each followed by one more byte.
        std::optional<char32_t> decoded;
        if (lead != 0x80 && lead != 0xff && pos + 1 < bytes.size()) decoded = decoder.decode(bytes.data() + pos);
        if (decoded) {
            append_utf8(out, *decoded);
            pos += 2;
        } else {
            // An invalid or cut-off sequence: one byte becomes U+FFFD and
            // decoding goes on after it.
            append_utf8(out, kReplacement);
            ++pos;
        }
    }
    return out;
}

}  // namespace zemrak
