// The start-up checks on a worker once the window is shown, and the proxy
// widgets they fill on the window thread.
#include "config/deployment_settings.hpp"
#include "core/checks/proxy_check.hpp"
#include "core/session/session_capture.hpp"
#include "core/session/startup_checks.hpp"
#include "gui/main_window.hpp"
#include "gui/window_texts.hpp"

#include <QComboBox>
#include <QLineEdit>

namespace zemrak::gui {

// Gathers settings, config path and emitter on the calling thread, then hands copies to a worker,
// so that the worker needs neither widgets nor the window object. A proxy found there leaves as
// update_proxy_ui_signal, whose two strings match update_proxy_ui's parameters; that method fills
// the form.
void BotGUI::start_startup_checks() {
    guarded("start_startup_checks", [&] {
        const DeploymentSettings settings = deployment_settings();
        const std::filesystem::path config_path = _get_config_path();
        SignalEmitter* emitter = log_emitter;
        start_worker("start-up checks", [emitter, settings, config_path] {
            load_and_validate_config_sequence(
                config_path, settings, [emitter](const std::string& line) { emitter->summary(line); },
                [emitter](const std::string& stored_type, const std::string& proxy_string) {
                    emit emitter->update_proxy_ui_signal(QString::fromStdString(stored_type),
                                                         QString::fromStdString(proxy_string));
                });
        });
    });
}

void BotGUI::update_proxy_ui(const QString& proxy_type, const QString& proxy_string) {
    guarded("update_proxy_ui", [&] {
        // The argument is the stored type, not the combo's text, so it is converted first;
        // setCurrentText leaves a non-editable combo unchanged when no item matches.
        proxy_type_combo->setCurrentText(
            QString::fromStdString(combo_text_for_stored_proxy_type(proxy_type.toStdString())));
        proxy_string_input->setText(proxy_string);
    });
}

}  // namespace zemrak::gui
