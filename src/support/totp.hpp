// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zemrak {

// RFC 4648 Base32 (A-Z, 2-7). The text is padded with "=" to a multiple of
// eight characters first, so unpadded keys are accepted; absent when the
// text is not Base32 (a length leaving 1, 3 or 6 characters over a block).
std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text);

// RFC 6238 time-based one-time codes: HMAC-SHA-1, 30-second steps from the
// Unix epoch, six digits with leading zeros kept.
class Totp {
public:
    static constexpr int kStepSeconds = 30;

    // Throws std::invalid_argument when the secret is not Base32.
    explicit Totp(std::string_view base32_secret);

    std::string code_at(std::int64_t unix_seconds) const;
    // The code of now by the corrected clock (the local clock plus the
    // measured offset, when there is one).
    std::string current_code() const;

private:
    std::vector<std::uint8_t> key_;
};

// The HOTP value (RFC 4226) of a counter with `digits` digits.
std::string hotp_code(const std::vector<std::uint8_t>& key, std::uint64_t counter, int digits);

}  // namespace zemrak
