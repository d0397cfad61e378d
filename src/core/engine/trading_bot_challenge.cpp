// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/trading_bot.hpp"

#include "core/engine/engine_texts.hpp"

// Risk challenges answered with an authenticator code, and a session the
// exchange no longer accepts.
namespace zemrak {

namespace asio = boost::asio;
namespace text = engine_text;

bool TradingBot::is_risk_challenge(const std::string& error) const { return error.find("认证") != std::string::npos; }

void TradingBot::end_if_session_expired() const {
    if (exchange_->session_refused()) throw SessionExpired{};
}

// A run that stops without its sweep says what of its own it leaves.
void TradingBot::name_own_position_left() {
    const Decimal own = ledger_.own_position();
    if (below_one_step(own)) return;
    std::string line = check_text::fill(text::kOwnPositionLeft, "quantity", own.to_string());
    _log(check_text::fill(line, "base", settings_.BASE_ASSET), "SUMMARY");
}

void TradingBot::report_expired_session() {
    if (expired_session_reported_) return;
    expired_session_reported_ = true;
    _log(text::kSessionExpired, "SUMMARY");
}

asio::awaitable<std::optional<TradingState>> TradingBot::_handle_risk_challenge(
    ChallengeSite site, const std::optional<FailureResponse>& response) {
    static constexpr int kFailedVerificationWait = 30;
    static constexpr int kVerifiedWait = 5;
    static constexpr int kNoChallengeNumberWait = 30;
    // Challenges met in one cycle before the run stops: one answered is
    // followed by an order that goes through, not by another challenge.
    static constexpr int kMostChallengesPerCycle = 5;
    const char* detection = site == ChallengeSite::Buy    ? text::kChallengeAtBuy
                            : site == ChallengeSite::Sell ? text::kChallengeAtSell
                                                          : text::kChallengeAtSweep;
    const char* success = site == ChallengeSite::Sweep ? text::kVerifiedRetrySweep : text::kVerifiedRetryOrder;
    _log(detection, "SUMMARY");
    if (verification_handler_ == nullptr) {
        // Without a key no challenge can be answered: asking again would be
        // challenged the same way, for ever.
        _log(text::kChallengeWithoutKey, "SUMMARY");
        challenge_without_key_ = true;
        name_own_position_left();
        co_return TradingState::STOPPED_FATAL_ERROR;
    }
    if (++cycle_.challenges > kMostChallengesPerCycle) {
        _log(check_text::fill(text::kTooManyChallenges, "count", std::to_string(kMostChallengesPerCycle)), "SUMMARY");
        name_own_position_left();
        co_return TradingState::STOPPED_FATAL_ERROR;
    }

    std::string biz_no;
    if (response && response->status < 400) {
        if (auto value = response->headers.get("risk_challenge_biz_no")) biz_no = *value;
    }
    if (biz_no.empty()) {
        _log(check_text::fill(text::kNoChallengeNumber, "seconds", std::to_string(kNoChallengeNumberWait)), "INFO");
        co_await sleep(kNoChallengeNumberWait);
        co_return std::nullopt;
    }
    const VerificationHandler* handler = verification_handler_.get();
    for (int attempt = 1; attempt <= MAX_VERIFICATION_ATTEMPTS; ++attempt) {
        std::string line = check_text::fill(text::kVerificationAttempt, "attempt", std::to_string(attempt));
        _log(check_text::fill(line, "attempts", std::to_string(MAX_VERIFICATION_ATTEMPTS)), "INFO");
        auto submit = [handler, biz_no] { return handler->submit_google_auth_code(biz_no); };
        bool accepted = co_await run_blocking(loop_, submit);
        end_if_session_expired();
        if (accepted) {
            _log(success, "SUMMARY");
            co_await sleep(kVerifiedWait);
            co_return std::nullopt;
        }
        _log(check_text::fill(text::kVerificationFailed, "attempt", std::to_string(attempt)), "WARNING");
        if (attempt < MAX_VERIFICATION_ATTEMPTS) co_await sleep(kFailedVerificationWait);
    }
    _log(check_text::fill(text::kVerificationGaveUp, "attempts", std::to_string(MAX_VERIFICATION_ATTEMPTS)), "ERROR");
    co_return TradingState::STOPPED_FATAL_ERROR;
}

}  // namespace zemrak
