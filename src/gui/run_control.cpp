#include "gui/run_control.hpp"

#include "config/bot_config.hpp"
#include "config/token_settings.hpp"
#include "core/proxy_check.hpp"
#include "core/setting_numbers.hpp"
#include "gui/clock.hpp"
#include "gui/info_formats.hpp"
#include "gui/main_window.hpp"
#include "gui/message_box.hpp"
#include "gui/window_texts.hpp"
#include "support/process_log.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QCloseEvent>

namespace zemrak::gui {
namespace {

std::mutex routine_mutex;
RunRoutine installed_routine;

RunRoutine current_routine() {
    std::lock_guard lock(routine_mutex);
    if (installed_routine) return installed_routine;
    return [](EventLoop& loop, TradingBot& bot, EngineListener* listener) { return run_to_end(loop, bot, listener); };
}

// The engine thread: the whole run through the shared run routine, then
// the sound and the end notification, in this order. It touches no widget.
void run_bot_async(const std::shared_ptr<EngineOwner>& owner, SignalEmitter* emitter, const RunRoutine& routine) {
    TradingBot& bot = *owner->bot;
    RunOutcome outcome;
    try {
        outcome = routine(owner->loop, bot, emitter);
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    } catch (...) {
        outcome.failure = "unknown exception";
    }
    if (!outcome.failure.empty()) {
        process_log::error("engine thread: " + outcome.failure);
        // Shown without debug mode: a run that broke must not look like one that ended.
        emitter->summary(check_text::fill(text::kEngineFailure, "err", outcome.failure));
    }
    const bool success = outcome.failure.empty() && outcome.end_state == TradingState::STOPPED_SUCCESS;
    const Decimal pnl = outcome.pnl.value_or(Decimal(0));
    std::vector<std::string> own_lines;
    try {
        own_lines = own_result_lines(bot.own_trade_result(), bot.total_trade_usdt());
    } catch (const std::exception& e) {
        // The end is told in any case; only the run's own figures are missing.
        process_log::error(std::string("own result of the run: ") + e.what());
    }
    owner->token_lock.reset();
    owner->set_ending(EngineOwner::Ending{std::move(outcome), std::move(own_lines)});
    emit emitter->play_sound_signal(QString::fromUtf8(success ? text::kSoundSuccess : text::kSoundError));
    emit emitter->bot_finished_signal(pnl);
}

std::string field_text(const QLineEdit* field) { return field->text().toStdString(); }

}  // namespace

void EngineOwner::set_ending(Ending ending) {
    std::lock_guard lock(mutex_);
    ending_ = std::move(ending);
}

std::optional<EngineOwner::Ending> EngineOwner::ending() const {
    std::lock_guard lock(mutex_);
    return ending_;
}

void set_run_routine(RunRoutine routine) {
    std::lock_guard lock(routine_mutex);
    installed_routine = std::move(routine);
}

void BotGUI::refuse(const char* text) {
    show_message(this, QMessageBox::Warning, QString::fromUtf8(text::kNoticeTitle), QString::fromUtf8(text));
}

void BotGUI::handle_start() {
    guarded("handle_start", [&] {
        if (bot_running) return refuse(text::kAlreadyRunning);
        if (token_combo->currentIndex() < 0 || !token_combo->currentData().isValid()) {
            return refuse(text::kChooseToken);
        }
        QLabel* pnl_row = info_labels.at(QString::fromUtf8(text::kRowPnl));
        pnl_row->setStyleSheet(QString::fromUtf8(text::kStyleBlack));
        pnl_row->setText(QString::fromUtf8(text::kPnlRunning));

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

        const bool has_session = config.read([](const BotSettings& s) {
            return !s.REQUEST_HEADERS.empty() && !s.LISTEN_KEY.empty();
        });
        if (!has_session) return refuse(text::kMissingSession);
        const std::string symbol = config.get(&BotSettings::SYMBOL);
        if (symbol.empty()) return refuse(text::kSymbolEmpty);
        derive_start_settings(config);

        std::string confirmation;
        try {
            confirmation = confirmation_text(symbol, *cycles, *amount);
        } catch (const DecimalError&) {
            // cycles × amount beyond the decimal range.
            return refuse(text::kBadNumbers);
        }
        QMessageBox box(QMessageBox::Information, QString::fromUtf8(text::kConfirmTitle),
                        QString::fromStdString(confirmation), QMessageBox::NoButton, this);
        box.setTextFormat(Qt::MarkdownText);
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

        play_sound(QString::fromUtf8(text::kSoundGogo));
        log_summary(text::kStartingCore);
        // A proxy of neither two nor four parts: every request of the run goes direct.
        const auto [proxy_type, proxy_string] = config.read([](const BotSettings& s) {
            return std::pair<std::string, std::string>{s.PROXY_TYPE, s.PROXY_STRING};
        });
        if (auto warning = proxy_format_warning(proxy_type, proxy_string)) log_summary(*warning);

        // The previous engine thread has sent its last notification (a start
        // is possible only after it); wait for its very end before its engine
        // is replaced.
        join_engine_thread();
        auto owner = std::make_shared<EngineOwner>();
        owner->token_lock = std::move(std::get<std::unique_ptr<TokenLock>>(lock));
        owner->bot = std::make_unique<TradingBot>(owner->loop, config.engine_copy(), log_emitter);
        owner->bot->set_journal(TradeJournal(get_app_base_path(), base_asset));
        engine_owner_ = owner;
        bot = std::shared_ptr<TradingBot>(owner, owner->bot.get());

        bot_running = true;
        is_paused = false;
        btn_start->setEnabled(false);
        btn_stop->setEnabled(true);
        btn_pause->setEnabled(true);
        btn_pause->setText(QString::fromUtf8(text::kPauseButton));

        start_time = local_now();
        elapsed_time = 0;

        bot_thread = QThread::create(run_bot_async, owner, log_emitter, current_routine());
        bot_thread->setObjectName(QStringLiteral("engine"));
        bot_thread->start();
    });
}

void BotGUI::handle_pause_resume() {
    guarded("handle_pause_resume", [&] {
        if (!bot_running || !bot) return;
        is_paused = !is_paused;
        if (is_paused) {
            bot->pause();
            btn_pause->setText(QString::fromUtf8(text::kResumeButton));
        } else {
            bot->resume();
            btn_pause->setText(QString::fromUtf8(text::kPauseButton));
        }
    });
}

void BotGUI::handle_stop() {
    guarded("handle_stop", [&] {
        if (!bot_running || !bot) return;
        bot->stop();
        btn_stop->setText(QString::fromUtf8(text::kStoppingButton));
        btn_stop->setEnabled(false);
        btn_pause->setEnabled(false);
    });
}

void BotGUI::on_bot_finished(const zemrak::Decimal& pnl) {
    guarded("on_bot_finished", [&] {
        bot_running = false;
        is_paused = false;
        btn_start->setEnabled(true);
        btn_stop->setEnabled(false);
        btn_pause->setEnabled(false);
        btn_pause->setText(QString::fromUtf8(text::kPauseButton));
        btn_stop->setText(QString::fromUtf8(text::kStopButton));

        std::optional<EngineOwner::Ending> ending = engine_owner_ ? engine_owner_->ending() : std::nullopt;
        QLabel* pnl_row = info_labels.at(QString::fromUtf8(text::kRowPnl));
        if (ending && ending->outcome.final_balance_failed) {
            // No final balance: a PnL would be minus the whole initial balance.
            pnl_row->setStyleSheet(QString::fromUtf8(text::kStyleBlack));
            pnl_row->setText(QString::fromUtf8(text::kEmptyValue));
            log_summary(text::kFinalBalanceFailed);
        } else if (ending && pnl_not_measured(ending->outcome)) {
            pnl_row->setStyleSheet(QString::fromUtf8(text::kStyleBlack));
            pnl_row->setText(QString::fromUtf8(text::kEmptyValue));
            log_summary(PNL_NOT_MEASURED_LINE);
        } else {
            pnl_row->setStyleSheet(QString::fromStdString(pnl_style(pnl)));
            pnl_row->setText(QString::fromStdString(pnl_text(pnl)));
        }
        if (ending) {
            for (const std::string& line : ending->own_result_lines) log_summary(line);
        }
        log_summary(text::kTaskEnded);
        if (close_after_run_) {
            close_after_run_ = false;
            // After this notification is handled: the run's end is logged first.
            QTimer::singleShot(0, this, [this] { close(); });
        }
    });
}

void BotGUI::closeEvent(QCloseEvent* event) {
    if (!bot_running) {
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
    if (box.clickedButton() == stop && bot_running) {
        close_after_run_ = true;
        handle_stop();
    }
}

void BotGUI::join_engine_thread() noexcept {
    if (!bot_thread) return;
    bot_thread->wait();
    delete bot_thread;
    bot_thread = nullptr;
}

void BotGUI::end_engine_thread() noexcept {
    if (bot && bot_thread && bot_thread->isRunning()) bot->stop();
    join_engine_thread();
}

}  // namespace zemrak::gui
