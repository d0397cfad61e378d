#include "gui/main_window.hpp"

#include "config/deployment_settings.hpp"
#include "gui/dialogs.hpp"
#include "gui/history_dialog.hpp"
#include "gui/window_texts.hpp"
#include "support/process_log.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

namespace zemrak::gui {
namespace {

QHBoxLayout* cell_box() {
    auto* box = new QHBoxLayout;
    box->setContentsMargins(0, 0, 0, 0);
    return box;
}

QLabel* right_aligned_label(const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// A label's text without its trailing colon: the accessible name of the
// field it stands before.
QString field_name(const char* label_text) {
    QString name = QString::fromUtf8(label_text);
    if (name.endsWith(':')) name.chop(1);
    return name;
}

template <typename W>
W* named(W* widget, const char* object_name, const QString& accessible_name) {
    widget->setObjectName(QString::fromLatin1(object_name));
    widget->setAccessibleName(accessible_name);
    return widget;
}

QPushButton* button(const char* object_name, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text));
    return named(b, object_name, b->text());
}

QCheckBox* checkbox(const char* object_name, const char* text, bool ticked) {
    auto* box = new QCheckBox(QString::fromUtf8(text));
    box->setChecked(ticked);
    return named(box, object_name, box->text());
}

QLineEdit* line_edit(const char* object_name, const QString& accessible_name, const char* placeholder) {
    auto* edit = new QLineEdit;
    if (placeholder) edit->setPlaceholderText(QString::fromUtf8(placeholder));
    return named(edit, object_name, accessible_name);
}

std::filesystem::path to_path(const QString& text) {
#ifdef _WIN32
    return std::filesystem::path(text.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}

}  // namespace

BotGUI::BotGUI() {
    setWindowTitle(QString::fromUtf8(text::kWindowTitle));
    setFixedSize(620, 460);

    log_emitter = new SignalEmitter(this);
    init_ui();
    setup_sounds();

    connect(log_emitter, &SignalEmitter::log_signal, this, &BotGUI::log);
    log_summary(text::kFirstLogLine);
    start_clock_sync();

    connect(log_emitter, &SignalEmitter::cycle_summary_signal, this, &BotGUI::update_summary_data);
    run_controller_ = new RunController(log_emitter, this);
    connect(run_controller_, &RunController::state_changed, this, &BotGUI::show_run_state);
    connect(run_controller_, &RunController::run_finished, this, &BotGUI::on_bot_finished);
    connect(btn_test_proxy, &QPushButton::clicked, this, &BotGUI::handle_proxy_test_button_click);
    connect(log_emitter, &SignalEmitter::proxy_test_finished_signal, btn_test_proxy,
            [this] { btn_test_proxy->setEnabled(true); });
    connect(log_emitter, &SignalEmitter::update_proxy_ui_signal, this, &BotGUI::update_proxy_ui);
    connect(log_emitter, &SignalEmitter::play_sound_signal, this, &BotGUI::play_sound);

    load_and_populate_tokens();
    fill_form_from_memory();

    update_timer = new QTimer(this);
    update_timer->setObjectName(QStringLiteral("update_timer"));
    connect(update_timer, &QTimer::timeout, this, &BotGUI::update_info);

    info_labels.at(QString::fromUtf8(text::kRowPnl))->setText(QString::fromUtf8(text::kPnlPending));
}

BotGUI::~BotGUI() {
    run_controller_->end();
    for (Worker& worker : workers_) {
        if (worker.thread.joinable()) worker.thread.join();
    }
}

void BotGUI::init_ui() {
    auto* window_layout = new QHBoxLayout(this);

    log_output = new QTextEdit;
    log_output->setObjectName(QStringLiteral("log_output"));
    log_output->setReadOnly(true);
    log_output->setFrameShape(QFrame::Box);
    log_output->setFrameShadow(QFrame::Plain);
    log_output->document()->setMaximumBlockCount(1000);
    // A log is never undone; an undo history would grow with every line.
    log_output->document()->setUndoRedoEnabled(false);
    window_layout->addWidget(log_output, 10);

    auto* column = new QVBoxLayout;
    window_layout->addLayout(column, 1);

    // Control panel.
    auto* control_panel = new QFrame;
    control_panel->setObjectName(QStringLiteral("control_panel"));
    control_panel->setFrameShape(QFrame::NoFrame);
    auto* grid = new QGridLayout(control_panel);
    // Rows 4 apart, not 10: with the limits row and CJK text the panel and
    // the info panel must share the fixed 460 pixels without clipping.
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);

    QLabel* token_label = right_aligned_label(text::kLabelChooseToken);
    grid->addWidget(token_label, 0, 0);
    token_combo = named(new TokenComboBox, "token_combo", field_name(text::kLabelChooseToken));
    // The label names the combo for screen readers that name a combo by its
    // current item and its label relation.
    token_label->setBuddy(token_combo);
    // Sized by the row's stretch, not by its longest token name (which would
    // squeeze the search field); the open list still shows whole names.
    token_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    token_combo->setMinimumContentsLength(4);
    token_search_input = line_edit("token_search_input", QString::fromUtf8(text::kSearchPlaceholder),
                                   text::kSearchPlaceholder);
    auto* token_box = cell_box();
    token_box->addWidget(token_combo, 2);
    token_box->addWidget(token_search_input, 1);
    grid->addLayout(token_box, 0, 1);
    debug_checkbox = checkbox("debug_checkbox", text::kDebugCheckbox, false);
    grid->addWidget(debug_checkbox, 0, 2);

    trade_count_input = line_edit("trade_count_input", field_name(text::kLabelTradeCount), text::kTradeCountPlaceholder);
    trade_count_input->setFixedWidth(65);
    trade_amount_input =
        line_edit("trade_amount_input", field_name(text::kLabelTradeAmount), text::kTradeAmountPlaceholder);
    trade_amount_input->setFixedWidth(65);
    amount_float_checkbox = checkbox("amount_float_checkbox", text::kAmountFloatCheckbox, true);
    auto* trade_box = cell_box();
    trade_box->addWidget(new QLabel(QString::fromUtf8(text::kLabelTradeCount)));
    trade_box->addWidget(trade_count_input);
    trade_box->addWidget(new QLabel(QString::fromUtf8(text::kLabelTradeAmount)));
    trade_box->addWidget(trade_amount_input);
    trade_box->addWidget(amount_float_checkbox);
    trade_box->addStretch();
    grid->addLayout(trade_box, 1, 0, 1, 3);

    grid->addWidget(right_aligned_label(text::kLabelTradeDelay), 3, 0);
    trade_delay_input = line_edit("trade_delay_input", field_name(text::kLabelTradeDelay), nullptr);
    trade_delay_input->setText(QString::fromUtf8(text::kTradeDelayDefault));
    trade_delay_input->setFixedWidth(202);
    random_delay_checkbox = checkbox("random_delay_checkbox", text::kRandomDelayCheckbox, true);
    auto* delay_box = cell_box();
    delay_box->addWidget(trade_delay_input);
    delay_box->addWidget(random_delay_checkbox);
    delay_box->addStretch();
    grid->addLayout(delay_box, 3, 1, 1, 2);

    // Optional limits of a run, under the delay.
    grid->addWidget(right_aligned_label(text::kLabelLossLimit), 4, 0);
    loss_limit_input = line_edit("loss_limit_input", field_name(text::kLabelLossLimit), text::kRunLimitPlaceholder);
    loss_limit_input->setFixedWidth(65);
    target_volume_input =
        line_edit("target_volume_input", field_name(text::kLabelTargetVolume), text::kRunLimitPlaceholder);
    target_volume_input->setFixedWidth(65);
    auto* limits_box = cell_box();
    limits_box->addWidget(loss_limit_input);
    limits_box->addWidget(new QLabel(QString::fromUtf8(text::kLabelTargetVolume)));
    limits_box->addWidget(target_volume_input);
    limits_box->addStretch();
    btn_history = button("btn_history", text::kHistoryButton);
    btn_history->setFixedWidth(60);
    limits_box->addWidget(btn_history);
    grid->addLayout(limits_box, 4, 1, 1, 2);

    grid->addWidget(right_aligned_label(text::kLabelSecret), 5, 0);
    secret_input = line_edit("secret_input", field_name(text::kLabelSecret), text::kSecretPlaceholder);
    secret_input->setEchoMode(QLineEdit::Password);
    btn_test_secret = button("btn_test_secret", text::kTestSecretButton);
    btn_test_secret->setFixedWidth(60);
    btn_save_secret = button("btn_save_secret", text::kSaveSecretButton);
    btn_save_secret->setFixedWidth(60);
    auto* secret_box = cell_box();
    secret_box->addWidget(secret_input);
    secret_box->addWidget(btn_test_secret);
    secret_box->addWidget(btn_save_secret);
    grid->addLayout(secret_box, 5, 1, 1, 2);

    grid->addWidget(right_aligned_label(text::kLabelProxy), 6, 0);
    proxy_type_combo = named(new QComboBox, "proxy_type_combo", field_name(text::kLabelProxy));
    proxy_type_combo->addItems({QString::fromUtf8(text::kProxyNone), QString::fromUtf8(text::kProxyHttp),
                                QString::fromUtf8(text::kProxySocks5)});
    proxy_type_combo->setCurrentIndex(0);
    proxy_type_combo->setFixedWidth(75);
    proxy_string_input =
        line_edit("proxy_string_input", QString::fromUtf8(text::kProxyPlaceholder), text::kProxyPlaceholder);
    btn_test_proxy = button("btn_test_proxy", text::kTestProxyButton);
    btn_test_proxy->setFixedWidth(35);
    auto* proxy_box = cell_box();
    proxy_box->addWidget(proxy_type_combo);
    proxy_box->addWidget(proxy_string_input);
    proxy_box->addWidget(btn_test_proxy);
    grid->addLayout(proxy_box, 6, 1, 1, 2);

    btn_parse_headers = button("btn_parse_headers", text::kParseHeadersButton);
    btn_start = button("btn_start", text::kStartButton);
    btn_pause = button("btn_pause", text::kPauseButton);
    btn_stop = button("btn_stop", text::kStopButton);
    auto* button_box = cell_box();
    for (QPushButton* b : {btn_parse_headers, btn_start, btn_pause, btn_stop}) {
        b->setFixedHeight(40);
        button_box->addWidget(b);
    }
    btn_pause->setEnabled(false);
    btn_stop->setEnabled(false);
    grid->addLayout(button_box, 7, 0, 1, 3);
    // The small buttons and combos of the rows are no taller than a field,
    // so that every row is one line high.
    const int line_height = secret_input->sizeHint().height();
    for (QWidget* w : std::initializer_list<QWidget*>{token_combo, proxy_type_combo, btn_history, btn_test_secret,
                                                      btn_save_secret, btn_test_proxy}) {
        w->setMaximumHeight(line_height);
    }

    // Info panel.
    auto* info_panel = new QFrame;
    info_panel->setObjectName(QStringLiteral("info_panel"));
    info_panel->setFrameShape(QFrame::Box);
    info_panel->setFrameShadow(QFrame::Plain);
    auto* info_grid = new QGridLayout(info_panel);
    info_grid->setVerticalSpacing(7);
    const char* rows[] = {text::kRowToken,    text::kRowStartTime, text::kRowCompleted, text::kRowVolume,
                          text::kRowAlphaFour, text::kRowPnl,      text::kRowAverage,   text::kRowDuration};
    const char* value_names[] = {"info_token",      "info_start_time", "info_completed", "info_volume",
                                 "info_alpha_four", "info_pnl",        "info_average",   "info_duration"};
    int row = 0;
    for (const char* name : rows) {
        QString row_name = QString::fromUtf8(name);
        auto* row_label = new QLabel(row_name + QLatin1Char(':'));
        row_label->setTextFormat(Qt::PlainText);
        info_grid->addWidget(row_label, row, 0);
        // A screen reader reads the value's own text with the row label
        // that names it ("完成次数 3/3"): no accessible name hides the text.
        auto* value = new QLabel(QString::fromUtf8(text::kEmptyValue));
        // Values carry the token list's symbol: shown as text, never as markup.
        value->setTextFormat(Qt::PlainText);
        value->setObjectName(QString::fromLatin1(value_names[row]));
        value->setAccessibleDescription(row_name);
        row_label->setBuddy(value);
        info_grid->addWidget(value, row, 1);
        info_labels[row_name] = value;
        ++row;
    }

    column->setSpacing(0);
    column->addWidget(control_panel);
    column->addWidget(info_panel);
    column->addStretch();

    connect(token_search_input, &QLineEdit::textChanged, this, &BotGUI::filter_token_list);
    connect(debug_checkbox, &QCheckBox::clicked, this, &BotGUI::handle_debug_clicked);
    connect(btn_test_secret, &QPushButton::clicked, this, &BotGUI::test_totp_secret);
    connect(btn_save_secret, &QPushButton::clicked, this, &BotGUI::save_totp_secret);
    connect(btn_parse_headers, &QPushButton::clicked, this, &BotGUI::parse_headers_dialog);
    connect(btn_history, &QPushButton::clicked, this, &BotGUI::show_history);
    connect(btn_start, &QPushButton::clicked, this, &BotGUI::handle_start);
    connect(btn_pause, &QPushButton::clicked, this, &BotGUI::handle_pause_resume);
    connect(btn_stop, &QPushButton::clicked, this, &BotGUI::handle_stop);
}

std::filesystem::path BotGUI::get_app_base_path() { return std::filesystem::absolute(app_base_path()); }

std::filesystem::path BotGUI::get_resource_path(const std::string& name) {
    std::filesystem::path folder;
    if (const char* dir = std::getenv("ZEMRAK_RESOURCE_DIR"); dir && *dir) {
        folder = std::filesystem::absolute(dir);
    } else {
        folder = to_path(QCoreApplication::applicationDirPath()) / "resources";
    }
    return folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// The journals are read on a worker (they may be large, or slow to reach);
// the dialog opens with what was read. The button waits meanwhile.
void BotGUI::show_history() {
    guarded("show_history", [&] {
        btn_history->setEnabled(false);
        const std::filesystem::path folder = get_app_base_path();
        const std::string first_day = local_day_before_today(HistoryDialog::kChartDays - 1);
        QPointer<BotGUI> window(this);
        start_worker("history", [window, folder, first_day] {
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
    guarded("open_history", [&] {
        btn_history->setEnabled(true);
        if (!history) {
            show_message(this, QMessageBox::Warning, QString::fromUtf8(text::kNoticeTitle),
                         QString::fromStdString("⚠️ 无法读取交易记录：" + failure));
            return;
        }
        std::map<std::string, std::string> symbols;
        for (const TokenEntry& token : tokens_) symbols[token.base_asset] = token.symbol;
        HistoryDialog dialog(*history, symbols, this);
        run_dialog(dialog);
    });
}

void BotGUI::log_summary(const std::string& text) { log({LogEntry{text::kSummaryLevel, text}}); }

void BotGUI::start_worker(const char* what, std::function<void()> body) {
    std::erase_if(workers_, [](Worker& worker) {
        if (!worker.finished->load()) return false;
        worker.thread.join();  // returns at once: its body is over
        return true;
    });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([what, body = std::move(body), finished] {
        try {
            body();
        } catch (const std::exception& e) {
            process_log::error(std::string(what) + ": " + e.what());
        } catch (...) {
            process_log::error(std::string(what) + ": unknown exception");
        }
        finished->store(true);
    });
    workers_.push_back(Worker{std::move(thread), std::move(finished)});
}

void BotGUI::report_failure(const char* where, const char* what) noexcept {
    try {
        std::string message = std::string(where) + ": " + what;
        process_log::error(message);
        log_summary("⚠️ " + message);
    } catch (...) {
        // Nothing is left to report with.
    }
}

}  // namespace zemrak::gui
