#pragma once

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
    virtual void cycle_summary(long long completed_cycles, long long total_cycles, const Decimal& total_trade_volume) = 0;
};

}  // namespace zemrak
