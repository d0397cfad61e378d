// SPDX-License-Identifier: GPL-3.0-or-later
// Authenticator key entry: saving the key into the settings record and the
// test box with the code of the moment, refreshed every second.
#include "gui/panels/credentials_panel.hpp"

#include "config/bot_config.hpp"
#include "core/session/authenticator_key.hpp"
#include "gui/clock.hpp"
#include "gui/dialogs.hpp"
#include "gui/guarded.hpp"
#include "gui/info_formats.hpp"
#include "gui/signal_emitter.hpp"
#include "gui/window_texts.hpp"
#include "support/corrected_clock.hpp"
#include "support/totp.hpp"

#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <memory>

namespace zemrak::gui {
namespace {

// Turns the text of the key field into either a stored setting or a live display of codes. Both
// slots read the field afresh and pass it through authenticator_key_text, so a test covers what is
// typed now, saved or not, and writes nothing to the settings. Whole seconds from clock() go
// through corrected_unix_seconds before a code is computed.
std::int64_t unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(clock().now().time_since_epoch()).count();
}

}  // namespace

// In the two branches that write, the setting is stored before the log line and the box. If set
// throws, control leaves the switch at once and neither of them reports a success.
void CredentialsPanel::save_totp_secret() {
    guarded(log_, "save_totp_secret", [&] {
        const std::string key = authenticator_key_text(secret_input->text().toStdString());
        switch (key_save_verdict(key)) {
            case KeySaveVerdict::Clear:
                bot_config().set(&BotSettings::TOTP_SECRET, std::string());
                log_->summary(text::kKeyCleared);
                show_message(this, QMessageBox::Information, QString::fromUtf8(text::kNoticeTitle),
                             QString::fromUtf8(text::kKeyCleared));
                return;
            case KeySaveVerdict::Store:
                bot_config().set(&BotSettings::TOTP_SECRET, key);
                log_->summary(text::kKeySetLine);
                show_message(this, QMessageBox::Information, QString::fromUtf8(text::kKeySetTitle),
                             QString::fromUtf8(text::kKeySetText));
                return;
            // A rejected key leaves the stored one as it was and adds no line to the log.
            case KeySaveVerdict::Reject:
                show_message(this, QMessageBox::Warning, QString::fromUtf8(text::kKeyFormatTitle),
                             QString::fromUtf8(text::kKeyFormatText));
                return;
        }
    });
}

void CredentialsPanel::test_totp_secret() {
    guarded(log_, "test_totp_secret", [&] {
        const std::string key = authenticator_key_text(secret_input->text().toStdString());
        if (!key_can_be_tested(key)) {
            show_message(this, QMessageBox::Warning, QString::fromUtf8(text::kKeyFormatTitle),
                         QString::fromUtf8(text::kKeyTestInvalid));
            return;
        }
        std::unique_ptr<Totp> totp;
        try {
            totp = std::make_unique<Totp>(key);
            (void)totp->code_at(corrected_unix_seconds(unix_seconds_now()));
        } catch (const std::exception& e) {
            show_message(this, QMessageBox::Critical, QString::fromUtf8(text::kKeyGenerationTitle),
                         QString::fromStdString(check_text::fill(text::kKeyGenerationText, "err", e.what())));
            return;
        }
        QMessageBox box(QMessageBox::Information, QString::fromUtf8(text::kKeyTestTitle), QString(), QMessageBox::Ok,
                        this);
        box.setTextFormat(Qt::RichText);
        TotpCountdown countdown;
        auto update_display = [&] {
            // The clock corrected by its measured offset, as the run's codes.
            const TotpCountdown::Display shown = countdown.refresh(*totp, corrected_unix_seconds(unix_seconds_now()));
            box.setText(QString::fromStdString(totp_display_html(shown.code, shown.remaining)));
        };
        update_display();
        // A child of the box: it stops and goes when the box closes.
        auto* timer = new QTimer(&box);
        timer->setObjectName(QStringLiteral("totp_refresh_timer"));
        connect(timer, &QTimer::timeout, &box, update_display);
        timer->start(1000);
        run_dialog(box);
        timer->stop();
    });
}

}  // namespace zemrak::gui
