// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/exchange_patience.hpp"

#include <algorithm>
#include <cmath>

namespace zemrak {

// Paces the retries against an exchange that gives no answer, and words the log lines about it.
// Two counts run side by side: restart clears the patience count (first_, next_pause_,
// last_announced_), while answered clears the outage (outage_since_, outage_announced_). So an
// outage that spans a restart is still told at its full length. Callers pass real clock times and
// get engine seconds back; a time scale of zero or less counts as 1.
ExchangePatience::ExchangePatience(double patience_seconds, double time_scale)
    : patience_(patience_seconds), time_scale_(time_scale > 0 ? time_scale : 1) {}

std::optional<ExchangePatience::Pause> ExchangePatience::next_pause(Clock::time_point now, double at_least,
                                                                    const std::string& reason, bool rate_limited) {
    if (!first_) first_ = now;
    if (!outage_since_) outage_since_ = now;
    double waited = std::chrono::duration<double>(now - *first_).count() / time_scale_;
    if (waited >= patience_) return std::nullopt;
    // Near the end the pause shrinks to what is left: with 60 s of patience and 58 waited, a
    // Retry-After of 10 still gives 2.
    double pause = std::min(std::max(next_pause_, at_least), patience_ - waited);
    next_pause_ = std::min(next_pause_ * 2, rate_limited ? kLongestRateLimitPause : kLongestPause);
    Pause result{pause, waited, std::nullopt};
    if (!last_announced_ || waited - *last_announced_ >= kAnnounceEvery) {
        last_announced_ = waited;
        result.announcement =
            unreachable_exchange_line(std::llround(std::ceil(pause)), std::llround(std::floor(waited)), reason);
        outage_announced_ = true;
    }
    return result;
}

void ExchangePatience::restart() {
    first_.reset();
    next_pause_ = kFirstPause;
    last_announced_.reset();
}

std::optional<std::string> ExchangePatience::answered(Clock::time_point now) {
    std::optional<std::string> line;
    // An outage that begins soon after the last announcement may pass without one of its own; then
    // its end is not told either.
    if (outage_since_ && outage_announced_) {
        double lasted = std::chrono::duration<double>(now - *outage_since_).count() / time_scale_;
        line = exchange_back_line(std::llround(std::max(0.0, lasted)));
    }
    outage_since_.reset();
    outage_announced_ = false;
    return line;
}

std::string exchange_back_line(long long seconds) {
    return "✅ 交易所已恢复连接（中断 " + std::to_string(seconds) + " 秒）。";
}

std::string unreachable_exchange_line(long long seconds, long long waited, const std::string& reason) {
    const std::string why = reason.empty() ? std::string() : "：" + reason;
    return "⏳ 交易所暂时无法访问" + why + "，" + std::to_string(seconds) + " 秒后重试（已等待 " +
           std::to_string(waited) + " 秒）。";
}

}  // namespace zemrak
