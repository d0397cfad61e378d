#include "config/deployment_settings.hpp"
#include "core/checks/proxy_check.hpp"
#include "core/session/session_capture.hpp"
#include "gui/dialogs.hpp"
#include "gui/main_window.hpp"
#include "gui/window_texts.hpp"

#include <QComboBox>
#include <QLineEdit>

namespace zemrak::gui {

void BotGUI::parse_headers_dialog() {
    guarded("parse_headers_dialog", [&] {
        // Widgets are read here, on the window thread; the worker gets copies.
        const std::string proxy_type =
            stored_proxy_type(proxy_type_combo->currentText().toStdString()).value_or("none");
        const std::string proxy_string = proxy_string_input->text().trimmed().toStdString();
        // The capture goes through the form's proxy: one of the wrong shape
        // would send the session's probe direct, so nothing is asked for.
        if (proxy_format_warning(proxy_type, proxy_string)) return refuse(text::kProxyFormatRefusal);
        std::optional<QString> pasted =
            ask_multiline_text(this, QString::fromUtf8(text::kPasteTitle), QString::fromUtf8(text::kPasteLabel));
        if (!pasted || pasted->trimmed().isEmpty()) return;
        const DeploymentSettings settings = deployment_settings();
        SignalEmitter* emitter = log_emitter;
        start_worker("session capture", [emitter, text = pasted->toStdString(), proxy_type, proxy_string, settings] {
            capture_session(text, proxy_type, proxy_string, settings,
                            [emitter](const std::string& line) { emitter->summary(line); });
        });
    });
}

}  // namespace zemrak::gui
