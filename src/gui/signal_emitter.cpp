// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/signal_emitter.hpp"

#include "gui/window_texts.hpp"
#include "support/process_log.hpp"

namespace zemrak::gui {

void register_metatypes() {
    qRegisterMetaType<zemrak::LogEntry>("zemrak::LogEntry");
    qRegisterMetaType<std::vector<zemrak::LogEntry>>("std::vector<zemrak::LogEntry>");
    qRegisterMetaType<zemrak::gui::CycleSummary>("zemrak::gui::CycleSummary");
    qRegisterMetaType<zemrak::Decimal>("zemrak::Decimal");
    qRegisterMetaType<zemrak::TradingState>("zemrak::TradingState");
}

SignalEmitter::SignalEmitter(QObject* parent) : QObject(parent) { register_metatypes(); }

void SignalEmitter::log_entries(const std::vector<LogEntry>& entries) { emit log_signal(entries); }

void SignalEmitter::summary(const std::string& text) {
    // Process log first, so the line is handed over there before a receiver can react to the
    // signal.
    process_log::info(text);
    log_entries({LogEntry{text::kSummaryLevel, text}});
}

void SignalEmitter::cycle_summary(long long completed_cycles, long long total_cycles, const Decimal& total_trade_volume,
                                  const Decimal& own_result) {
    emit cycle_summary_signal(CycleSummary{completed_cycles, total_cycles, total_trade_volume, own_result});
}

void SignalEmitter::state_changed(TradingState state) { emit engine_state_signal(state); }

void SignalEmitter::exchange_long_unreachable(long long seconds) { emit long_outage_signal(seconds); }

}  // namespace zemrak::gui
