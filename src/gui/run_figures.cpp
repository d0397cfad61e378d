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

void BotGUI::start_update_timer() { update_timer->start(1000); }

void BotGUI::update_info() {
    guarded(log_emitter, "update_info", [&] {
        const std::string symbol = bot_running() ? run_symbol_ : bot_config().get(&BotSettings::SYMBOL);
        info_panel_->update_info(bot_running(), run_controller_->start_time(), symbol);
    });
}

void BotGUI::update_summary_data(const CycleSummary& summary) {
    guarded(log_emitter, "update_summary_data", [&] {
        info_panel_->update_summary_data(summary, run_controller_->start_time());
        notifier_->show_state(run_title() + QLatin1Char('\n') +
                              QString::fromStdString(check_text::fill(
                                  check_text::fill(text::kTooltipCycles, "done", std::to_string(summary.completed_cycles)),
                                  "total", std::to_string(summary.total_cycles))) +
                              QLatin1Char('\n') +
                              QString::fromStdString(check_text::fill(text::kTooltipOwnResult, "own",
                                                                      summary.own_result.to_fixed(4, true))));
    });
}

}  // namespace zemrak::gui
