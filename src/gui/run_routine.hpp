#pragma once

#include "core/engine/engine_listener.hpp"
#include "core/engine/event_loop.hpp"
#include "core/engine/run_to_end.hpp"
#include "core/engine/trading_bot.hpp"

#include <functional>

namespace zemrak::gui {

// What the engine thread runs: the core's run_to_end unless a test put
// another routine in place (to make the run fail in a chosen way).
using RunRoutine = std::function<RunOutcome(EventLoop&, TradingBot&, EngineListener*)>;
// nullptr: back to run_to_end.
void set_run_routine(RunRoutine routine);

}  // namespace zemrak::gui
