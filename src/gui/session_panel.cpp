#include "config/deployment_settings.hpp"
#include "core/session_capture.hpp"
#include "gui/main_window.hpp"
#include "gui/message_box.hpp"
#include "gui/window_texts.hpp"
#include "support/process_log.hpp"

#include <QComboBox>
#include <QLineEdit>

namespace zemrak::gui {
namespace {

// The value config.json and the settings record store for a proxy combo text.
std::string stored_proxy_type(const QString& combo_text) {
    if (combo_text == QString::fromUtf8(text::kProxyHttp)) return "http";
    if (combo_text == QString::fromUtf8(text::kProxySocks5)) return "socks5";
    return "none";
}

}  // namespace

void BotGUI::parse_headers_dialog() {
    guarded("parse_headers_dialog", [&] {
        std::optional<QString> pasted =
            ask_multiline_text(this, QString::fromUtf8(text::kPasteTitle), QString::fromUtf8(text::kPasteLabel));
        if (!pasted || pasted->trimmed().isEmpty()) return;
        // Widgets are read here, on the window thread; the worker gets copies.
        const std::string proxy_type = stored_proxy_type(proxy_type_combo->currentText());
        const std::string proxy_string = proxy_string_input->text().trimmed().toStdString();
        const DeploymentSettings settings = deployment_settings();
        SignalEmitter* emitter = log_emitter;
        workers_.emplace_back([emitter, text = pasted->toStdString(), proxy_type, proxy_string, settings] {
            try {
                capture_session(text, proxy_type, proxy_string, settings, [emitter](const std::string& line) {
                    emitter->log_entries({LogEntry{text::kSummaryLevel, line}});
                });
            } catch (const std::exception& e) {
                process_log::error(std::string("session capture: ") + e.what());
            }
        });
    });
}

}  // namespace zemrak::gui
