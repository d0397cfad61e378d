#pragma once

#include "core/event_loop.hpp"
#include "core/run_to_end.hpp"
#include "core/token_lock.hpp"
#include "core/trading_bot.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zemrak::gui {

// One run's engine together with the event loop it runs on: the window and
// the engine thread share it, so neither outlives the other's use.
struct EngineOwner {
    EventLoop loop;
    std::unique_ptr<TradingBot> bot;  // declared after the loop: destroyed first
    // The run's hold on its token; the engine thread lets go of it when the run ends.
    std::unique_ptr<TokenLock> token_lock;

    // What the engine thread found at the end, written before it sends
    // bot_finished_signal and read by the window when that arrives.
    struct Ending {
        RunOutcome outcome;
        std::vector<std::string> own_result_lines;
    };
    void set_ending(Ending ending);
    std::optional<Ending> ending() const;

private:
    mutable std::mutex mutex_;
    std::optional<Ending> ending_;
};

// What the engine thread runs: the core's run_to_end unless a test put
// another routine in place (to make the run fail in a chosen way).
using RunRoutine = std::function<RunOutcome(EventLoop&, TradingBot&, EngineListener*)>;
// nullptr: back to run_to_end.
void set_run_routine(RunRoutine routine);

}  // namespace zemrak::gui
