// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/engine/event_loop.hpp"
#include "core/engine/run_to_end.hpp"
#include "core/engine/trading_bot.hpp"
#include "core/exchange/https_exchange.hpp"
#include "exchange_simulator.hpp"

#include <chrono>
#include <functional>
#include <ostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zemrak::testing {

// Keeps every log entry and cycle summary of a run; safe across threads.
class RecordingListener : public EngineListener {
public:
    void log_entries(const std::vector<LogEntry>& entries) override;
    void cycle_summary(long long completed, long long total, const Decimal& volume, const Decimal& own_result) override;
    void exchange_long_unreachable(long long seconds) override;
    // The seconds of each long-outage notice.
    std::vector<long long> long_outages() const;

    std::vector<LogEntry> entries() const;
    std::vector<std::string> texts() const;
    bool has(const std::string& text) const;             // an entry equal to `text`
    bool has_containing(const std::string& part) const;  // an entry containing `part`
    int count(const std::string& text) const;
    // The states in the order the run entered them, from the transition lines.
    std::vector<std::string> states() const;
    std::vector<std::pair<long long, Decimal>> summaries() const;
    // Called on the engine thread at each counted cycle, before its summary lines.
    void on_cycle(std::function<void(long long completed)> hook) { on_cycle_ = std::move(hook); }
    // The "本轮利润" of each counted cycle, in order.
    std::vector<Decimal> cycle_profits() const;

private:
    std::function<void(long long)> on_cycle_;
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
    std::vector<std::pair<long long, Decimal>> summaries_;
    std::vector<long long> long_outages_;
};

// The run's settings for ZETA (ALPHA_101): 10 USDT, no floating amount, no
// random delay, no pause between cycles; no session.
EngineSettings zeta_engine_settings(long long cycles);
// The same with the simulator's demo session.
EngineSettings simulator_engine_settings(zsim::ExchangeSimulator& sim, long long cycles);
DeploymentSettings simulator_deployment(zsim::ExchangeSimulator& sim);

// One engine run on a thread of its own, through the shared run routine.
class EngineRun {
public:
    // Against the simulator, over HTTPS and WSS.
    EngineRun(zsim::ExchangeSimulator& sim, const EngineSettings& settings);
    EngineRun(std::shared_ptr<Exchange> exchange, EngineSettings settings);
    ~EngineRun();

    void start();
    // Waits until an entry contains `part`; false after `limit`.
    bool wait_for(const std::string& part, std::chrono::seconds limit = std::chrono::seconds(60)) const;
    // Waits for the run (start and shutdown) to end; false after `limit`, in
    // which case the run is stopped so that the test can end.
    bool finish(std::chrono::seconds limit = std::chrono::seconds(120));

    TradingBot& bot() { return *bot_; }
    RunOutcome outcome() const;
    RecordingListener& listener() { return listener_; }

private:
    RecordingListener listener_;
    EventLoop loop_;
    std::unique_ptr<TradingBot> bot_;
    std::thread thread_;
    bool done_ = false;
    RunOutcome outcome_;
    mutable std::mutex mutex_;
};

// Decimal sum of the quote amounts of the simulator's FILLED buys.
Decimal filled_buy_quote(const Json& sim_state);
// The token's "amount" in the simulator's state; 0 when absent.
Decimal token_amount(const Json& sim_state, const std::string& asset);

}  // namespace zemrak::testing

namespace zemrak {
// Readable decimals in test failures.
inline void PrintTo(const Decimal& value, std::ostream* out) { *out << value.to_string(); }
}  // namespace zemrak
