// The log view's level filter: debug mode, opened by a password, shows
// entries of every level.
#include "config/deployment_settings.hpp"
#include "gui/dialogs.hpp"
#include "gui/guarded.hpp"
#include "gui/main_window.hpp"
#include "gui/panels/log_view.hpp"
#include "gui/panels/run_form_panel.hpp"
#include "gui/window_texts.hpp"
#include "support/process_log.hpp"

#include <QCheckBox>

namespace zemrak::gui {
namespace {

// The password that opens debug mode; absent or empty means none opens it.
std::optional<std::string> debug_password() {
    try {
        return deployment_settings().debug_password;
    } catch (const std::exception& e) {
        process_log::error(std::string("cannot read the debug password setting: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace

void BotGUI::log(const std::vector<LogEntry>& entries) {
    guarded(log_emitter, "log", [&] { log_view_->append_entries(entries, debug_mode_authorized_); });
}

void BotGUI::handle_debug_clicked(bool checked) {
    guarded(log_emitter, "handle_debug_clicked", [&] {
        if (!checked) {
            debug_mode_authorized_ = false;
            return;
        }
        std::optional<QString> answer = ask_text(this, QString::fromUtf8(text::kDebugTitle),
                                                 QString::fromUtf8(text::kDebugLabel), QLineEdit::Password);
        std::optional<std::string> password = debug_password();
        if (answer && password && !password->empty() && answer->toStdString() == *password) {
            debug_mode_authorized_ = true;
            log({LogEntry{"INFO", text::kDebugOpened}});
            return;
        }
        run_form_->debug_box()->setChecked(false);
        if (answer) {
            show_message(this, QMessageBox::Warning, QString::fromUtf8(text::kWrongPasswordTitle),
                         QString::fromUtf8(text::kWrongPasswordText));
        }
    });
}

}  // namespace zemrak::gui
