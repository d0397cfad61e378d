// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/totp.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace zemrak {

// The key text of the key field: white space removed at both ends, then
// upper-cased.
std::string authenticator_key_text(std::string_view field_text);

// What Save does with a key text.
enum class KeySaveVerdict {
    Clear,   // empty: the stored key is cleared
    Store,   // 16 or more Base32 characters that decode: stored
    Reject,  // anything else, including a key whose length leaves 1, 3 or 6
             // characters in its last group of eight (it cannot be decoded)
};
KeySaveVerdict key_save_verdict(std::string_view key_text);

// True when a key text can be tested: the key pattern alone (a key that
// matches it but does not decode fails when its generator is made).
bool key_can_be_tested(std::string_view key_text);

// The live code of one test box. The step end starts at 0 for each test.
struct TotpCountdown {
    std::int64_t step_end = 0;

    struct Display {
        std::string code;
        std::int64_t remaining = 0;  // seconds until the code is renewed
        bool operator==(const Display&) const = default;
    };
    // One refresh at `unix_seconds`: once the time reaches the step end, the
    // end moves to the end of the 30-second step holding the time; the code
    // is that of the time; remaining is the end minus the time, at least 0.
    Display refresh(const Totp& totp, std::int64_t unix_seconds);
};

}  // namespace zemrak
