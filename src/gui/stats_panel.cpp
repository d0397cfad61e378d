/*
 * Keeps the statistics rows current: update_info refreshes the token and time rows,
 * update_summary_data the count and volumes when a cycle reports. The two share
 * elapsed_at_last_cycle, which the summary sets and the average reads, and the completed row,
 * whose text serves as the stored count. The timer ticks once a second.
 */
#include "config/bot_config.hpp"
#include "gui/clock.hpp"
#include "gui/info_formats.hpp"
#include "gui/main_window.hpp"
#include "gui/window_texts.hpp"

#include <QLabel>
#include <QTimer>

#include <algorithm>

namespace zemrak::gui {

void BotGUI::start_update_timer() { update_timer->start(1000); }

void BotGUI::update_info() {
    guarded("update_info", [&] {
        const std::optional<QDateTime>& start_time = run_controller_->start_time();
        // Outside a run elapsed_time is left alone, so the duration row keeps its last figure.
        if (bot_running() && start_time) {
            // A clock set back before the start shows 0, not a negative time.
            elapsed_time = std::max<double>(0.0, static_cast<double>(start_time->msecsTo(local_now())) / 1000.0);
        }
        auto row = [this](const char* name) { return info_labels.at(QString::fromUtf8(name)); };
        // Read back from the label that update_summary_data writes, so completed_text and
        // completed_count_of must keep to one format.
        const long long completed = completed_count_of(row(text::kRowCompleted)->text().toStdString());
        const std::string symbol = bot_config().get(&BotSettings::SYMBOL);
        row(text::kRowToken)->setText(symbol.empty() ? QString::fromUtf8(text::kEmptyValue)
                                                     : QString::fromStdString(symbol));
        row(text::kRowStartTime)
            ->setText(start_time ? start_time->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                 : QString::fromUtf8(text::kEmptyValue));
        // Takes the time at the last reported cycle, not the running clock, so the average does
        // not climb between cycles.
        row(text::kRowAverage)->setText(QString::fromStdString(average_text(elapsed_at_last_cycle, completed)));
        row(text::kRowDuration)->setText(QString::fromStdString(format_duration(elapsed_time)));
    });
}

void BotGUI::update_summary_data(const zemrak::gui::CycleSummary& summary) {
    guarded("update_summary_data", [&] {
        auto row = [this](const char* name) { return info_labels.at(QString::fromUtf8(name)); };
        if (const auto& start_time = run_controller_->start_time()) {
            // Milliseconds to seconds: 1500 becomes 1.5, and a start later than the clock gives 0.
            elapsed_at_last_cycle =
                std::max<double>(0.0, static_cast<double>(start_time->msecsTo(local_now())) / 1000.0);
        }
        row(text::kRowCompleted)
            ->setText(QString::fromStdString(completed_text(summary.completed_cycles, summary.total_cycles)));
        row(text::kRowVolume)->setText(QString::fromStdString(volume_text(summary.total_trade_volume)));
        row(text::kRowAlphaFour)->setText(QString::fromStdString(alpha_four_text(summary.total_trade_volume)));
    });
}

}  // namespace zemrak::gui
