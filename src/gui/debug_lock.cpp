// SPDX-License-Identifier: GPL-3.0-or-later
// The log view's level filter: debug mode, opened by a password, shows
// entries of every level.
#include "config/deployment_settings.hpp"
#include "gui/dialogs.hpp"
#include "gui/guarded.hpp"
#include "gui/main_window.hpp"
#include "gui/panels/log_view.hpp"
#include "gui/panels/run_form_panel.hpp"
#include "gui/window_texts.hpp"
#include "support/masking.hpp"
#include "support/process_log.hpp"

#include <QCheckBox>

namespace zemrak::gui {
namespace {

// The password that opens debug mode; absent or empty means none opens it.
std::optional<std::string> debug_password() {
    try {
        return deployment_settings().debug_password;
    } catch (const std::exception& e) {
        // A settings failure is logged and then treated like an absent password, so debug mode
        // stays shut.
        process_log::error(std::string("cannot read the debug password setting: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace

void BotGUI::log(const std::vector<LogEntry>& entries) {
    guarded(log_emitter_, "log", [&] { log_view_->append_entries(entries, debug_mode_authorized_); });
}

void BotGUI::handle_debug_clicked(bool checked) {
    guarded(log_emitter_, "handle_debug_clicked", [&] {
        if (!checked) {
            debug_mode_authorized_ = false;
            return;
        }
        // Three wrong answers in a row: the next question waits a while.
        if (wrong_debug_answers_ >= kWrongDebugAnswersBeforePause &&
            std::chrono::steady_clock::now() < debug_question_paused_until_) {
            run_form_->debug_box()->setChecked(false);
            show_message(this, QMessageBox::Warning, QString::fromUtf8(text::kWrongPasswordTitle),
                         QString::fromUtf8(text::kDebugPaused));
            return;
        }
        std::optional<QString> answer = ask_text(this, QString::fromUtf8(text::kDebugTitle),
                                                 QString::fromUtf8(text::kDebugLabel), QLineEdit::Password);
        std::optional<std::string> password = debug_password();
        if (answer && password && !password->empty() && equal_in_constant_time(answer->toStdString(), *password)) {
            debug_mode_authorized_ = true;
            wrong_debug_answers_ = 0;
            log({LogEntry{"INFO", text::kDebugOpened}});
            return;
        }
        run_form_->debug_box()->setChecked(false);
        if (answer) {
            if (++wrong_debug_answers_ >= kWrongDebugAnswersBeforePause) {
                debug_question_paused_until_ = std::chrono::steady_clock::now() + kDebugQuestionPause;
            }
            show_message(this, QMessageBox::Warning, QString::fromUtf8(text::kWrongPasswordTitle),
                         QString::fromUtf8(text::kWrongPasswordText));
        }
    });
}

}  // namespace zemrak::gui
