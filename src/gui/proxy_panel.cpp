// The proxy check button: the check runs on a worker; the button stays
// disabled until its result line has been logged.
#include "config/bot_config.hpp"
#include "config/deployment_settings.hpp"
#include "core/checks/check_texts.hpp"
#include "core/checks/proxy_check.hpp"
#include "gui/main_window.hpp"
#include "gui/window_texts.hpp"
#include "support/process_log.hpp"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace zemrak::gui {

void BotGUI::handle_proxy_test_button_click() {
    guarded("handle_proxy_test_button_click", [&] {
        const std::string proxy_string = proxy_string_input->text().trimmed().toStdString();
        const std::string type_text = proxy_type_combo->currentText().toStdString();
        if (!proxy_check_needed(type_text, proxy_string)) {
            // "不使用" checked: no proxy is the active one from now on.
            if (stored_proxy_type(type_text) == std::optional<std::string>("none")) {
                bot_config().update([](BotSettings& s) {
                    s.PROXY_TYPE = "none";
                    s.PROXY_STRING.clear();
                });
            }
            log_summary(check_text::kProxyNotSet);
            return;
        }
        log_summary(check_text::fill(check_text::kProxyChecking, "type", type_text));
        btn_test_proxy->setEnabled(false);
        const DeploymentSettings settings = deployment_settings();
        SignalEmitter* emitter = log_emitter;
        start_worker("proxy check", [emitter, proxy_string, type_text, settings] {
            // The result line is queued before the finish signal, so the
            // button comes back only once the line is logged.
            auto summary = [emitter](const std::string& line) { emitter->summary(line); };
            try {
                run_proxy_check_for_button(proxy_string, type_text, settings, summary);
            } catch (const std::exception& e) {
                process_log::error(std::string("proxy check: ") + e.what());
                summary(check_text::fill(check_text::kProxyFailed, "err", e.what()));
            } catch (...) {
                summary(check_text::fill(check_text::kProxyFailed, "err", "unknown exception"));
            }
            emit emitter->proxy_test_finished_signal();
        });
    });
}

}  // namespace zemrak::gui
