// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace zemrak {

// How long the sweeps wait out an exchange that gives no answer about the
// account before such answers count against their attempts: a pause that
// doubles from 1 s up to 5 s, for at most `patience` in all, counted from
// the first unanswered call. The sweeps start it afresh when they begin.
// Times are the engine's own (unscaled) seconds; the clock is a parameter
// so that the pacing can be tested without waiting.
class ExchangePatience {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double kFirstPause = 1;
    // Short enough that the exchange's return is seen within seconds, and an
    // outage's length told as it was.
    static constexpr double kLongestPause = 5;
    // A rate limit without a Retry-After is not asked again every 5 s: its
    // pauses go on doubling up to this.
    static constexpr double kLongestRateLimitPause = 30;
    static constexpr double kAnnounceEvery = 30;

    // `time_scale`: real time per engine second (the waits' scale).
    ExchangePatience(double patience_seconds, double time_scale);

    struct Pause {
        double seconds;
        // Engine seconds since the first unanswered call of this count.
        double waited;
        // The SUMMARY line to log before this pause, when one is due.
        std::optional<std::string> announcement;
    };
    // After an unanswered call at `now`: the pause before the next try, or
    // absent when the patience is used up. `at_least`: what the exchange
    // asked for (a rate limit's Retry-After), bounded by the patience left.
    // `reason`: why the last call failed, for the line; `rate_limited`: the
    // exchange said "not now".
    std::optional<Pause> next_pause(Clock::time_point now, double at_least = 0, const std::string& reason = "",
                                    bool rate_limited = false);
    // Starts the count afresh (a new sweep); an outage under way goes on.
    void restart();
    // The exchange answered at `now`: after an outage that was announced,
    // the line that says it is over ("✅ 交易所已恢复连接（中断 {seconds} 秒）。").
    // The count goes on: an exchange that answers some calls and not others
    // still runs out of patience.
    std::optional<std::string> answered(Clock::time_point now);

private:
    double patience_;
    double time_scale_;
    std::optional<Clock::time_point> first_;
    double next_pause_ = kFirstPause;
    std::optional<double> last_announced_;
    // The first pause of the outage under way, and whether it was announced.
    std::optional<Clock::time_point> outage_since_;
    bool outage_announced_ = false;
};

// "⏳ 交易所暂时无法访问，{seconds} 秒后重试（已等待 {waited} 秒）。", with
// "：{reason}" after "访问" when the reason is known.
std::string unreachable_exchange_line(long long seconds, long long waited, const std::string& reason = "");
// "✅ 交易所已恢复连接（中断 {seconds} 秒）。"
std::string exchange_back_line(long long seconds);

}  // namespace zemrak
