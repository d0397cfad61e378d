// SPDX-License-Identifier: GPL-3.0-or-later
// Run control in the window: the start's refusals and confirmation, whole
// runs against the in-process exchange simulator, pause and stop, the end.
#include "run_window.hpp"

#include "config/bot_config.hpp"
#include "core/engine/run_to_end.hpp"
#include "core/history/trade_history.hpp"
#include "core/session/run_request.hpp"
#include "core/session/setting_numbers.hpp"
#include "core/session/stop_request_file.hpp"
#include "core/session/token_lock.hpp"
#include "gui/clock.hpp"
#include "gui/info_formats.hpp"
#include "gui/run_controller.hpp"
#include "gui/run_notifier.hpp"
#include "gui/run_routine.hpp"
#include "gui/window_texts.hpp"
#include "helpers/engine_run.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <fstream>
#include <set>

using namespace zemrak;
using zemrak::gui::DialogAnswer;
using zemrak::gui::ScriptedDialogs;
using zemrak::gui::SoundRecorder;
using zemrak::testing::button_state;
using zemrak::testing::info_value;
using zemrak::testing::part;
using zemrak::testing::SimulatedWindow;
using zemrak::testing::view_lines;
namespace text = zemrak::gui::text;

namespace {

using zemrak::testing::q;

Decimal usdt_free(const Json& state) { return Decimal::parse(state["usdt"]["free"].get<std::string>()); }

// The settings fields a start may write, as text, so that a test sees which changed.
std::map<std::string, std::string> start_fields() {
    return bot_config().read([](const BotSettings& s) {
        return std::map<std::string, std::string>{
            {"TOTAL_CYCLES", std::to_string(s.TOTAL_CYCLES)},
            {"TRADE_AMOUNT_USDT", s.TRADE_AMOUNT_USDT.to_string()},
            {"FIXED_DELAY_SECONDS", std::to_string(s.FIXED_DELAY_SECONDS)},
            {"RANDOM_DELAY_ENABLED", std::to_string(s.RANDOM_DELAY_ENABLED)},
            {"AMOUNT_FLOAT_ENABLED", std::to_string(s.AMOUNT_FLOAT_ENABLED)},
            {"PUBLIC_STREAM_NAME", s.PUBLIC_STREAM_NAME},
        };
    });
}

std::set<std::string> changed_fields(const std::map<std::string, std::string>& before) {
    std::set<std::string> changed;
    for (const auto& [name, value] : start_fields()) {
        if (before.at(name) != value) changed.insert(name);
    }
    return changed;
}

}  // namespace

class RunControlTest : public QObject {
    Q_OBJECT

private slots:
    void refusals() {
        const std::set<std::string> numbers{"TOTAL_CYCLES", "TRADE_AMOUNT_USDT", "FIXED_DELAY_SECONDS",
                                            "RANDOM_DELAY_ENABLED", "AMOUNT_FLOAT_ENABLED"};
        struct Case {
            const char* what;
            std::function<void(SimulatedWindow&)> arrange;
            const char* refusal;
            std::set<std::string> changed;
            bool run_going = false;
        };
        const std::vector<Case> cases{
            {"a run is going", [](SimulatedWindow&) {}, text::kAlreadyRunning, {}, true},
            {"placeholder item",
             [](SimulatedWindow& w) {
                 part<zemrak::gui::TokenComboBox>(w.window(), "token_combo")->setCurrentIndex(0);
             },
             text::kChooseToken,
             {}},
            {"cycles 1.0",
             [](SimulatedWindow& w) { part<QLineEdit>(w.window(), "trade_count_input")->setText("1.0"); },
             kCyclesUnreadableRefusal,
             {}},
            {"empty cycles",
             [](SimulatedWindow& w) { part<QLineEdit>(w.window(), "trade_count_input")->setText(" "); },
             kCyclesUnreadableRefusal,
             {}},
            {"amount abc",
             [](SimulatedWindow& w) { part<QLineEdit>(w.window(), "trade_amount_input")->setText("abc"); },
             kAmountUnreadableRefusal,
             {"TOTAL_CYCLES"}},
            {"delay inf",
             [](SimulatedWindow& w) { part<QLineEdit>(w.window(), "trade_delay_input")->setText("inf"); },
             kDelayUnreadableRefusal,
             {"TOTAL_CYCLES", "TRADE_AMOUNT_USDT"}},
            {"cycles 0", [](SimulatedWindow& w) { part<QLineEdit>(w.window(), "trade_count_input")->setText("0"); },
             kCyclesBelowOneRefusal, numbers},
            {"cycles -3", [](SimulatedWindow& w) { part<QLineEdit>(w.window(), "trade_count_input")->setText("-3"); },
             kCyclesBelowOneRefusal, numbers},
            {"amount 0", [](SimulatedWindow& w) { part<QLineEdit>(w.window(), "trade_amount_input")->setText("0"); },
             kAmountNotPositiveRefusal, numbers},
            {"amount -5", [](SimulatedWindow& w) { part<QLineEdit>(w.window(), "trade_amount_input")->setText("-5"); },
             kAmountNotPositiveRefusal, numbers},
            {"amount shown as 0.00",
             [](SimulatedWindow& w) { part<QLineEdit>(w.window(), "trade_amount_input")->setText("0.00000001"); },
             kAmountBelowCentRefusal, numbers},
            {"amount 1e30",
             [](SimulatedWindow& w) { part<QLineEdit>(w.window(), "trade_amount_input")->setText("1e30"); },
             kAmountTooLargeRefusal, numbers},
            {"delay -1", [](SimulatedWindow& w) { part<QLineEdit>(w.window(), "trade_delay_input")->setText("-1"); },
             kDelayNegativeRefusal, numbers},
            {"delay 100000",
             [](SimulatedWindow& w) { part<QLineEdit>(w.window(), "trade_delay_input")->setText("100000"); },
             kDelayTooLongRefusal, numbers},
            {"loss limit 0", [](SimulatedWindow& w) { part<QLineEdit>(w.window(), "loss_limit_input")->setText("0"); },
             kRunLimitsRefusal, numbers},
            {"loss limit -1",
             [](SimulatedWindow& w) { part<QLineEdit>(w.window(), "loss_limit_input")->setText("-1"); },
             kRunLimitsRefusal, numbers},
            {"target abc",
             [](SimulatedWindow& w) { part<QLineEdit>(w.window(), "target_volume_input")->setText("abc"); },
             kRunLimitsRefusal, numbers},
            // The form's proxy is the run's: one of the wrong shape would go direct.
            {"malformed proxy",
             [](SimulatedWindow& w) {
                 part<QComboBox>(w.window(), "proxy_type_combo")->setCurrentText("HTTP");
                 part<QLineEdit>(w.window(), "proxy_string_input")->setText("1.2.3.4");
             },
             text::kProxyFormatRefusal, numbers},
            {"no headers", [](SimulatedWindow&) { bot_config().set(&BotSettings::REQUEST_HEADERS, HeaderMap()); },
             text::kMissingSession, numbers},
            {"empty symbol", [](SimulatedWindow&) { bot_config().set(&BotSettings::SYMBOL, std::string()); },
             text::kSymbolEmpty, numbers},
            {"amount beyond any decimal figure",
             [](SimulatedWindow& w) { part<QLineEdit>(w.window(), "trade_amount_input")->setText("9e999999"); },
             kAmountTooLargeRefusal, numbers},
        };
        for (const Case& c : cases) {
            SimulatedWindow w;
            w.prepare_run("7", "10");
            // Values no start would write, and ticked boxes, so that every write shows.
            bot_config().update([](BotSettings& s) {
                s.TOTAL_CYCLES = -77;
                s.TRADE_AMOUNT_USDT = -77;
                s.FIXED_DELAY_SECONDS = -77;
                s.RANDOM_DELAY_ENABLED = false;
                s.AMOUNT_FLOAT_ENABLED = false;
                s.PUBLIC_STREAM_NAME = "";
            });
            part<QCheckBox>(w.window(), "random_delay_checkbox")->setChecked(true);
            part<QCheckBox>(w.window(), "amount_float_checkbox")->setChecked(true);
            // As a previous run left the PnL row.
            const QString last_pnl_style = QString::fromStdString(gui::pnl_style(Decimal::parse("1.2345")));
            info_value(w.window(), q(text::kRowPnl))->setText("+1.2345");
            info_value(w.window(), q(text::kRowPnl))->setStyleSheet(last_pnl_style);
            c.arrange(w);
            // Ended before the window is.
            std::unique_ptr<testing::HeldRun> held;
            if (c.run_going) held = std::make_unique<testing::HeldRun>(w.window());
            const auto before = start_fields();
            const bool was_running = w.window().bot_running();
            ScriptedDialogs dialogs;
            // During a run the start button is disabled; the handler still refuses.
            if (c.run_going) {
                QVERIFY(!part<QPushButton>(w.window(), "btn_start")->isEnabled());
                w.window().handle_start();
            } else {
                part<QPushButton>(w.window(), "btn_start")->click();
            }

            QVERIFY2(dialogs.records().size() == 1, c.what);
            const auto& box = dialogs.records()[0];
            QCOMPARE(box.title, q(text::kNoticeTitle));
            QCOMPARE(box.text, q(c.refusal));
            QCOMPARE(box.buttons.size(), 1);
            QVERIFY2(changed_fields(before) == c.changed, c.what);
            QCOMPARE(w.window().bot_running(), was_running);
            // No run started: the controller never had a start time.
            QVERIFY2(held || !testing::run_controller_of(w.window())->start_time(), c.what);
            // The last run's PnL stays as it was: nothing runs.
            QLabel* pnl = info_value(w.window(), q(text::kRowPnl));
            QCOMPARE(pnl->text(), QString("+1.2345"));
            QCOMPARE(pnl->styleSheet(), last_pnl_style);
        }
    }

    // "zemrak-cli stop" for the token the window runs stops it as the stop
    // button does, and the request is taken away.
    void a_stop_request_from_another_console() {
        testing::WindowTestHome home;
        gui::BotGUI window;
        bot_config().set(&BotSettings::BASE_ASSET, std::string("ALPHA_101"));
        testing::HeldRun held(window);
        gui::RunController* controller = testing::run_controller_of(window);
        QCOMPARE(controller->state(), gui::RunState::Running);
        QCOMPARE(request_run_stop(home.path(), "ALPHA_101"), std::string());
        QVERIFY(QTest::qWaitFor([&] { return controller->state() == gui::RunState::Stopping; }, 30000));
        QVERIFY(!std::filesystem::exists(home.path() / "run_ALPHA_101.stop"));
        QVERIFY(held.release());
    }

    void confirmation_text_and_escape() {
        SimulatedWindow w;
        bot_config().set(&BotSettings::TOTP_SECRET, std::string());  // a warning line says so
        w.prepare_run(QString::fromUtf8("１０"), "12.5");            // full-width digits read as 10
        part<zemrak::gui::TokenComboBox>(w.window(), "token_combo")
            ->setCurrentIndex(3);  // Lowland (LOWL), base asset alpha_303
        QImage shot;
        ScriptedDialogs dialogs;
        dialogs.set_inspector([&](QDialog& dialog) {
            auto* box = qobject_cast<QMessageBox*>(&dialog);
            QVERIFY(box);
            QCOMPARE(box->textFormat(), Qt::RichText);
            QCOMPARE(box->escapeButton(), box->buttons().at(1));
            shot = dialog.grab().toImage();
        });
        dialogs.setNextAnswer(DialogAnswer::escape());
        part<QPushButton>(w.window(), "btn_start")->click();

        const std::string pad(8, ' ');
        const std::string expected =
            "\n" + std::string(11, ' ') + text::kConfirmHeading + "\n\n" + pad +
            check_text::fill(text::kConfirmToken, "token", "LOWL") + "\n" + pad +
            check_text::fill(text::kConfirmCycles, "cycles", "10") + "\n" + pad +
            check_text::fill(text::kConfirmAmount, "amount", "12.50") + "\n" + pad +
            check_text::fill(text::kConfirmAmountFloat, "state", text::kOff) + "\n" + pad +
            check_text::fill(check_text::fill(text::kConfirmDelay, "delay", "0.00"), "random", text::kOff) + "\n" +
            pad + check_text::fill(text::kConfirmProxy, "proxy", "不使用（直连）") + "\n" + pad + text::kConfirmNoKey +
            "\n\n" + pad + std::string(32, '-') + "\n\n" + pad +
            check_text::fill(text::kConfirmTotal, "total", "125.00") + "\n" + pad +
            check_text::fill(text::kConfirmFourfold, "fourfold", "500.00") + "\n" + pad +
            check_text::fill(text::kConfirmSuggested, "suggested", "18.75") + "\n\n" + pad + text::kConfirmFooter +
            "\n" + pad;
        QCOMPARE(dialogs.records().size(), std::size_t(1));
        const auto& box = dialogs.records()[0];
        QCOMPARE(box.title, q(text::kConfirmTitle));
        QCOMPARE(box.icon, QMessageBox::Information);
        // The source keeps the confirmation's words; the box shows them
        // rendered: no Markdown marks, no code block, labels in bold.
        RunRequest request;
        request.cycles = 10;
        request.amount = Decimal::parse("12.5");
        request.random_delay = false;
        request.amount_float = false;
        QCOMPARE(gui::confirmation_text(gui::ConfirmationFacts{"LOWL", request, "不使用（直连）", false}), expected);
        QCOMPARE(box.text.toStdString(), gui::confirmation_rich_text(expected));
        QTextDocument shown;
        shown.setHtml(box.text);
        const QString plain = shown.toPlainText();
        QVERIFY(!plain.contains('*'));
        QString unmarked = QString::fromStdString(expected).remove(QStringLiteral("**"));
        QStringList expected_lines = unmarked.split('\n');
        for (QString& line : expected_lines) line = line.trimmed();
        QStringList shown_lines = plain.split(QChar::LineSeparator).join('\n').split('\n');
        for (QString& line : shown_lines) line = line.trimmed();
        QCOMPARE(shown_lines, expected_lines);
        for (const char* label :
             {"交易代币", "交易次数", "单笔金额", "浮动5%", "轮次间隔", "代理", "预计总量", "预计四倍", "建议资金"}) {
            QTextCursor at = shown.find(QString::fromUtf8(label));
            QVERIFY2(!at.isNull(), label);
            QVERIFY2(at.charFormat().fontWeight() >= QFont::Bold, label);
        }
        QTextCursor figure = shown.find(QStringLiteral("125.00"));
        QVERIFY(!figure.isNull());
        QVERIFY(figure.charFormat().fontWeight() < QFont::Bold);
        QCOMPARE(box.buttons, (QStringList{q(text::kConfirmYes), q(text::kConfirmNo)}));

        // Escape starts nothing; what the start read and derived stays.
        QVERIFY(!w.window().bot_running());
        QVERIFY(!testing::run_controller_of(w.window())->start_time());
        QVERIFY(!view_lines(w.window()).contains(q(text::kStartingCore)));
        QCOMPARE(w.row(text::kRowPnl), q(text::kPnlPending));
        QCOMPARE(bot_config().get(&BotSettings::TOTAL_CYCLES), 10LL);
        QCOMPARE(bot_config().get(&BotSettings::PUBLIC_STREAM_NAME), std::string("alpha_303usdt@aggTrade"));
        QCOMPARE(bot_config().get(&BotSettings::CANCEL_ID), std::string("alpha_303USDT"));
        QVERIFY(!shot.isNull());
        QVERIFY(zemrak::testing::save_screenshot(shot, "confirm-dialog.png"));
    }

    // The proxy the form shows is the one the run uses, whatever a check or
    // a capture made active before; the confirmation names it (never its
    // password); checking "不使用" makes no proxy active.
    void the_proxy_shown_is_the_proxy_used() {
        struct Case {
            const char* what;
            const char* type_text;
            const char* proxy_text;
            std::pair<std::string, std::string> active_before;
            const char* shown;
            std::pair<std::string, std::string> active_after;
        };
        const Case cases[] = {
            {"typed, never checked",
             "HTTP",
             " 127.0.0.1:9 ",
             {"none", ""},
             "HTTP 127.0.0.1:9",
             {"http", "127.0.0.1:9"}},
            {"set back to none after a check",
             "不使用",
             "127.0.0.1:9",
             {"http", "127.0.0.1:9"},
             "不使用（直连）",
             {"none", "127.0.0.1:9"}},
            {"with credentials",
             "SOCKS5",
             "127.0.0.1:1080:user:secret",
             {"none", ""},
             "SOCKS5 127.0.0.1:1080",
             {"socks5", "127.0.0.1:1080:user:secret"}},
        };
        for (const Case& c : cases) {
            SimulatedWindow w;
            w.prepare_run("1", "10");
            bot_config().update([&](BotSettings& s) {
                s.PROXY_TYPE = c.active_before.first;
                s.PROXY_STRING = c.active_before.second;
            });
            part<QComboBox>(w.window(), "proxy_type_combo")->setCurrentText(QString::fromUtf8(c.type_text));
            part<QLineEdit>(w.window(), "proxy_string_input")->setText(QString::fromUtf8(c.proxy_text));
            ScriptedDialogs dialogs;
            dialogs.setNextAnswer(DialogAnswer::click(q(text::kConfirmYes)));
            part<QPushButton>(w.window(), "btn_start")->click();
            QVERIFY2(dialogs.records().size() == 1, c.what);
            QTextDocument shown;
            shown.setHtml(dialogs.records()[0].text);
            const QString plain = shown.toPlainText();
            QVERIFY2(plain.contains(QString::fromUtf8("🌐 代理:  ") + QString::fromUtf8(c.shown)), qPrintable(plain));
            QVERIFY2(!plain.contains(QStringLiteral("secret")), c.what);
            const auto active =
                bot_config().read([](const BotSettings& s) { return std::pair(s.PROXY_TYPE, s.PROXY_STRING); });
            QVERIFY2(active == c.active_after, c.what);
            w.window().handle_stop();
            QVERIFY2(w.wait_for_end(), c.what);
        }

        // Checking "不使用" makes no proxy the active one.
        SimulatedWindow w;
        bot_config().update([](BotSettings& s) {
            s.PROXY_TYPE = "http";
            s.PROXY_STRING = "127.0.0.1:9";
        });
        part<QComboBox>(w.window(), "proxy_type_combo")->setCurrentText(q(text::kProxyNone));
        part<QPushButton>(w.window(), "btn_test_proxy")->click();
        QCOMPARE(bot_config().get(&BotSettings::PROXY_TYPE), std::string("none"));
    }

    // Limits that are set show under the amount, rendered like the rest.
    void confirmation_with_limits() {
        SimulatedWindow w;
        w.prepare_run("3", "10");
        part<QLineEdit>(w.window(), "loss_limit_input")->setText(" 0.5 ");
        part<QLineEdit>(w.window(), "target_volume_input")->setText("1000");
        ScriptedDialogs dialogs;
        dialogs.setNextAnswer(DialogAnswer::escape());
        part<QPushButton>(w.window(), "btn_start")->click();
        QCOMPARE(dialogs.records().size(), std::size_t(1));
        QTextDocument shown;
        shown.setHtml(dialogs.records()[0].text);
        const QString plain = shown.toPlainText().replace(QChar::LineSeparator, '\n');
        const QString amount = q(check_text::fill(text::kConfirmAmount, "amount", "10.00")).remove("**");
        const QString ticks =
            QString::fromUtf8("🎲 浮动5%:  关闭\n⏱️ 轮次间隔:  0.00 秒（动态随机: 关闭）");
        const QString limit = QString::fromUtf8("🛑 止损额度:  0.5 USDT");
        const QString target = QString::fromUtf8("🎯 目标交易量:  1000 USDT");
        QVERIFY2(plain.contains(amount + '\n' + ticks + '\n' + limit + '\n' + target), qPrintable(plain));
        QVERIFY(shown.find(QString::fromUtf8("止损额度")).charFormat().fontWeight() >= QFont::Bold);
        QCOMPARE(bot_config().get(&BotSettings::LOSS_LIMIT_USDT), std::optional<Decimal>(Decimal::parse("0.5")));
        QCOMPARE(bot_config().get(&BotSettings::TARGET_VOLUME_USDT), std::optional<Decimal>(Decimal(1000)));
    }

    void two_cycles() {
        SimulatedWindow w;
        w.prepare_run("2");
        QVERIFY(w.sounds_ready());
        const Decimal usdt_before = usdt_free(w.sim().state());
        SoundRecorder sounds;
        ScriptedDialogs dialogs;
        dialogs.setNextAnswer(DialogAnswer::click(q(text::kConfirmYes)));
        w.window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window()));
        // A manual clock: the running time the panel shows is chosen, not slept.
        gui::ManualClock clock(std::chrono::system_clock::now());
        gui::set_clock(&clock);
        // Put back on every way out of this test.
        const std::unique_ptr<gui::ManualClock, void (*)(gui::ManualClock*)> uninstall(
            &clock, [](gui::ManualClock*) { gui::set_clock(nullptr); });
        QCOMPARE(w.buttons(), button_state("Idle"));
        QSignalSpy endings(testing::run_controller_of(w.window()), &gui::RunController::run_finished);
        // The operator had scrolled the log up: the run's lines are shown all the same.
        QScrollBar* bar = part<QTextEdit>(w.window(), "log_output")->verticalScrollBar();
        for (int i = 0; i < 200; ++i) w.window().log({{"SUMMARY", "filler"}});
        bar->setValue(0);
        part<QPushButton>(w.window(), "btn_start")->click();
        QCOMPARE(w.buttons(), button_state("Running"));
        QVERIFY(w.window().bot_running());
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        clock.advance(std::chrono::seconds(95));
        w.window().update_info();
        QVERIFY(w.wait_for_end());
        QCOMPARE(w.buttons(), button_state("Idle"));

        const Json state = w.sim().state();
        const Decimal pnl = usdt_free(state) - usdt_before;
        QLabel* pnl_row = info_value(w.window(), q(text::kRowPnl));
        QCOMPARE(w.row(text::kRowCompleted), QString("2/2"));
        // The panel, the history of the run's journal and the exchange: one volume.
        Decimal journaled;
        for (const auto& [day, figures] : read_trade_history(w.home(), "").day_totals) journaled += figures.bought_usdt;
        QCOMPARE(QString::fromStdString(journaled.to_string()),
                 QString::fromStdString(testing::filled_buy_quote(state).to_string()));
        QCOMPARE(w.row(text::kRowVolume).toStdString(), journaled.to_fixed(2));
        QCOMPARE(pnl_row->text().toStdString(), pnl.to_fixed(4, true));
        QCOMPARE(pnl_row->styleSheet().toStdString(),
                 check_text::fill(text::kStyleColor, "color", pnl.is_negative() ? text::kColorRed : text::kColorGreen));
        QCOMPARE(sounds.played(), (QStringList{"gogo", "success"}));

        const QStringList lines = view_lines(w.window());
        QCOMPARE(lines.at(lines.size() - 2), q(text::kTaskEnded));
        // The run's own result follows the PnL, before the last line.
        // One notification carries the whole outcome.
        QCOMPARE(endings.size(), 1);
        const auto ending = endings.at(0).at(0).value<RunEnding>();
        QCOMPARE(ending.outcome.end_state, TradingState::STOPPED_SUCCESS);
        QVERIFY(ending.pnl.has_value());
        QCOMPARE(ending.pnl->to_fixed(4, true), pnl.to_fixed(4, true));
        QCOMPARE(ending.volume.to_fixed(2), w.row(text::kRowVolume).toStdString());
        const auto own = own_result_lines(ending.own_result, ending.volume);
        QCOMPARE(own.size(), std::size_t(2));
        QCOMPARE(ending.own_result_lines, own);
        QCOMPARE(lines.at(lines.size() - 4).toStdString(), own[0]);
        QCOMPARE(lines.at(lines.size() - 3).toStdString(), own[1]);
        QVERIFY(lines.contains(q(kFinalQueryWaitLine)));
        // The journal of the window's run: a header and one line per cycle.
        std::ifstream journal(w.home() / "journal_ALPHA_101.csv");
        int journal_lines = 0;
        for (std::string line; std::getline(journal, line);) ++journal_lines;
        QCOMPARE(journal_lines, 3);

        // What a screen reader reads for each row of the panel.
        const std::vector<std::pair<const char*, QString>> readings{
            {text::kRowToken, "ZETA"},
            {text::kRowCompleted, "2/2"},
            {text::kRowVolume, w.row(text::kRowVolume)},
            {text::kRowPnl, QString::fromStdString(pnl.to_fixed(4, true))},
        };
        for (const auto& [row, value] : readings) {
            QLabel* label = info_value(w.window(), q(row));
            QCOMPARE(label->text(), value);
            QCOMPARE(testing::screen_reader_reading(label), q(row) + ": " + value);
        }
        for (QLabel* label : testing::info_values(w.window())) qInfo() << testing::screen_reader_reading(label);

        // The running time stands after the end: 95 s over 2 cycles.
        w.window().update_info();
        QCOMPARE(w.row(text::kRowAverage).toStdString(), gui::average_text(95, 2));
        QCOMPARE(w.row(text::kRowDuration).toStdString(), gui::format_duration(95));
        QVERIFY(zemrak::testing::save_screenshot(w.window().grab().toImage(), "run-finished.png"));
    }

    // The next window fills in the form of the last run that started.
    void the_started_form_is_remembered() {
        SimulatedWindow w;
        w.sim().control({{"usdt", "1"}});  // the run starts and ends at once
        w.prepare_run("7");
        part<QLineEdit>(w.window(), "loss_limit_input")->setText("4.5");
        ScriptedDialogs dialogs;
        w.start_confirmed(dialogs);
        QVERIFY(w.wait_for_end());
        part<QLineEdit>(w.window(), "trade_count_input")->setText("99");  // typed after the start: not kept
        const char* fields[] = {"trade_count_input", "trade_amount_input", "trade_delay_input", "loss_limit_input",
                                "target_volume_input"};
        bot_config().update([](BotSettings& s) { s.BASE_ASSET.clear(); });  // the next window chooses it
        gui::BotGUI next;
        for (const char* field : fields) {
            const QString expected = QString::fromLatin1(field) == "trade_count_input"
                                         ? QString("7")
                                         : part<QLineEdit>(w.window(), field)->text();
            QCOMPARE(part<QLineEdit>(next, field)->text(), expected);
        }
        QVERIFY(!part<QCheckBox>(next, "random_delay_checkbox")->isChecked());
        QVERIFY(!part<QCheckBox>(next, "amount_float_checkbox")->isChecked());
        QCOMPARE(part<QComboBox>(next, "token_combo")->currentIndex(),
                 part<QComboBox>(w.window(), "token_combo")->currentIndex());
        QCOMPARE(bot_config().get(&BotSettings::BASE_ASSET), std::string("ALPHA_101"));
        // The form goes to the window's own file; config.json is not written by a start.
        QVERIFY(std::filesystem::exists(w.home() / "zemrak_window.ini"));
        QVERIFY(!std::filesystem::exists(w.home() / "config.json"));
    }

    void short_funds() {
        SimulatedWindow w;
        w.sim().control({{"usdt", "1"}});
        w.prepare_run("2");
        QVERIFY(w.sounds_ready());
        // The figures an earlier run left are not this run's.
        info_value(w.window(), q(text::kRowCompleted))->setText("3/3");
        info_value(w.window(), q(text::kRowVolume))->setText("29.38");
        SoundRecorder sounds;
        ScriptedDialogs dialogs;
        w.start_confirmed(dialogs);
        QVERIFY(w.wait_for_end());
        QCOMPARE(w.row(text::kRowCompleted).toStdString(), gui::completed_text(0, 2));
        QCOMPARE(w.row(text::kRowVolume).toStdString(), gui::volume_text(Decimal(0)));
        QCOMPARE(sounds.played(), (QStringList{"gogo", "error"}));
        QLabel* pnl_row = info_value(w.window(), q(text::kRowPnl));
        QCOMPARE(pnl_row->text(), QString("+0.0000"));
        QCOMPARE(pnl_row->styleSheet().toStdString(), check_text::fill(text::kStyleColor, "color", text::kColorGreen));
        // A run that never traded tells why, and no result of its own.
        const QStringList lines = view_lines(w.window());
        QCOMPARE(lines.at(lines.size() - 2), q(text::kRunNotStarted));
        QVERIFY(lines.filter(QString::fromUtf8("⚠️ USDT余额不满足最低启动金额")).size() == 1);
        QVERIFY(lines.filter(QString::fromUtf8("📊 本次运行成交盈亏")).isEmpty());
        QVERIFY(!lines.contains(q(text::kTaskEnded)));
    }

    void failed_final_query() {
        SimulatedWindow w;
        w.prepare_run("1");
        QVERIFY(w.sounds_ready());
        // The wallet starts failing once the run announces its final query
        // (this slot runs on the engine thread, before the wait).
        QObject::connect(
            w.window().emitter(), &gui::SignalEmitter::log_signal, w.window().emitter(),
            [&](const std::vector<LogEntry>& entries) {
                for (const auto& entry : entries) {
                    if (entry.text == kFinalQueryWaitLine) {
                        w.sim().control({{"faults", {{"server_error_share", 1.0}, {"endpoints", {"wallet"}}}}});
                    }
                }
            },
            Qt::DirectConnection);
        SoundRecorder sounds;
        ScriptedDialogs dialogs;
        w.start_confirmed(dialogs);
        QVERIFY(w.wait_for_end());
        QCOMPARE(w.row(text::kRowPnl), QString("-"));
        QCOMPARE(sounds.played(), (QStringList{"gogo", "success"}));
        const QStringList lines = view_lines(w.window());
        QVERIFY(lines.contains(q(text::kFinalBalanceFailed)));
        QCOMPARE(lines.at(lines.size() - 2), q(text::kTaskEnded));
    }

    // The shown state is derived from what the operator asked and what the engine said.
    void run_state_from_the_facts() {
        using gui::RunState;
        using E = TradingState;
        auto facts = [](bool pause_asked, bool stop_asked, bool sweep_started, std::optional<E> engine) {
            gui::RunFacts f;
            f.running = true;
            f.pause_asked = pause_asked;
            f.stop_asked = stop_asked;
            f.sweep_started = sweep_started;
            f.engine_state = engine;
            return f;
        };
        struct Case {
            gui::RunFacts facts;  // pause asked, stop asked, sweep started, the engine's state
            RunState expected;
        };
        const Case cases[] = {
            {gui::RunFacts{}, RunState::Idle},
            {facts(false, false, false, std::nullopt), RunState::Running},
            {facts(false, false, false, E::TRACKING_SELL), RunState::Running},
            // A pause asked for during a sell: the engine pauses at its next buy.
            {facts(true, false, false, E::TRACKING_SELL), RunState::Pausing},
            {facts(true, false, false, E::PAUSED), RunState::Paused},
            // Resumed: running at once, before the engine leaves its pause.
            {facts(false, false, false, E::PAUSED), RunState::Running},
            {facts(true, true, false, E::PAUSED), RunState::Stopping},
            {facts(false, true, true, E::FINAL_CLEANUP), RunState::Sweeping},
            // The engine's own end of the trading (the cycles done) is a sweep too,
            // and the end state after the sweep still is.
            {facts(false, false, true, E::FINAL_CLEANUP), RunState::Sweeping},
            {facts(false, true, true, E::STOPPED_SUCCESS), RunState::Sweeping},
        };
        for (const Case& c : cases) QCOMPARE(gui::derive_run_state(c.facts), c.expected);
    }

    void pause_then_stop() {
        SimulatedWindow w;
        w.prepare_run("50");
        ScriptedDialogs dialogs;
        QSignalSpy states(testing::run_controller_of(w.window()), &gui::RunController::state_changed);
        w.start_confirmed(dialogs);
        QCOMPARE(w.buttons(), button_state("Running"));
        auto* controller = testing::run_controller_of(w.window());
        auto* pause = part<QPushButton>(w.window(), "btn_pause");
        pause->click();
        // The button turns at once; the run is Paused once the engine is.
        QCOMPARE(w.buttons(), button_state("Paused"));
        QVERIFY(w.window().is_paused());
        QCOMPARE(controller->state(), gui::RunState::Pausing);
        QCOMPARE(pause->toolTip(), q(text::kPausingTooltip));
        QVERIFY(testing::save_screenshot(w.window().grab().toImage(), "pausing.png"));
        QVERIFY(QTest::qWaitFor([&] { return controller->state() == gui::RunState::Paused; }, 30000));
        QTRY_VERIFY_WITH_TIMEOUT(view_lines(w.window()).contains("机器人已暂停..."), 30000);
        QCOMPARE(pause->toolTip(), QString());
        QCOMPARE(w.buttons(), button_state("Paused"));
        part<QPushButton>(w.window(), "btn_stop")->click();
        QCOMPARE(w.buttons(), button_state("Stopping from Paused"));
        QVERIFY(w.wait_for_end());
        QCOMPARE(w.buttons(), button_state("Idle"));
        QVERIFY(!w.window().is_paused());
        QVERIFY(view_lines(w.window()).contains(q(text::kTaskEnded)));
        // Once the final sweep began neither a pause nor a stop was offered.
        std::vector<gui::RunState> seen;
        for (const QList<QVariant>& state : states) seen.push_back(state.at(0).value<gui::RunState>());
        QCOMPARE(seen,
                 (std::vector<gui::RunState>{gui::RunState::Running, gui::RunState::Pausing, gui::RunState::Paused,
                                             gui::RunState::Stopping, gui::RunState::Sweeping, gui::RunState::Idle}));
        // A second start waits for the first engine thread and runs anew.
        part<QLineEdit>(w.window(), "trade_count_input")->setText("1");
        w.start_confirmed(dialogs);
        QCOMPARE(w.buttons(), button_state("Running"));
        QVERIFY(w.wait_for_end());
        QCOMPARE(w.row(text::kRowCompleted), QString("1/1"));
    }

    // From the confirmation to the end, what the run was started with holds
    // still and the title names the token; the checks that change nothing
    // the run reads stay usable.
    void the_form_holds_still_during_a_run() {
        SimulatedWindow w;
        w.prepare_run("50");
        ScriptedDialogs dialogs;
        const char* held[] = {"token_combo",           "token_search_input",    "trade_count_input",
                              "trade_amount_input",    "amount_float_checkbox", "trade_delay_input",
                              "random_delay_checkbox", "loss_limit_input",      "target_volume_input",
                              "btn_parse_headers",     "btn_save_secret",       "proxy_type_combo",
                              "proxy_string_input"};
        const char* usable[] = {"debug_checkbox", "btn_history", "secret_input", "btn_test_secret", "btn_test_proxy"};
        auto enabled = [&](const char* name) { return part<QWidget>(w.window(), name)->isEnabled(); };
        w.start_confirmed(dialogs);
        QVERIFY(w.window().bot_running());
        QCOMPARE(w.window().windowTitle(), q(text::kWindowTitle) + QString::fromUtf8(" — ZETA"));
        for (const char* name : held) QVERIFY2(!enabled(name), name);
        for (const char* name : usable) QVERIFY2(enabled(name), name);
        w.window().update_info();
        QCOMPARE(w.row(text::kRowToken), QString("ZETA"));

        part<QPushButton>(w.window(), "btn_stop")->click();
        QVERIFY(w.wait_for_end());
        QCOMPARE(w.window().windowTitle(), q(text::kWindowTitle));
        for (const char* name : held) QVERIFY2(enabled(name), name);
    }

    // Headers loaded but never proven (no listen key): the start offers a new
    // check instead of asking for a paste; No leaves everything as it is.
    void unproven_headers_offer_a_new_check() {
        SimulatedWindow w;
        w.prepare_run("1");
        bot_config().set(&BotSettings::LISTEN_KEY, std::string());
        ScriptedDialogs dialogs;
        dialogs.setNextAnswer(DialogAnswer::escape());
        part<QPushButton>(w.window(), "btn_start")->click();
        QCOMPARE(dialogs.records().size(), std::size_t(1));
        QCOMPARE(dialogs.records()[0].text, q(text::kSessionUncheckedAsk));
        QVERIFY(!w.window().bot_running());
        QVERIFY(!view_lines(w.window()).contains(q(check_text::kNoConfigFile)));
        dialogs.setNextAnswer(DialogAnswer::click(QMessageBox::Yes));
        part<QPushButton>(w.window(), "btn_start")->click();
        QCOMPARE(dialogs.records().size(), std::size_t(2));
        // The start-up checks run again (this home has no config.json).
        QVERIFY(QTest::qWaitFor([&] { return view_lines(w.window()).contains(q(check_text::kNoConfigFile)); }, 10000));
        QVERIFY(!w.window().bot_running());
    }

    // A start with the very proxy whose last check failed asks first; the
    // reason the check gave is in the question.
    void a_start_after_a_failed_proxy_check_asks_first() {
        SimulatedWindow w;
        w.prepare_run("1");
        part<QComboBox>(w.window(), "proxy_type_combo")->setCurrentText(q(text::kProxyHttp));
        part<QLineEdit>(w.window(), "proxy_string_input")->setText("127.0.0.1:1");
        part<QPushButton>(w.window(), "btn_test_proxy")->click();
        QVERIFY(QTest::qWaitFor([&] { return part<QPushButton>(w.window(), "btn_test_proxy")->isEnabled(); }, 60000));
        ScriptedDialogs dialogs;
        dialogs.setNextAnswer(DialogAnswer::escape());
        part<QPushButton>(w.window(), "btn_start")->click();
        QCOMPARE(dialogs.records().size(), std::size_t(1));
        const QString asked = dialogs.records()[0].text;
        const QString prefix = q(check_text::fill(text::kProxyFailedAsk, "reason", ""));
        QVERIFY2(asked.startsWith(prefix.left(prefix.indexOf(QString::fromUtf8("。")))), qPrintable(asked));
        QVERIFY2(asked.size() > prefix.size() && asked.endsWith(QString::fromUtf8("。仍要开始吗？")),
                 qPrintable(asked));
        QVERIFY(!w.window().bot_running());
        // Another proxy (here none) was not the one checked: no question.
        part<QComboBox>(w.window(), "proxy_type_combo")->setCurrentText(q(text::kProxyNone));
        part<QLineEdit>(w.window(), "proxy_string_input")->clear();
        dialogs.setNextAnswer(DialogAnswer::escape());
        part<QPushButton>(w.window(), "btn_start")->click();
        QCOMPARE(dialogs.records().size(), std::size_t(2));
        QCOMPARE(dialogs.records()[1].title, q(text::kConfirmTitle));
    }

    // Another copy trades on the account during the run: the PnL row shows
    // this run's own result, named so, and the wallet's change goes to the log.
    void own_result_when_other_copies_trade() {
        SimulatedWindow w;
        w.prepare_run("1");
        auto other_copy = TokenLock::acquire(w.home(), "ALPHA_202");
        QVERIFY(std::holds_alternative<std::unique_ptr<TokenLock>>(other_copy));
        ScriptedDialogs dialogs;
        w.start_confirmed(dialogs);
        QVERIFY(w.wait_for_end());
        const QStringList lines = view_lines(w.window());
        const QStringList own = lines.filter(QString::fromUtf8("📊 本次运行成交盈亏: "));
        QCOMPARE(own.size(), 1);
        const QString figure = own[0].section(QString::fromUtf8(": "), 1).section(' ', 0, 0);
        // The row is found by its new name; a screen reader reads that name.
        QLabel* row = info_value(w.window(), q(text::kRowOwnResult));
        QCOMPARE(row->text(), figure);
        QCOMPARE(testing::screen_reader_reading(row), q(text::kRowOwnResult) + ": " + figure);
        QCOMPARE(lines.filter(QString::fromUtf8("💰 资金账户变化（含其他副本）: ")).size(), 1);
        QCOMPARE(
            lines.filter(QString::fromUtf8("ℹ️ 运行期间还有其他副本在交易（ALPHA_202）")).size(), 1);
    }

    // A run's end is told on the desktop, titled with the token; unticked,
    // nothing is told, and the tick is remembered for the next window.
    void notifications_at_a_run_end() {
        std::vector<std::pair<QString, QString>> sent;
        struct Recorder {
            explicit Recorder(std::vector<std::pair<QString, QString>>& into) {
                gui::set_notification_sink(
                    [&into](const QString& title, const QString& message) { into.emplace_back(title, message); });
            }
            ~Recorder() { gui::set_notification_sink({}); }
        } recorder(sent);
        SimulatedWindow w;
        w.prepare_run("2");
        auto* tick = part<QCheckBox>(w.window(), "notifications_checkbox");
        QVERIFY(tick->isChecked());
        ScriptedDialogs dialogs;
        w.start_confirmed(dialogs);
        QVERIFY(w.wait_for_end());
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(sent[0].first, q(text::kWindowTitle) + QString::fromUtf8(" — ZETA"));
        QVERIFY2(sent[0].second.startsWith(QString::fromUtf8("✅ 运行结束：完成 2/2 轮，本次运行盈亏 ")),
                 qPrintable(sent[0].second));
        auto* notifier = w.window().findChild<gui::RunNotifier*>("run_notifier");
        QVERIFY(notifier);
        QCOMPARE(notifier->tooltip(), q(text::kWindowTitle));

        tick->setChecked(false);
        part<QLineEdit>(w.window(), "trade_count_input")->setText("1");
        w.start_confirmed(dialogs);
        QVERIFY(w.wait_for_end());
        QCOMPARE(sent.size(), std::size_t(1));
        gui::BotGUI next;
        QVERIFY(!part<QCheckBox>(next, "notifications_checkbox")->isChecked());
    }

    void engine_thread_failure() {
        SimulatedWindow w;
        w.prepare_run("2");
        QVERIFY(w.sounds_ready());
        gui::set_run_routine(
            [](EventLoop&, TradingBot&, EngineListener*) -> RunOutcome { throw std::runtime_error("loop broke"); });
        SoundRecorder sounds;
        ScriptedDialogs dialogs;
        w.start_confirmed(dialogs);
        const bool ended = w.wait_for_end();
        gui::set_run_routine(nullptr);
        QVERIFY(ended);
        // Shown with debug mode closed.
        QVERIFY(!w.window().debug_mode_authorized());
        QVERIFY(view_lines(w.window())
                    .contains(QString::fromStdString(check_text::fill(kEngineFailureLine, "err", "loop broke"))));
        QCOMPARE(sounds.played(), (QStringList{"gogo", "error"}));
        // Nothing was measured: no figure, and a line that says why.
        QCOMPARE(w.row(text::kRowPnl), QString("-"));
        QVERIFY(zemrak::testing::save_screenshot(w.window().grab().toImage(), "failed-run.png"));
        QVERIFY(view_lines(w.window()).contains(q(kPnlNotMeasuredLine)));
    }

    // An amount that buys less than one quantity step at the first price:
    // the run ends before any order, and a box tells the operator what to change.
    void amount_that_cannot_buy() {
        SimulatedWindow w;
        w.sim().control({{"price", {{"ALPHA_101", "25"}}}});  // one step (0.01) costs 0.25 USDT
        w.prepare_run("2", "0.1");
        ScriptedDialogs dialogs;
        w.start_confirmed(dialogs);
        QVERIFY(w.wait_for_end());
        QVERIFY(QTest::qWaitFor([&] { return dialogs.records().size() == 2; }, 10000));
        QCOMPARE(dialogs.records()[1].title, q(text::kNoticeTitle));
        QCOMPARE(dialogs.records()[1].text, q(text::kAmountRefusedByRules));
        QVERIFY(w.sim().state()["orders"].empty());
        QCOMPARE(w.row(text::kRowCompleted), QString("0/2"));
    }

    // Another copy (here a lock held in this process) trades the token on
    // this app folder: the start is refused before its confirmation, naming
    // the token as the window shows it, and the token is free again once
    // that copy ends.
    void second_copy_of_a_token() {
        SimulatedWindow w;
        w.prepare_run("1");
        auto other_copy = TokenLock::acquire(w.home(), "ALPHA_101");
        QVERIFY(std::holds_alternative<std::unique_ptr<TokenLock>>(other_copy));
        ScriptedDialogs dialogs;
        bool screenshot_saved = false;
        dialogs.set_inspector([&](QDialog& dialog) {
            if (dialog.windowTitle() == q(text::kNoticeTitle)) {
                screenshot_saved = zemrak::testing::save_screenshot(dialog.grab().toImage(), "second-copy.png");
            }
        });
        dialogs.setNextAnswer(DialogAnswer::escape());
        part<QPushButton>(w.window(), "btn_start")->click();
        QVERIFY(screenshot_saved);
        dialogs.set_inspector({});
        QCOMPARE(dialogs.records().size(), std::size_t{1});
        const auto& refusal = dialogs.records()[0];
        QCOMPARE(refusal.title, q(text::kNoticeTitle));
        QCOMPARE(
            refusal.text,
            q("⚠️ ZETA (ALPHA_101) 已有另一个副本在运行，同一代币不能同时运行两个副本。"));
        QVERIFY(!w.window().bot_running());
        QVERIFY(!testing::run_controller_of(w.window())->start_time());
        QVERIFY(w.sim().state()["orders"].empty());

        other_copy = TokenLock::HeldElsewhere{};
        dialogs.clear_records();
        w.start_confirmed(dialogs);
        QVERIFY(w.window().bot_running());
        QVERIFY(w.wait_for_end());
        QCOMPARE(w.row(text::kRowCompleted), QString("1/1"));
        // The run let go of its token at its end.
        QVERIFY(std::holds_alternative<std::unique_ptr<TokenLock>>(TokenLock::acquire(w.home(), "ALPHA_101")));
    }
};

QTEST_MAIN(RunControlTest)
#include "run_control_test.moc"
