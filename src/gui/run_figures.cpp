// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/bot_config.hpp"
#include "gui/guarded.hpp"
#include "gui/main_window.hpp"
#include "core/checks/check_texts.hpp"
#include "gui/panels/info_panel.hpp"
#include "gui/run_notifier.hpp"
#include "gui/window_texts.hpp"
#include "gui/signal_emitter.hpp"

#include <QTimer>

namespace zemrak::gui {

// Keeps the shown figures of a run current. update_info hands the info panel the running flag,
// start time and symbol, while update_summary_data passes a cycle summary to the panel and then
// rebuilds the notifier's tooltip through run_tooltip.
void BotGUI::start_update_timer() { update_timer->start(1000); }

void BotGUI::update_info() {
    guarded(log_emitter_, "update_info", [&] {
        const std::string symbol = bot_running() ? run_symbol_ : bot_config().get(&BotSettings::SYMBOL);
        info_panel_->update_info(bot_running(), run_controller_->start_time(), symbol);
    });
}

QString BotGUI::run_tooltip(long long done, long long total, const std::optional<Decimal>& own_result) const {
    std::string cycles = check_text::fill(text::kTooltipCycles, "done", std::to_string(done));
    QString tooltip = run_title() + QLatin1Char('\n') +
                      QString::fromStdString(check_text::fill(cycles, "total", std::to_string(total)));
    if (own_result) {
        tooltip += QLatin1Char('\n') + QString::fromStdString(check_text::fill(text::kTooltipOwnResult, "own",
                                                                               own_result->to_fixed(4, true)));
    }
    return tooltip;
}

void BotGUI::update_summary_data(const CycleSummary& summary) {
    guarded(log_emitter_, "update_summary_data", [&] {
        info_panel_->update_summary_data(summary, run_controller_->start_time());
        notifier_->show_state(run_tooltip(summary.completed_cycles, summary.total_cycles, summary.own_result));
    });
}

}  // namespace zemrak::gui
