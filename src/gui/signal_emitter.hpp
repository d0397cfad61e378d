// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/engine/engine_listener.hpp"
#include "support/decimal.hpp"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <vector>

namespace zemrak::gui {

// What cycle completion reports to the statistics panel.
struct CycleSummary {
    long long completed_cycles = 0;
    long long total_cycles = 0;
    Decimal total_trade_volume;
    Decimal own_result;
};

// Registers every type that crosses threads in a queued signal. Idempotent;
// SignalEmitter's constructor calls it, so it has run before any emit.
void register_metatypes();

// The window's carrier of notifications from other threads. Emitting from
// any thread is safe; receivers on the window thread get a queued call, in
// the order each thread sent them. As the engine's listener it turns each
// call into the matching signal.
class SignalEmitter : public QObject, public EngineListener {
    Q_OBJECT
public:
    explicit SignalEmitter(QObject* parent = nullptr);

    void log_entries(const std::vector<LogEntry>& entries) override;
    // One SUMMARY line: how the workers report to the operator.
    void summary(const std::string& text);
    void cycle_summary(long long completed_cycles, long long total_cycles, const Decimal& total_trade_volume,
                       const Decimal& own_result) override;
    void state_changed(TradingState state) override;
    void exchange_long_unreachable(long long seconds) override;

signals:
    void log_signal(const std::vector<zemrak::LogEntry>& entries);
    void cycle_summary_signal(const zemrak::gui::CycleSummary& summary);
    void engine_state_signal(zemrak::TradingState state);
    void long_outage_signal(long long seconds);
    void bot_finished_signal(const zemrak::Decimal& pnl);
    // A proxy check's outcome for the type and string it checked; `reason`
    // is the failure, empty when it passed.
    void proxy_checked_signal(const QString& type_text, const QString& proxy_string, const QString& reason);
    void proxy_test_finished_signal();
    void update_proxy_ui_signal(const QString& proxy_type, const QString& proxy_string);
    void play_sound_signal(const QString& sound_name);
};

}  // namespace zemrak::gui

Q_DECLARE_METATYPE(zemrak::LogEntry)
Q_DECLARE_METATYPE(std::vector<zemrak::LogEntry>)
Q_DECLARE_METATYPE(zemrak::gui::CycleSummary)
Q_DECLARE_METATYPE(zemrak::Decimal)
Q_DECLARE_METATYPE(zemrak::TradingState)
