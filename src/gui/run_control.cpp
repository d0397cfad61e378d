// SPDX-License-Identifier: GPL-3.0-or-later
// The run buttons' handlers: a start checks the form and the session, asks
// for confirmation and takes the token's lock before the run controller
// starts the engine; the end of a run is shown and logged here.
#include "config/bot_config.hpp"
#include "config/token_settings.hpp"
#include "core/checks/check_texts.hpp"
#include "core/checks/proxy_check.hpp"
#include "core/engine/run_outcome.hpp"
#include "core/session/run_request.hpp"
#include "gui/dialogs.hpp"
#include "gui/guarded.hpp"
#include "gui/info_formats.hpp"
#include "gui/main_window.hpp"
#include "gui/panels/credentials_panel.hpp"
#include "gui/panels/info_panel.hpp"
#include "gui/panels/log_view.hpp"
#include "gui/panels/run_buttons.hpp"
#include "gui/panels/run_form_panel.hpp"
#include "gui/run_notifier.hpp"
#include "gui/signal_emitter.hpp"
#include "gui/window_texts.hpp"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace zemrak::gui {

bool BotGUI::bot_running() const { return run_controller_->running(); }

bool BotGUI::is_paused() const { return run_controller_->paused(); }

void BotGUI::handle_start() {
    guarded(log_emitter_, "handle_start", [&] {
        if (bot_running()) return refuse(this, text::kAlreadyRunning);
        if (!run_form_->token_chosen()) return refuse(this, text::kChooseToken);
        BotConfig& config = bot_config();
        const RunFormCheck checked = check_run_form(run_form_->form(), config);
        if (!checked.request) return refuse(this, checked.refusal);
        const RunRequest& request = *checked.request;

        // The proxy the form shows is the one the run uses: one of the wrong
        // shape would send every request direct, so the start is refused.
        const ProxyChoice proxy = credentials_->proxy_choice();
        if (proxy_format_warning(proxy.type, proxy.text)) return refuse(this, text::kProxyFormatRefusal);

        const auto [has_headers, has_listen_key] = config.read(
            [](const BotSettings& s) { return std::pair(!s.REQUEST_HEADERS.empty(), !s.LISTEN_KEY.empty()); });
        // Headers loaded but never proven (the exchange could not be reached
        // at start, or refused them): the remedy is a new check, or a paste.
        if (has_headers && !has_listen_key) {
            if (ask_yes_no(text::kSessionUncheckedAsk)) start_startup_checks();
            return;
        }
        if (!has_headers) return refuse(this, text::kMissingSession);
        const std::string symbol = config.get(&BotSettings::SYMBOL);
        if (symbol.empty()) return refuse(this, text::kSymbolEmpty);
        derive_start_settings(config);
        if (auto reason = credentials_->failed_check_reason(proxy); reason && !ask_start_despite(*reason)) return;

        // One copy per token: refused before the confirmation and anything
        // sent. A cancelled confirmation lets go of the token again.
        const std::string base_asset = config.get(&BotSettings::BASE_ASSET);
        TokenLock::Result lock = TokenLock::acquire(get_app_base_path(), base_asset);
        if (!std::holds_alternative<std::unique_ptr<TokenLock>>(lock)) {
            const std::string refusal = token_lock_refusal(lock, symbol + " (" + base_asset + ")");
            show_message(this, QMessageBox::Warning, QString::fromUtf8(text::kNoticeTitle),
                         QString::fromStdString(refusal));
            return;
        }

        const std::string confirmation = confirmation_text(ConfirmationFacts{
            symbol, request, proxy_display(proxy.type, proxy.text), !config.get(&BotSettings::TOTP_SECRET).empty()});
        QMessageBox box(QMessageBox::Information, QString::fromUtf8(text::kConfirmTitle),
                        QString::fromStdString(confirmation_rich_text(confirmation)), QMessageBox::NoButton, this);
        box.setTextFormat(Qt::RichText);
        QPushButton* yes = box.addButton(QString::fromUtf8(text::kConfirmYes), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QString::fromUtf8(text::kConfirmNo), QMessageBox::NoRole);
        box.setEscapeButton(no);
        run_dialog(box);
        if (box.clickedButton() != yes) return;

        // As a capture does: the form's proxy becomes the active one.
        config.update([&](BotSettings& s) {
            s.PROXY_TYPE = proxy.type;
            s.PROXY_STRING = proxy.text;
        });
        run_form_->remember_form();
        play_sound(QString::fromUtf8(text::kSoundGogo));
        log_view_->show_end();
        log_summary(text::kStartingCore);

        // Only now does a run start: a refusal or a cancel leaves the last PnL shown.
        info_panel_->show_run_started(request.cycles);
        run_symbol_ = symbol;
        notifier_->show_state(run_tooltip(0, request.cycles, std::nullopt));
        const bool started_from_keyboard = run_buttons_->start_button()->hasFocus();
        run_controller_->start(config.engine_copy(), std::move(std::get<std::unique_ptr<TokenLock>>(lock)),
                               get_app_base_path());
        // The start button is now disabled: the keyboard goes on at pause.
        if (started_from_keyboard) run_buttons_->pause_button()->setFocus();
    });
}

// Yes/No over the window: start although the last check of this proxy failed.
bool BotGUI::ask_start_despite(const std::string& proxy_failure) {
    return ask_yes_no(check_text::fill(text::kProxyFailedAsk, "reason", proxy_failure));
}

// A warning with Yes and No, No the default: true on Yes.
bool BotGUI::ask_yes_no(const std::string& question) {
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(text::kNoticeTitle), QString::fromStdString(question),
                    QMessageBox::NoButton, this);
    QPushButton* yes = box.addButton(QMessageBox::Yes);
    QPushButton* no = box.addButton(QMessageBox::No);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    run_dialog(box);
    return box.clickedButton() == yes;
}

void BotGUI::handle_pause_resume() {
    guarded(log_emitter_, "handle_pause_resume", [&] { run_controller_->pause_resume(); });
}

void BotGUI::handle_stop() {
    guarded(log_emitter_, "handle_stop", [&] { run_controller_->stop(); });
}

void BotGUI::on_bot_finished(const RunEnding& ending) {
    guarded(log_emitter_, "on_bot_finished", [&] {
        show_run_end(ending);
        notify_run_end(ending);
    });
    if (close_after_run_) {
        close_after_run_ = false;
        // After this notification is handled: the run's end is logged first.
        QTimer::singleShot(0, this, [this] { close(); });
    }
}

void BotGUI::show_run_end(const RunEnding& ending) {
    if (!ending.outcome.trading_started && ending.outcome.failure.empty()) {
        // Nothing was traded: the engine's line above says why; there is
        // no result of the run's own to tell.
        info_panel_->show_pnl(ending.pnl);
        log_summary(text::kRunNotStarted);
        return;
    }
    const bool others_traded = !ending.other_copies_line.empty();
    if (others_traded && ending.pnl) {
        info_panel_->show_own_result(ending.own_result);
        log_summary(check_text::fill(text::kWalletChangeLine, "pnl", pnl_text(*ending.pnl)));
    } else {
        info_panel_->show_pnl(ending.pnl);
    }
    if (!ending.pnl) {
        // No final balance, or a run that broke: a figure would be made up.
        log_summary(ending.outcome.final_balance_failed ? text::kFinalBalanceFailed : kPnlNotMeasuredLine);
    }
    if (!ending.other_copies_line.empty()) log_summary(ending.other_copies_line);
    for (const std::string& line : ending.own_result_lines) log_summary(line);
    log_summary(text::kTaskEnded);
    if (ending.outcome.amount_refused_by_rules) {
        show_message(this, QMessageBox::Warning, QString::fromUtf8(text::kNoticeTitle),
                     QString::fromUtf8(text::kAmountRefusedByRules));
    }
}

void BotGUI::notify_run_end(const RunEnding& ending) {
    const auto figures = [&](const char* pattern) {
        std::string line = check_text::fill(pattern, "done", std::to_string(ending.completed_cycles));
        line = check_text::fill(line, "total", std::to_string(ending.total_cycles));
        return QString::fromStdString(check_text::fill(line, "own", ending.own_result.to_fixed(4, true)));
    };
    QString message;
    if (!ending.outcome.trading_started && ending.outcome.failure.empty()) {
        message = QString::fromUtf8(text::kNotifyNotStarted);
    } else if (!ending.succeeded()) {
        message = QString::fromUtf8(text::kNotifyFailed);
    } else if (ending.outcome.stopped_on_limit) {
        message = figures(text::kNotifyLimit);
    } else {
        message = figures(text::kNotifyEnded);
    }
    notifier_->notify(run_title(), message);
}

bool BotGUI::end_of_session() {
    if (!bot_running()) return false;
    if (!close_after_run_) {
        log_summary(text::kSessionEndStop);
        close_after_run_ = true;
        handle_stop();
    }
    return true;
}

void BotGUI::closeEvent(QCloseEvent* event) {
    if (!bot_running()) {
        remember_window_size();
        event->accept();
        return;
    }
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(text::kNoticeTitle),
                    QString::fromUtf8(text::kCloseGuardText), QMessageBox::NoButton, this);
    QPushButton* stop = box.addButton(QString::fromUtf8(text::kCloseGuardStop), QMessageBox::AcceptRole);
    QPushButton* quit = box.addButton(QString::fromUtf8(text::kCloseGuardQuit), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QString::fromUtf8(text::kCloseGuardCancel), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    run_dialog(box);
    if (box.clickedButton() == quit) {
        remember_window_size();
        event->accept();
        return;
    }
    event->ignore();
    if (box.clickedButton() == stop && bot_running()) {
        close_after_run_ = true;
        handle_stop();
    }
}

}  // namespace zemrak::gui
