#include "config/bot_config.hpp"
#include "config/token_settings.hpp"
#include "core/checks/proxy_check.hpp"
#include "core/engine/run_outcome.hpp"
#include "core/session/setting_numbers.hpp"
#include "gui/dialogs.hpp"
#include "gui/info_formats.hpp"
#include "gui/main_window.hpp"
#include "gui/window_texts.hpp"
#include "support/process_log.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QCloseEvent>

namespace zemrak::gui {
namespace {

std::string field_text(const QLineEdit* field) { return field->text().toStdString(); }

}  // namespace

bool BotGUI::bot_running() const { return run_controller_->running(); }

bool BotGUI::is_paused() const { return run_controller_->paused(); }

void BotGUI::refuse(const char* text) {
    show_message(this, QMessageBox::Warning, QString::fromUtf8(text::kNoticeTitle), QString::fromUtf8(text));
}

void BotGUI::handle_start() {
    guarded("handle_start", [&] {
        if (bot_running()) return refuse(text::kAlreadyRunning);
        if (token_combo->currentIndex() < 0 || !token_combo->currentData().isValid()) {
            return refuse(text::kChooseToken);
        }
        // Each value is written as soon as it is read; the first unreadable
        // one ends the start, the ones before it stay written.
        BotConfig& config = bot_config();
        auto cycles = parse_whole_number_setting(field_text(trade_count_input));
        if (!cycles) return refuse(text::kBadNumbers);
        config.set(&BotSettings::TOTAL_CYCLES, *cycles);
        auto amount = parse_decimal_setting(field_text(trade_amount_input));
        if (!amount) return refuse(text::kBadNumbers);
        config.set(&BotSettings::TRADE_AMOUNT_USDT, *amount);
        auto delay = parse_float_setting(field_text(trade_delay_input));
        if (!delay) return refuse(text::kBadNumbers);
        config.set(&BotSettings::FIXED_DELAY_SECONDS, *delay);
        config.set(&BotSettings::RANDOM_DELAY_ENABLED, random_delay_checkbox->isChecked());
        config.set(&BotSettings::AMOUNT_FLOAT_ENABLED, amount_float_checkbox->isChecked());
        // An amount of 0 or less would be refused by the exchange on every
        // buy, without end; a negative pause is no pause the operator meant.
        if (*amount <= Decimal(0)) return refuse(text::kAmountNotPositive);
        if (*delay < 0) return refuse(text::kDelayNegative);
        const RunLimitSetting loss_limit = parse_run_limit_setting(field_text(loss_limit_input));
        const RunLimitSetting target_volume = parse_run_limit_setting(field_text(target_volume_input));
        if (!loss_limit.valid || !target_volume.valid) return refuse(kRunLimitsRefusal);
        config.set(&BotSettings::LOSS_LIMIT_USDT, loss_limit.amount);
        config.set(&BotSettings::TARGET_VOLUME_USDT, target_volume.amount);

        // The proxy the form shows is the one the run uses: one of the wrong
        // shape would send every request direct, so the start is refused.
        const std::string proxy_type =
            stored_proxy_type(proxy_type_combo->currentText().toStdString()).value_or("none");
        const std::string proxy_string = proxy_string_input->text().trimmed().toStdString();
        if (proxy_format_warning(proxy_type, proxy_string)) return refuse(text::kProxyFormatRefusal);

        const bool has_session = config.read([](const BotSettings& s) {
            return !s.REQUEST_HEADERS.empty() && !s.LISTEN_KEY.empty();
        });
        if (!has_session) return refuse(text::kMissingSession);
        const std::string symbol = config.get(&BotSettings::SYMBOL);
        if (symbol.empty()) return refuse(text::kSymbolEmpty);
        derive_start_settings(config);

        std::string confirmation;
        try {
            confirmation = confirmation_text(symbol, *cycles, *amount, loss_limit.amount, target_volume.amount,
                                             proxy_display(proxy_type, proxy_string));
        } catch (const DecimalError&) {
            // cycles × amount beyond the decimal range.
            return refuse(text::kBadNumbers);
        }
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
            s.PROXY_TYPE = proxy_type;
            s.PROXY_STRING = proxy_string;
        });
        remember_form();
        play_sound(QString::fromUtf8(text::kSoundGogo));
        // The new run's lines are seen even when the log was scrolled up.
        log_output->verticalScrollBar()->setValue(log_output->verticalScrollBar()->maximum());
        log_summary(text::kStartingCore);

        // Only now does a run start: a refusal or a cancel leaves the last PnL shown.
        QLabel* pnl_row = info_labels.at(QString::fromUtf8(text::kRowPnl));
        pnl_row->setStyleSheet(QString::fromUtf8(text::kStyleBlack));
        pnl_row->setText(QString::fromUtf8(text::kPnlRunning));
        // The figures on the panel are the new run's from now on.
        info_labels.at(QString::fromUtf8(text::kRowCompleted))
            ->setText(QString::fromStdString(completed_text(0, config.get(&BotSettings::TOTAL_CYCLES))));
        info_labels.at(QString::fromUtf8(text::kRowVolume))->setText(QString::fromStdString(volume_text(Decimal(0))));
        info_labels.at(QString::fromUtf8(text::kRowAlphaFour))
            ->setText(QString::fromStdString(alpha_four_text(Decimal(0))));
        elapsed_time = 0;
        elapsed_at_last_cycle = 0;
        run_controller_->start(config.engine_copy(), std::move(std::get<std::unique_ptr<TokenLock>>(lock)),
                               TradeJournal(get_app_base_path(), base_asset));
    });
}

void BotGUI::handle_pause_resume() {
    guarded("handle_pause_resume", [&] { run_controller_->pause_resume(); });
}

void BotGUI::handle_stop() {
    guarded("handle_stop", [&] { run_controller_->stop(); });
}

void BotGUI::show_run_state(RunState state) {
    guarded("show_run_state", [&] {
        btn_start->setEnabled(state == RunState::Idle);
        btn_pause->setEnabled(state == RunState::Running || state == RunState::Paused);
        btn_stop->setEnabled(state == RunState::Running || state == RunState::Paused);
        // Stopping keeps the pause button's words (disabled) as they were.
        if (state != RunState::Stopping) {
            btn_pause->setText(QString::fromUtf8(state == RunState::Paused ? text::kResumeButton : text::kPauseButton));
        }
        btn_stop->setText(QString::fromUtf8(state == RunState::Stopping ? text::kStoppingButton : text::kStopButton));
    });
}

void BotGUI::on_bot_finished(const RunEnding& ending) {
    guarded("on_bot_finished", [&] {
        QLabel* pnl_row = info_labels.at(QString::fromUtf8(text::kRowPnl));
        if (ending.pnl) {
            pnl_row->setStyleSheet(QString::fromStdString(pnl_style(*ending.pnl)));
            pnl_row->setText(QString::fromStdString(pnl_text(*ending.pnl)));
        } else {
            // No final balance, or a run that broke: a figure would be made up.
            pnl_row->setStyleSheet(QString::fromUtf8(text::kStyleBlack));
            pnl_row->setText(QString::fromUtf8(text::kEmptyValue));
            log_summary(ending.final_balance_failed ? text::kFinalBalanceFailed : kPnlNotMeasuredLine);
        }
        if (!ending.other_copies_line.empty()) log_summary(ending.other_copies_line);
        for (const std::string& line : ending.own_result_lines) log_summary(line);
        log_summary(text::kTaskEnded);
        if (run_controller_->close_after_run()) {
            run_controller_->set_close_after_run(false);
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
        run_controller_->set_close_after_run(true);
        handle_stop();
    }
}

}  // namespace zemrak::gui
