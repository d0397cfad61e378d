// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/engine/trading_state.hpp"
#include "support/decimal.hpp"

#include <string>
#include <vector>

namespace zemrak {

// One line of the engine's log: level ("INFO", "DEBUG", "WARNING", "ERROR",
// "SUMMARY") and text.
struct LogEntry {
    std::string level;
    std::string text;
    bool operator==(const LogEntry&) const = default;
};

// Whoever shows a run (the window, the command-line runner, a test). Called
// on the engine thread; an implementation hands the calls on to its own thread.
class EngineListener {
public:
    virtual ~EngineListener() = default;
    virtual void log_entries(const std::vector<LogEntry>& entries) = 0;
    // A counted cycle: the counts, the volume bought and the run's own result so far.
    virtual void cycle_summary(long long completed_cycles, long long total_cycles, const Decimal& total_trade_volume,
                               const Decimal& own_result) = 0;
    // The run's state machine entered `state` (its first state included).
    virtual void state_changed(TradingState /*state*/) {}
    // The exchange has been out of reach for over a minute and the run waits
    // on (once per outage).
    virtual void exchange_long_unreachable(long long /*seconds*/) {}
};

}  // namespace zemrak
