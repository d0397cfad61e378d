// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up checks on a worker once the window is shown; the proxy they
// find goes to the credentials panel through update_proxy_ui_signal.
#include "config/deployment_settings.hpp"
#include "core/checks/proxy_check.hpp"
#include "core/session/session_capture.hpp"
#include "core/session/startup_checks.hpp"
#include "gui/main_window.hpp"
#include "gui/guarded.hpp"
#include "gui/signal_emitter.hpp"
#include "gui/window_workers.hpp"

namespace zemrak::gui {

void BotGUI::start_startup_checks() {
    guarded(log_emitter_, "start_startup_checks", [&] {
        const DeploymentSettings settings = deployment_settings();
        const std::filesystem::path config_path = _get_config_path();
        SignalEmitter* emitter = log_emitter_;
        workers_->start("start-up checks", [emitter, settings, config_path] {
            load_and_validate_config_sequence(
                config_path, settings, [emitter](const std::string& line) { emitter->summary(line); },
                [emitter](const std::string& stored_type, const std::string& proxy_string) {
                    emit emitter->update_proxy_ui_signal(QString::fromStdString(stored_type),
                                                         QString::fromStdString(proxy_string));
                });
        });
    });
}

}  // namespace zemrak::gui
