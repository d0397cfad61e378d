// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/main_window.hpp"

#include "config/deployment_settings.hpp"
#include "gui/dialogs.hpp"
#include "gui/guarded.hpp"
#include "gui/history_dialog.hpp"
#include "gui/panels/credentials_panel.hpp"
#include "gui/panels/form_widgets.hpp"
#include "gui/panels/info_panel.hpp"
#include "gui/panels/log_view.hpp"
#include "gui/panels/run_buttons.hpp"
#include "gui/panels/run_form_panel.hpp"
#include "gui/run_notifier.hpp"
#include "gui/signal_emitter.hpp"
#include "gui/window_memory.hpp"
#include "gui/window_texts.hpp"
#include "gui/window_workers.hpp"
#include "support/daily_log_file.hpp"
#include "support/environment.hpp"
#include "support/process_log.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QSettings>
#include <QSize>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

namespace zemrak::gui {
namespace {

std::filesystem::path to_path(const QString& text) {
#ifdef _WIN32
    return std::filesystem::path(text.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}

// The size the window had when it last closed, never below its minimum.
QSize remembered_window_size() {
    QSettings memory(window_memory_path(), QSettings::IniFormat);
    const QSize size = memory.value("window/size").toSize();
    return size.expandedTo(QSize(BotGUI::kMinimumWidth, BotGUI::kMinimumHeight));
}

}  // namespace

void BotGUI::remember_window_size() const {
    QSettings memory(window_memory_path(), QSettings::IniFormat);
    // A maximised window keeps the size it had before.
    memory.setValue("window/size", isMaximized() ? normalGeometry().size() : size());
    save_window_memory(memory);
}

BotGUI::BotGUI() : workers_(std::make_unique<WindowWorkers>()) {
    setWindowTitle(QString::fromUtf8(text::kWindowTitle));
    // The log takes whatever room the operator gives the window beyond this.
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(remembered_window_size());

    log_emitter_ = new SignalEmitter(this);
    init_ui();
    setup_sounds();

    connect(log_emitter_, &SignalEmitter::log_signal, this, &BotGUI::log);
    log_summary(text::kFirstLogLine);
    start_clock_sync(run_form_->clock_sync_box()->isChecked());
    guarded(log_emitter_, "missing_hosts", [&] {
        // Said once here, not met one call at a time later.
        if (auto missing = deployment_settings().missing_hosts(); !missing.empty()) {
            log_summary("⚠️ " + missing_settings_line(missing));
        }
    });
    connect(run_form_->clock_sync_box(), &QCheckBox::toggled, this, [this](bool on) {
        if (on) start_clock_sync(true);
    });

    connect(log_emitter_, &SignalEmitter::cycle_summary_signal, this, &BotGUI::update_summary_data);
    run_controller_ = new RunController(log_emitter_, this);
    connect(run_controller_, &RunController::state_changed, this,
            [this](RunState state) { guarded(log_emitter_, "show_run_state", [&] { show_run_state(state); }); });
    connect(run_controller_, &RunController::run_finished, this, &BotGUI::on_bot_finished);
    connect(log_emitter_, &SignalEmitter::play_sound_signal, this, &BotGUI::play_sound);
    notifier_ = new RunNotifier(this);
    notifier_->set_enabled(run_form_->notifications_box()->isChecked());
    connect(run_form_->notifications_box(), &QCheckBox::toggled, notifier_, &RunNotifier::set_enabled);
    connect(log_emitter_, &SignalEmitter::long_outage_signal, this, &BotGUI::notify_long_outage);

    run_form_->load_and_populate_tokens();
    run_form_->fill_form_from_memory();

    update_timer = new QTimer(this);
    update_timer->setObjectName(QStringLiteral("update_timer"));
    connect(update_timer, &QTimer::timeout, this, &BotGUI::update_info);
}

BotGUI::~BotGUI() {
    run_controller_->end();
    // The workers are joined before the emitter they report to goes.
    workers_.reset();
}

void BotGUI::init_ui() {
    auto* window_layout = new QHBoxLayout(this);

    // The log, and under it the way to the day files that outlive it.
    auto* log_column = new QVBoxLayout;
    log_view_ = new LogView;
    log_column->addWidget(log_view_, 1);
    auto* open_logs = new QPushButton(QString::fromUtf8(text::kOpenLogFolder));
    open_logs->setObjectName(QStringLiteral("open_log_folder_button"));
    connect(open_logs, &QPushButton::clicked, this, &BotGUI::open_log_folder);
    log_column->addWidget(open_logs, 0, Qt::AlignRight);
    window_layout->addLayout(log_column, 10);

    auto* column = new QVBoxLayout;
    window_layout->addLayout(column, 1);

    // Control panel: the run form, the credentials and the run buttons, in
    // rows 4 pixels apart, the fields of the first two lined up.
    auto* control_panel = new QFrame;
    control_panel->setObjectName(QStringLiteral("control_panel"));
    control_panel->setFrameShape(QFrame::NoFrame);
    auto* grid = new QGridLayout(control_panel);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    run_form_ = new RunFormPanel(log_emitter_);
    credentials_ = new CredentialsPanel(log_emitter_, workers_.get());
    run_buttons_ = new RunButtons;
    grid->addWidget(run_form_, 0, 0);
    grid->addWidget(credentials_, 1, 0);
    grid->addWidget(run_buttons_, 2, 0);
    align_label_columns({run_form_->grid(), credentials_->grid()});

    info_panel_ = new InfoPanel;

    column->setSpacing(0);
    column->addWidget(control_panel);
    column->addWidget(info_panel_);
    column->addStretch();

    connect(run_form_, &RunFormPanel::token_shown, this, [this](const std::string& symbol) {
        // The panel stays with the token being traded until the run ends.
        if (bot_running()) return;
        guarded(log_emitter_, "show_token", [&] { info_panel_->show_token(symbol); });
    });
    connect(run_form_->debug_box(), &QCheckBox::clicked, this, &BotGUI::handle_debug_clicked);
    connect(run_form_->history_button(), &QPushButton::clicked, this, &BotGUI::show_history);
    connect(run_buttons_->parse_headers_button(), &QPushButton::clicked, credentials_,
            &CredentialsPanel::parse_headers_dialog);
    connect(run_buttons_->start_button(), &QPushButton::clicked, this, &BotGUI::handle_start);
    connect(run_buttons_->pause_button(), &QPushButton::clicked, this, &BotGUI::handle_pause_resume);
    connect(run_buttons_->stop_button(), &QPushButton::clicked, this, &BotGUI::handle_stop);
}

// From the confirmation until the end, what the run was started with holds
// still, and the title names the token traded: copies side by side can be
// told apart in a task bar.
void BotGUI::show_run_state(RunState state) {
    const bool active = state != RunState::Idle;
    run_buttons_->show_run_state(state);
    run_form_->set_run_active(active);
    credentials_->set_run_active(active);
    const QString title = active ? run_title() : QString::fromUtf8(text::kWindowTitle);
    setWindowTitle(title);
    if (!active) notifier_->show_state(title);
}

QString BotGUI::run_title() const {
    QString title = QString::fromUtf8(text::kWindowTitle);
    if (!run_symbol_.empty()) title += QStringLiteral(" — ") + QString::fromStdString(run_symbol_);
    return title;
}

void BotGUI::notify_long_outage(long long seconds) {
    guarded(log_emitter_, "notify_long_outage", [&] {
        if (!bot_running()) return;
        notifier_->notify(run_title(), QString::fromStdString(
                                           check_text::fill(text::kNotifyOutage, "seconds", std::to_string(seconds))));
    });
}

std::size_t BotGUI::worker_count() const { return workers_->count(); }

std::filesystem::path BotGUI::get_app_base_path() { return std::filesystem::absolute(app_base_path()); }

std::filesystem::path BotGUI::get_resource_path(const std::string& name) {
    std::filesystem::path folder;
    if (auto dir = environment_path("ZEMRAK_RESOURCE_DIR")) {
        folder = std::filesystem::absolute(*dir);
    } else {
        folder = to_path(QCoreApplication::applicationDirPath()) / "resources";
    }
    return folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// The journals are read on a worker (they may be large, or slow to reach);
// the dialog opens with what was read. The button waits meanwhile.
void BotGUI::show_history() {
    guarded(log_emitter_, "show_history", [&] {
        run_form_->history_button()->setEnabled(false);
        const std::filesystem::path folder = get_app_base_path();
        const std::string first_day = local_day_before_today(HistoryDialog::kChartDays - 1);
        QPointer<BotGUI> window(this);
        workers_->start("history", [window, folder, first_day] {
            // Whatever happens, the answer goes back: the button waits for it.
            std::shared_ptr<TradeHistory> history;
            std::string failure;
            try {
                history = std::make_shared<TradeHistory>(read_trade_history(folder, first_day));
            } catch (const std::exception& e) {
                failure = e.what();
            }
            QMetaObject::invokeMethod(
                window.data(),
                [window, history, failure] {
                    if (window) window->open_history(history.get(), failure);
                },
                Qt::QueuedConnection);
        });
    });
}

void BotGUI::open_history(const TradeHistory* history, const std::string& failure) {
    guarded(log_emitter_, "open_history", [&] {
        run_form_->history_button()->setEnabled(true);
        if (!history) {
            show_message(this, QMessageBox::Warning, QString::fromUtf8(text::kNoticeTitle),
                         QString::fromStdString(check_text::fill(text::kHistoryUnreadable, "err", failure)));
            return;
        }
        std::map<std::string, std::string> symbols;
        for (const TokenEntry& token : run_form_->tokens()) symbols[token.base_asset] = token.symbol;
        HistoryDialog dialog(*history, symbols, this);
        run_dialog(dialog);
    });
}

void BotGUI::open_log_folder() {
    guarded(log_emitter_, "open_log_folder", [&] {
        const std::filesystem::path folder = get_app_base_path() / DailyLogFile::kFolderName;
        std::error_code ec;
        if (std::filesystem::create_directory(folder, ec)) {
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
        }
        const QString shown = QString::fromStdWString(folder.wstring());
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(shown))) {
            log_summary(check_text::fill(text::kOpenLogFolderFailed, "path", folder.string()));
        }
    });
}

// The window's own lines go to the process log too, so its file keeps them.
void BotGUI::log_summary(const std::string& text) {
    process_log::info(text);
    log({LogEntry{text::kSummaryLevel, text}});
}

}  // namespace zemrak::gui
