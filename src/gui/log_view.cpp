/*
 * Appends entries to the log view and handles the checkbox that opens debug mode. The two methods
 * meet in debug_mode_authorized_: while it is false, log drops every entry that is not a summary,
 * and opening debug mode later does not bring those back.
 */
#include "config/deployment_settings.hpp"
#include "gui/clock.hpp"
#include "gui/dialogs.hpp"
#include "gui/emoji_runs.hpp"
#include "gui/main_window.hpp"
#include "gui/window_texts.hpp"
#include "support/process_log.hpp"

#include <QCheckBox>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

namespace zemrak::gui {
namespace {

// The password that opens debug mode; absent or empty means none opens it.
std::optional<std::string> debug_password() {
    // A setting that cannot be read is logged and counts as no password, so the caller treats both
    // cases alike.
    try {
        return deployment_settings().debug_password;
    } catch (const std::exception& e) {
        process_log::error(std::string("cannot read the debug password setting: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace

void BotGUI::log(const std::vector<LogEntry>& entries) {
    guarded("log", [&] {
        QScrollBar* bar = log_output->verticalScrollBar();
        // Taken before the insertion, which raises the maximum. The view follows new lines only if
        // it stood at the end, so an operator who has scrolled up stays there.
        const bool showed_end = bar->value() >= bar->maximum();
        QTextCharFormat emoji_format;
        emoji_format.setFontFamilies(emoji_font_families());
        // A separate cursor writes at the end wherever the view's own cursor stands, and leaves a
        // selection alone.
        QTextCursor cursor(log_output->document());
        cursor.movePosition(QTextCursor::End);
        for (const LogEntry& entry : entries) {
            if (!debug_mode_authorized_ && entry.level != text::kSummaryLevel) continue;
            // Debug lines come fast and many: each carries its time.
            if (entry.level != text::kSummaryLevel) {
                cursor.insertText(local_now().toString(QStringLiteral("HH:mm:ss ")), QTextCharFormat());
            }
            // Plain text: nothing in a line is markup. Emoji get a colour
            // emoji font, the rest the view's own.
            for (const TextRun& run : emoji_runs(QString::fromStdString(entry.text))) {
                cursor.insertText(run.text, run.emoji ? emoji_format : QTextCharFormat());
            }
            // The format is given outright, because insertText without one uses the cursor's
            // current format, and after an emoji that is the emoji font.
            cursor.insertText(QString(QLatin1Char('\n')), QTextCharFormat());
        }
        if (showed_end) bar->setValue(bar->maximum());
    });
}

void BotGUI::handle_debug_clicked(bool checked) {
    guarded("handle_debug_clicked", [&] {
        if (!checked) {
            debug_mode_authorized_ = false;
            return;
        }
        std::optional<QString> answer = ask_text(this, QString::fromUtf8(text::kDebugTitle),
                                                 QString::fromUtf8(text::kDebugLabel), QLineEdit::Password);
        std::optional<std::string> password = debug_password();
        // The test for an empty password keeps an empty answer from matching an empty setting.
        if (answer && password && !password->empty() && answer->toStdString() == *password) {
            debug_mode_authorized_ = true;
            // The flag has to be set first: this entry is not a summary, and log would drop it
            // otherwise.
            log({LogEntry{"INFO", text::kDebugOpened}});
            return;
        }
        // The click has already ticked the box. setChecked does not emit clicked, so taking the
        // tick back does not run this handler again. A cancelled box gets no warning.
        debug_checkbox->setChecked(false);
        if (answer) {
            show_message(this, QMessageBox::Warning, QString::fromUtf8(text::kWrongPasswordTitle),
                         QString::fromUtf8(text::kWrongPasswordText));
        }
    });
}

}  // namespace zemrak::gui
