// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/trading_bot.hpp"

// Risk challenges answered with an authenticator code, and a session the
// exchange no longer accepts.
namespace zemrak {

namespace asio = boost::asio;

bool TradingBot::is_risk_challenge(const std::string& error) const {
    return error.find("认证") != std::string::npos;
}

void TradingBot::end_if_session_expired() const {
    if (exchange_->session_refused()) throw SessionExpired{};
}

// A run that stops without its sweep says what of its own it leaves.
void TradingBot::name_own_position_left() {
    const Decimal own = ledger_.own_position();
    if (below_one_step(own)) return;
    _log("🚨 本次运行买入的 " + own.to_string() + " " + settings_.BASE_ASSET + " 未能卖出，请到网站手动处理。", "SUMMARY");
}

void TradingBot::report_expired_session() {
    if (expired_session_reported_) return;
    expired_session_reported_ = true;
    _log("🚨 请求头授权已过期，请在网站扫码登录后抓取。", "SUMMARY");
}

asio::awaitable<std::optional<TradingState>> TradingBot::_handle_risk_challenge(
    ChallengeSite site, const std::optional<FailureResponse>& response) {
    static constexpr int kFailedVerificationWait = 30;
    static constexpr int kVerifiedWait = 5;
    static constexpr int kNoChallengeNumberWait = 30;
    // Challenges met in one cycle before the run stops: one answered is
    // followed by an order that goes through, not by another challenge.
    static constexpr int kMostChallengesPerCycle = 5;
    const char* detection = site == ChallengeSite::Buy    ? "检测到认证需求或风控事件，准备处理..."
                            : site == ChallengeSite::Sell ? "卖单时检测到认证需求或风控事件，准备处理..."
                                                          : "清扫时检测到认证需求或风控事件，准备处理...";
    const char* success = site == ChallengeSite::Sweep ? "验证成功，5秒后重试清扫..." : "验证成功，5秒后重试下单...";
    _log(detection, "SUMMARY");
    if (verification_handler_ == nullptr) {
        // Without a key no challenge can be answered: asking again would be
        // challenged the same way, for ever.
        _log("🚨 交易所要求安全验证，但未设置身份验证器密钥，已停止。请在“身份验证器密钥”中保存密钥后重新开始。",
             "SUMMARY");
        challenge_without_key_ = true;
        name_own_position_left();
        co_return TradingState::STOPPED_FATAL_ERROR;
    }
    if (++challenges_in_cycle_ > kMostChallengesPerCycle) {
        _log("🚨 本轮已连续 " + std::to_string(kMostChallengesPerCycle) + " 次遇到安全验证，机器人将停止。", "SUMMARY");
        name_own_position_left();
        co_return TradingState::STOPPED_FATAL_ERROR;
    }

    std::string biz_no;
    if (response && response->status < 400) {
        if (auto value = response->headers.get("risk_challenge_biz_no")) biz_no = *value;
    }
    if (biz_no.empty()) {
        _log("遇到风控但未获取到 biz_no，执行 " + std::to_string(kNoChallengeNumberWait) + " 秒长等待并重试...", "INFO");
        co_await sleep(kNoChallengeNumberWait);
        co_return std::nullopt;
    }
    const VerificationHandler* handler = verification_handler_.get();
    for (int attempt = 1; attempt <= MAX_VERIFICATION_ATTEMPTS; ++attempt) {
        _log("开始第 " + std::to_string(attempt) + "/" + std::to_string(MAX_VERIFICATION_ATTEMPTS) + " 次验证...", "INFO");
        auto submit = [handler, biz_no] { return handler->submit_google_auth_code(biz_no); };
        bool accepted = co_await run_blocking(loop_, submit);
        end_if_session_expired();
        if (accepted) {
            _log(success, "SUMMARY");
            co_await sleep(kVerifiedWait);
            co_return std::nullopt;
        }
        _log("第 " + std::to_string(attempt) + " 次验证失败。", "WARNING");
        if (attempt < MAX_VERIFICATION_ATTEMPTS) co_await sleep(kFailedVerificationWait);
    }
    _log("连续 " + std::to_string(MAX_VERIFICATION_ATTEMPTS) + " 次验证失败，机器人将停止。", "ERROR");
    co_return TradingState::STOPPED_FATAL_ERROR;
}

}  // namespace zemrak
