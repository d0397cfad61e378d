// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/bot_config.hpp"
#include "config/deployment_settings.hpp"
#include "core/engine/engine_listener.hpp"
#include "core/engine/event_loop.hpp"
#include "core/engine/run_outcome.hpp"
#include "core/engine/trading_bot.hpp"
#include "core/session/stop_request_file.hpp"
#include "core/session/token_lock.hpp"
#include "support/decimal.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zemrak {

// The whole outcome of one run, as the window and the runner tell it.
struct RunEnding {
    RunOutcome outcome;
    // The funding wallet's change; none when it could not be measured.
    std::optional<Decimal> pnl;
    // The run's own result, and its cost per 1000 USDT when it traded.
    std::vector<std::string> own_result_lines;
    // Other copies ran on the account meanwhile (its PnL includes them); empty otherwise.
    std::string other_copies_line;
    Decimal own_result;
    Decimal volume;
    long long completed_cycles = 0;
    long long total_cycles = 0;

    bool succeeded() const { return outcome.failure.empty() && outcome.end_state == TradingState::STOPPED_SUCCESS; }
};

// What runs the engine through its end: run_to_end, or a test's stand-in
// (to make the run fail in a chosen way).
using RunRoutine = std::function<RunOutcome(EventLoop&, TradingBot&, EngineListener*)>;

// Said when the run broke inside (shown without debug mode: a run that
// broke must not look like one that ended).
inline constexpr const char* kEngineFailureLine = "⚠️ 交易线程异常: {err}";

// One run of the engine, the same for the window and the runner: from the
// token's held lock to the run's ending. Made on the thread that starts the
// run, then its engine made there; run() is called once, on the thread the
// engine runs on.
class RunSession {
public:
    // `lock`: the run's hold on `base_asset` in `app_folder`, let go when
    // the run ends. Until then `zemrak-cli stop` for the token calls
    // `on_stop_request` (on a watcher thread). The copies of other tokens
    // running now are noted for the ending's line.
    RunSession(std::unique_ptr<TokenLock> lock, const std::filesystem::path& app_folder, std::string base_asset,
               EngineListener* listener, DeploymentSettings deployment, std::function<void()> on_stop_request);
    ~RunSession();
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    // The run's engine from the settings as they are now (after the saved
    // session was checked, which renews its listen key), its journal the
    // token's in the app folder. Once, before run().
    TradingBot& make_engine(EngineSettings settings);
    // The run's engine: its stop, pause and resume may be called from any thread.
    TradingBot& bot() { return *bot_; }

    // On the calling thread: the clock's offset measured again (the run's
    // challenge codes follow the exchange's time), the routine through the
    // final sweep, then the ending. A failure inside is told and ends up in
    // the ending, never thrown. The lock and the stop watch end with it.
    RunEnding run(const RunRoutine& routine);

private:
    void say(const std::string& line);

    std::unique_ptr<TokenLock> lock_;
    std::filesystem::path app_folder_;
    std::string base_asset_;
    long long total_cycles_ = 0;
    DeploymentSettings deployment_;
    EngineListener* listener_;
    std::set<std::string> other_copies_;
    EventLoop loop_;
    std::unique_ptr<TradingBot> bot_;  // after the loop: destroyed first
    std::unique_ptr<StopRequestWatcher> stop_requests_;
};

}  // namespace zemrak
