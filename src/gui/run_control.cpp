// The run buttons' handlers: a start checks the form and the session, asks
// for confirmation and takes the token's lock before the run controller
// starts the engine; the end of a run is shown and logged here.
#include "config/bot_config.hpp"
#include "config/token_settings.hpp"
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
#include "gui/panels/run_form_panel.hpp"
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
    guarded(log_emitter, "handle_start", [&] {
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

        const bool has_session = config.read([](const BotSettings& s) {
            return !s.REQUEST_HEADERS.empty() && !s.LISTEN_KEY.empty();
        });
        if (!has_session) return refuse(this, text::kMissingSession);
        const std::string symbol = config.get(&BotSettings::SYMBOL);
        if (symbol.empty()) return refuse(this, text::kSymbolEmpty);
        derive_start_settings(config);
        if (!confirmation_figures_computable(request)) return refuse(this, kBadNumbersRefusal);

        const std::string confirmation =
            confirmation_text(symbol, request.cycles, request.amount, request.loss_limit, request.target_volume,
                              proxy_display(proxy.type, proxy.text));
        QMessageBox box(QMessageBox::Information, QString::fromUtf8(text::kConfirmTitle),
                        QString::fromStdString(confirmation_rich_text(confirmation)), QMessageBox::NoButton, this);
        box.setTextFormat(Qt::RichText);
        QPushButton* yes = box.addButton(QString::fromUtf8(text::kConfirmYes), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QString::fromUtf8(text::kConfirmNo), QMessageBox::NoRole);
        box.setEscapeButton(no);
        run_dialog(box);
        if (box.clickedButton() != yes) return;

        // One copy per token: refused before anything is sent.
        const std::string base_asset = config.get(&BotSettings::BASE_ASSET);
        TokenLock::Result lock = TokenLock::acquire(get_app_base_path(), base_asset);
        if (!std::holds_alternative<std::unique_ptr<TokenLock>>(lock)) {
            const std::string refusal = token_lock_refusal(lock, base_asset);
            show_message(this, QMessageBox::Warning, QString::fromUtf8(text::kNoticeTitle), QString::fromStdString(refusal));
            return;
        }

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
        run_controller_->start(config.engine_copy(), std::move(std::get<std::unique_ptr<TokenLock>>(lock)),
                               TradeJournal(get_app_base_path(), base_asset));
    });
}

void BotGUI::handle_pause_resume() {
    guarded(log_emitter, "handle_pause_resume", [&] { run_controller_->pause_resume(); });
}

void BotGUI::handle_stop() {
    guarded(log_emitter, "handle_stop", [&] { run_controller_->stop(); });
}

void BotGUI::on_bot_finished(const RunEnding& ending) {
    guarded(log_emitter, "on_bot_finished", [&] {
        info_panel_->show_pnl(ending.pnl);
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
        if (close_after_run_) {
            close_after_run_ = false;
            // After this notification is handled: the run's end is logged first.
            QTimer::singleShot(0, this, [this] { close(); });
        }
    });
}

void BotGUI::closeEvent(QCloseEvent* event) {
    if (!bot_running()) {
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
