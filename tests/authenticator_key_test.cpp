// SPDX-License-Identifier: GPL-3.0-or-later
// Authenticator key: what Save accepts, what Test may try, the live countdown.
#include "core/session/authenticator_key.hpp"

#include <gtest/gtest.h>

using namespace zemrak;

namespace {

// The RFC 6238 SHA-1 key "12345678901234567890" in Base32.
const char* const kRfcKey = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

TEST(authenticator_key_test, key_text_is_trimmed_and_upper_cased) {
    const std::pair<const char*, const char*> cases[] = {
        {"  jbswy3dpehpk3pxp \t", "JBSWY3DPEHPK3PXP"},
        {"\u3000JBSWY3dpEHPK3PXP\n", "JBSWY3DPEHPK3PXP"},  // ideographic space around
        {"jbsw y3dp", "JBSW Y3DP"},                        // an inner blank stays (and is refused)
        {"   ", ""},
    };
    for (const auto& [field, key] : cases) EXPECT_EQ(authenticator_key_text(field), key) << field;
}

TEST(authenticator_key_test, save_needs_the_pattern_and_a_decodable_length) {
    struct Case {
        std::string key;
        KeySaveVerdict verdict;
        bool testable;
    };
    const Case cases[] = {
        {"", KeySaveVerdict::Clear, false},
        {std::string(15, 'A'), KeySaveVerdict::Reject, false},  // one short of the pattern
        {std::string(16, 'A'), KeySaveVerdict::Store, true},
        {std::string(17, 'A'), KeySaveVerdict::Reject, true},  // 1 left in the last group: cannot decode
        {std::string(18, 'A'), KeySaveVerdict::Store, true},
        {std::string(19, 'A'), KeySaveVerdict::Reject, true},  // 3 left
        {std::string(20, 'A'), KeySaveVerdict::Store, true},
        {std::string(21, 'A'), KeySaveVerdict::Store, true},
        {std::string(22, 'A'), KeySaveVerdict::Reject, true},  // 6 left
        {std::string(23, 'A'), KeySaveVerdict::Store, true},
        {kRfcKey, KeySaveVerdict::Store, true},
        {"JBSWY3DPEHPK3PX0", KeySaveVerdict::Reject, false},  // 0, 1, 8, 9 are not Base32
        {"JBSWY3DPEHPK3PX1", KeySaveVerdict::Reject, false},
        {"JBSWY3DPEHPK3PX8", KeySaveVerdict::Reject, false},
        {"JBSWY3DPEHPK3PX9", KeySaveVerdict::Reject, false},
        {"JBSWY3DPEHPK3PX=", KeySaveVerdict::Reject, false},
        {"JBSWY3DP EHPK3PXP", KeySaveVerdict::Reject, false},
        {"jbswy3dpehpk3pxp", KeySaveVerdict::Reject, false},  // the window upper-cases first
    };
    for (const auto& c : cases) {
        EXPECT_EQ(key_save_verdict(c.key), c.verdict) << c.key;
        EXPECT_EQ(key_can_be_tested(c.key), c.testable) << c.key;
    }
}

TEST(authenticator_key_test, countdown_renews_code_and_count_together) {
    Totp totp(kRfcKey);
    struct Step {
        std::int64_t now;
        std::int64_t remaining;
        const char* code;  // RFC 6238 vector, last six digits, where known
    };
    // One test box, refreshed at these times in order.
    const Step steps[] = {
        {59, 1, "287082"},  // last second of the step
        {60, 30, nullptr},  // the step ends: a new code and 30
        {61, 29, nullptr}, {89, 1, nullptr},
        {90, 30, nullptr}, {30, 90, nullptr},  // clock set back: the code of the new time, the old end kept
        {119, 1, nullptr}, {120, 30, nullptr},
    };
    TotpCountdown countdown;
    for (const auto& step : steps) {
        auto display = countdown.refresh(totp, step.now);
        EXPECT_EQ(display.remaining, step.remaining) << step.now;
        EXPECT_EQ(display.code, step.code ? std::string(step.code) : totp.code_at(step.now)) << step.now;
        EXPECT_EQ(display.code.size(), 6u);
    }
    EXPECT_NE(totp.code_at(59), totp.code_at(60));
    EXPECT_EQ(totp.code_at(60), totp.code_at(89));

    // A fresh box starts from its own end.
    TotpCountdown other;
    EXPECT_EQ(other.refresh(totp, 1111111109).remaining, 1);
    EXPECT_EQ(other.refresh(totp, 1111111109).code, "081804");
}

}  // namespace
