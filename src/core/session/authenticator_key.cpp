// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/session/authenticator_key.hpp"

#include "core/session/setting_numbers.hpp"
#include "support/utf8.hpp"

#include <algorithm>

namespace zemrak {

// Turns the text typed for an authenticator key into the form that both saving and testing judge,
// and keeps the countdown shown beside a test code. When the strip gives no value the text goes on
// unstripped, so the key pattern decides about it.
std::string authenticator_key_text(std::string_view field_text) {
    std::string key = strip_unicode_space_utf8(field_text).value_or(std::string(field_text));
    // Only ASCII letters can end up in a valid key, so ASCII upper-casing suffices.
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return key;
}

KeySaveVerdict key_save_verdict(std::string_view key_text) {
    if (key_text.empty()) return KeySaveVerdict::Clear;
    if (is_valid_totp_secret_form(key_text) && base32_decode(key_text)) return KeySaveVerdict::Store;
    return KeySaveVerdict::Reject;
}

bool key_can_be_tested(std::string_view key_text) { return is_valid_totp_secret_form(key_text); }

TotpCountdown::Display TotpCountdown::refresh(const Totp& totp, std::int64_t unix_seconds) {
    // With 30-second steps, a time of 95 gives (95 / 30 + 1) * 30 = 120, so 25 seconds remain; at
    // 120 the end moves on to 150.
    if (unix_seconds >= step_end) step_end = (unix_seconds / Totp::kStepSeconds + 1) * Totp::kStepSeconds;
    return {totp.code_at(unix_seconds), std::max<std::int64_t>(step_end - unix_seconds, 0)};
}

}  // namespace zemrak
