#include "config/bot_config.hpp"
#include "gui/guarded.hpp"
#include "gui/main_window.hpp"
#include "gui/panels/info_panel.hpp"
#include "gui/signal_emitter.hpp"

#include <QTimer>

namespace zemrak::gui {

void BotGUI::start_update_timer() { update_timer->start(1000); }

void BotGUI::update_info() {
    guarded(log_emitter, "update_info", [&] {
        info_panel_->update_info(bot_running(), run_controller_->start_time(), bot_config().get(&BotSettings::SYMBOL));
    });
}

void BotGUI::update_summary_data(const CycleSummary& summary) {
    guarded(log_emitter, "update_summary_data",
            [&] { info_panel_->update_summary_data(summary, run_controller_->start_time()); });
}

}  // namespace zemrak::gui
