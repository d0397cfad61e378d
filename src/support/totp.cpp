// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/totp.hpp"

#include "support/corrected_clock.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <chrono>

namespace zemrak {

// Turns a Base32 secret into six-digit codes that change with time. Totp decodes the secret once,
// in its constructor, and keeps only the key bytes; code_at turns a time into a step number and
// hands it to hotp_code as the counter, and current_code does so for the corrected clock's time.
// The key does not change while codes are made, so one secret and one second give the same code.
std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text) {
    std::string padded(text);
    while (padded.size() % 8 != 0) padded.push_back('=');
    std::vector<std::uint8_t> bytes;
    for (std::size_t block = 0; block < padded.size(); block += 8) {
        std::uint64_t bits = 0;
        int data_chars = 0;
        bool in_padding = false;
        for (std::size_t i = block; i < block + 8; ++i) {
            char c = padded[i];
            int value;
            if (c == '=') {
                in_padding = true;
                value = 0;
            } else if (in_padding) {
                return std::nullopt;  // data after padding
            } else if (c >= 'A' && c <= 'Z') {
                value = c - 'A';
            } else if (c >= '2' && c <= '7') {
                value = c - '2' + 26;
            } else {
                return std::nullopt;
            }
            if (!in_padding) ++data_chars;
            // Padding adds zero bits, so a finished block holds 40 bits whatever its data count.
            // "MY======" gives 12, 24 and zeros; its top byte is 12 * 8 + 24 / 4 = 102, the letter
            // "f".
            bits = (bits << 5) | static_cast<std::uint64_t>(value);
        }
        // Only these counts of data characters end a whole number of bytes.
        int byte_count;
        switch (data_chars) {
            case 8: byte_count = 5; break;
            case 7: byte_count = 4; break;
            case 5: byte_count = 3; break;
            case 4: byte_count = 2; break;
            case 2: byte_count = 1; break;
            default: return std::nullopt;
        }
        // Only the last block may be short; padding in an earlier one would mean more data follows
        // it.
        if (data_chars != 8 && block + 8 != padded.size()) return std::nullopt;
        for (int i = 0; i < byte_count; ++i) bytes.push_back(static_cast<std::uint8_t>(bits >> (32 - 8 * i)));
    }
    return bytes;
}

std::string hotp_code(const std::vector<std::uint8_t>& key, std::uint64_t counter, int digits) {
    std::array<unsigned char, 8> message{};
    // The counter is hashed as eight bytes with the highest first, so the loop fills from the end.
    for (int i = 7; i >= 0; --i, counter >>= 8) message[static_cast<std::size_t>(i)] = counter & 0xff;
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int mac_length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), mac.data(), &mac_length);
    // The low four bits of the last byte pick where to read: at most 15, so the four bytes read
    // end by index 18 of SHA-1's 20. The 0x7f mask below drops the top bit, which keeps the number
    // under 2^31.
    int offset = mac[mac_length - 1] & 0x0f;
    std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) |
                           (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                           (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
    std::uint32_t modulus = 1;
    for (int i = 0; i < digits; ++i) modulus *= 10;
    std::string code = std::to_string(binary % modulus);
    // to_string drops leading zeros, so 42 with six digits becomes "000042".
    return std::string(static_cast<std::size_t>(digits) - code.size(), '0') + code;
}

Totp::Totp(std::string_view base32_secret) {
    auto key = base32_decode(base32_secret);
    if (!key) throw std::invalid_argument("密钥不是有效的 Base32 文本");
    key_ = std::move(*key);
}

std::string Totp::code_at(std::int64_t unix_seconds) const {
    // Whole division gives one counter per step: second 59 gives 1, second 60 gives 2.
    return hotp_code(key_, static_cast<std::uint64_t>(unix_seconds / kStepSeconds), 6);
}

std::string Totp::current_code() const { return code_at(corrected_unix_seconds_now()); }

}  // namespace zemrak
