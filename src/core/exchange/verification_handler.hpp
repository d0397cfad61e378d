// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/exchange/exchange.hpp"
#include "support/totp.hpp"

#include <memory>
#include <string>

namespace zemrak {

// Answers a risk challenge with the current authenticator code.
class VerificationHandler {
public:
    // Throws std::invalid_argument for an empty secret, and for one that is
    // not Base32 (the engine then runs without a handler).
    VerificationHandler(std::string secret, std::shared_ptr<const Exchange> exchange);

    std::string _get_current_code() const;
    // Blocks for one HTTPS call; true when the exchange accepted the code.
    bool submit_google_auth_code(const std::string& biz_no) const;

private:
    std::string secret_;
    std::shared_ptr<const Exchange> exchange_;
    Totp totp_;
};

}  // namespace zemrak
