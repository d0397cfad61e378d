// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/engine/engine_listener.hpp"
#include "core/engine/event_loop.hpp"
#include "core/engine/run_outcome.hpp"
#include "core/engine/trading_bot.hpp"

namespace zemrak {

// The whole of one run on the calling thread: the engine's start; after
// STOPPED_SUCCESS the 10-second wait and the final funding query; shutdown,
// also after a failure. Runs `loop` until all of it is done.
// `listener` receives the run's own lines (kFinalQueryWaitLine).
inline constexpr const char* kFinalQueryWaitLine = "等待10秒查询最终余额。";
RunOutcome run_to_end(EventLoop& loop, TradingBot& bot, EngineListener* listener);

}  // namespace zemrak
