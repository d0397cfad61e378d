// SPDX-License-Identifier: GPL-3.0-or-later
// The proxy row: its check runs on a worker, the button staying disabled
// until the result line has been logged; the start-up checks fill it in.
#include "gui/panels/credentials_panel.hpp"

#include "config/bot_config.hpp"
#include "config/deployment_settings.hpp"
#include "core/checks/check_texts.hpp"
#include "core/checks/proxy_check.hpp"
#include "gui/guarded.hpp"
#include "gui/signal_emitter.hpp"
#include "gui/window_texts.hpp"
#include "gui/window_workers.hpp"
#include "support/process_log.hpp"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace zemrak::gui {

// Carries a proxy from the input row to a check and its outcome back to the panel. A click either
// ends at once, when no check is needed, or hands copies of the inputs to a worker, which reports
// through the emitter's signals. note_proxy_check keeps the latest failure together with the type
// and text it was found for, and failed_check_reason gives it back only for that same pair.
// update_proxy_ui goes the other way and puts a stored proxy into the fields.
void CredentialsPanel::handle_proxy_test_button_click() {
    guarded(log_, "handle_proxy_test_button_click", [&] {
        const std::string proxy_string = proxy_string_input->text().trimmed().toStdString();
        const std::string type_text = proxy_type_combo->currentText().toStdString();
        if (!proxy_check_needed(type_text, proxy_string)) {
            // "不使用" checked: no proxy is the active one from now on.
            if (stored_proxy_type(type_text) == std::optional<std::string>("none")) {
                // Type and string are changed in one update, so the type "none" is not stored
                // beside an old proxy string.
                bot_config().update([](BotSettings& s) {
                    s.PROXY_TYPE = "none";
                    s.PROXY_STRING.clear();
                });
            }
            log_->summary(check_text::kProxyNotSet);
            return;
        }
        log_->summary(check_text::fill(check_text::kProxyChecking, "type", type_text));
        // Disabled before the worker starts, so a second click cannot begin another check
        // alongside this one.
        btn_test_proxy->setEnabled(false);
        const DeploymentSettings settings = deployment_settings();
        // The worker gets a copy of the pointer instead of `this`, so its code touches no widget;
        // the emitter has to outlive it.
        SignalEmitter* emitter = log_;
        // Captured by value, since this handler has returned and its locals are gone while the
        // worker may still run.
        workers_->start("proxy check", [emitter, proxy_string, type_text, settings] {
            // The result line is queued before the finish signal, so the
            // button comes back only once the line is logged.
            auto summary = [emitter](const std::string& line) { emitter->summary(line); };
            // Stays empty when the check passes: note_proxy_check takes an empty reason as
            // success.
            std::string failure;
            try {
                const ProxyCheckResult result = run_proxy_check_for_button(proxy_string, type_text, settings, summary);
                if (!result.passed) failure = result.failure;
            } catch (const std::exception& e) {
                // Caught here so that the two signals below are still sent after an exception;
                // without them the button would stay disabled.
                process_log::error(std::string("proxy check: ") + e.what());
                summary(check_text::fill(check_text::kProxyFailed, "err", e.what()));
                failure = e.what();
            } catch (...) {
                summary(check_text::fill(check_text::kProxyFailed, "err", "unknown exception"));
                failure = "unknown exception";
            }
            // Sends the type and text as they were at the click, because the fields may have been
            // edited since.
            emit emitter->proxy_checked_signal(QString::fromStdString(type_text), QString::fromStdString(proxy_string),
                                               QString::fromStdString(failure));
            emit emitter->proxy_test_finished_signal();
        });
    });
}

void CredentialsPanel::note_proxy_check(const QString& type_text, const QString& proxy_string, const QString& reason) {
    // Brought to the stored type name and trimmed text, the form in which failed_check_reason
    // compares. A type with no stored name counts as "none".
    const ProxyChoice checked{stored_proxy_type(type_text.toStdString()).value_or("none"),
                              proxy_string.trimmed().toStdString()};
    if (reason.isEmpty()) {
        // A pass clears whatever failure was kept, even one noted for a different proxy.
        failed_check_.reset();
    } else {
        failed_check_ = FailedCheck{checked, reason.toStdString()};
    }
}

// Both type and text must match exactly, so changing one character of the proxy makes the old
// failure no longer apply.
std::optional<std::string> CredentialsPanel::failed_check_reason(const ProxyChoice& proxy) const {
    if (!failed_check_ || failed_check_->proxy.type != proxy.type || failed_check_->proxy.text != proxy.text) {
        return std::nullopt;
    }
    return failed_check_->reason;
}

void CredentialsPanel::update_proxy_ui(const QString& proxy_type, const QString& proxy_string) {
    guarded(log_, "update_proxy_ui", [&] {
        proxy_type_combo->setCurrentText(
            QString::fromStdString(combo_text_for_stored_proxy_type(proxy_type.toStdString())));
        proxy_string_input->setText(proxy_string);
    });
}

}  // namespace zemrak::gui
