// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/panels/credentials_panel.hpp"

#include "config/deployment_settings.hpp"
#include "core/checks/proxy_check.hpp"
#include "core/session/session_capture.hpp"
#include "gui/dialogs.hpp"
#include "gui/guarded.hpp"
#include "gui/signal_emitter.hpp"
#include "gui/window_texts.hpp"
#include "gui/window_workers.hpp"

namespace zemrak::gui {

void CredentialsPanel::parse_headers_dialog() {
    guarded(log_, "parse_headers_dialog", [&] {
        // Widgets are read here, on the window thread; the worker gets copies.
        const ProxyChoice proxy = proxy_choice();
        // The capture goes through the form's proxy: one of the wrong shape
        // would send the session's probe direct, so nothing is asked for.
        if (proxy_format_warning(proxy.type, proxy.text)) return refuse(this, text::kProxyFormatRefusal);
        std::optional<QString> pasted =
            ask_multiline_text(this, QString::fromUtf8(text::kPasteTitle), QString::fromUtf8(text::kPasteLabel));
        if (!pasted || pasted->trimmed().isEmpty()) return;
        const DeploymentSettings settings = deployment_settings();
        SignalEmitter* emitter = log_;
        workers_->start("session capture", [emitter, text = pasted->toStdString(), proxy, settings] {
            capture_session(text, proxy.type, proxy.text, settings,
                            [emitter](const std::string& line) { emitter->summary(line); });
        });
    });
}

}  // namespace zemrak::gui
