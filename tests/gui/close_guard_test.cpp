// SPDX-License-Identifier: GPL-3.0-or-later
// Closing the window: at once when no run is going; during a run, a question
// with "stop and quit", "quit at once" and "cancel" (the default and Escape).
#include "run_window.hpp"

#include "config/bot_config.hpp"
#include "gui/window_texts.hpp"

#include <QPushButton>
#include <QSettings>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <QTest>

using namespace zemrak;
using zemrak::gui::DialogAnswer;
using zemrak::gui::DialogRecord;
using zemrak::gui::ScriptedDialogs;
using zemrak::testing::part;
using zemrak::testing::SimulatedWindow;
using zemrak::testing::view_lines;
namespace text = zemrak::gui::text;

namespace {

using zemrak::testing::q;

}  // namespace

class CloseGuardTest : public QObject {
    Q_OBJECT

private slots:
    void idle_close_is_immediate() {
        SimulatedWindow w;
        w.window().show();
        ScriptedDialogs dialogs;
        QVERIFY(w.window().close());
        QVERIFY(!w.window().isVisible());
        QVERIFY(dialogs.records().empty());
    }

    // The window's memory is written owner-only and never through a link
    // planted at its name: the link's target keeps its text.
    void the_memory_is_never_written_through_a_link() {
        SimulatedWindow w;
        const std::filesystem::path memory = w.home() / "zemrak_window.ini";
        const std::filesystem::path target = w.home() / "elsewhere.txt";
        std::ofstream(target) << "keep";
        std::filesystem::remove(memory);
        std::filesystem::create_symlink(target, memory);
        w.window().show();
        QVERIFY(w.window().close());
        std::ifstream kept(target);
        std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
        QCOMPARE(text, std::string("keep"));
        QVERIFY(std::filesystem::is_regular_file(std::filesystem::symlink_status(memory)));
        const auto permissions = std::filesystem::status(memory).permissions();
        QCOMPARE(permissions & std::filesystem::perms::all,
                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    void close_during_a_run() {
        struct Case {
            const char* what;
            std::optional<DialogAnswer> answer;  // absent: no answer queued, so escaped
            bool closes_at_once;
            bool still_running_after_close;
            bool closes_after_run;  // the run ends through its final sweep, then the window closes
        };
        const std::vector<Case> cases{
            {"cancel", DialogAnswer::click(q(text::kCloseGuardCancel)), false, true, false},
            {"escape", std::nullopt, false, true, false},
            {"quit at once", DialogAnswer::click(q(text::kCloseGuardQuit)), true, true, false},
            {"stop and quit", DialogAnswer::click(q(text::kCloseGuardStop)), false, true, true},
        };
        for (const Case& c : cases) {
            SimulatedWindow w;
            w.prepare_run("50");
            w.window().show();
            ScriptedDialogs dialogs;
            w.start_confirmed(dialogs);
            QVERIFY2(w.window().bot_running(), c.what);
            dialogs.clear_records();
            if (c.answer) dialogs.setNextAnswer(*c.answer);

            const bool closed = w.window().close();
            QCOMPARE(closed, c.closes_at_once);
            QCOMPARE(w.window().isVisible(), !c.closes_at_once);
            QCOMPARE(w.window().bot_running(), c.still_running_after_close);
            QCOMPARE(dialogs.records().size(), std::size_t{1});
            const DialogRecord& record = dialogs.records().front();
            QCOMPARE(record.kind, DialogRecord::Kind::Message);
            QCOMPARE(record.title, q(text::kNoticeTitle));
            QCOMPARE(record.text, q(text::kCloseGuardText));
            QStringList buttons = record.buttons;
            buttons.sort();
            QStringList expected{q(text::kCloseGuardStop), q(text::kCloseGuardQuit), q(text::kCloseGuardCancel)};
            expected.sort();
            QCOMPARE(buttons, expected);
            QCOMPARE(record.answered, c.answer.has_value());

            if (c.closes_after_run) {
                QCOMPARE(part<QPushButton>(w.window(), "btn_stop")->text(), q(text::kStoppingButton));
                QVERIFY2(w.wait_for_end(), c.what);
                QVERIFY2(QTest::qWaitFor([&] { return !w.window().isVisible(); }, 10000), c.what);
                QVERIFY(view_lines(w.window()).contains(q(text::kTaskEnded)));
                QCOMPARE(dialogs.records().size(), std::size_t{1});
            } else if (!c.closes_at_once) {
                // Kept running and open: a later stop ends the run without closing the window.
                part<QPushButton>(w.window(), "btn_stop")->click();
                QVERIFY2(w.wait_for_end(), c.what);
                QTest::qWait(0);
                QVERIFY2(w.window().isVisible(), c.what);
            }
        }
    }

    // The desktop session ends during a run: no question (nobody may be
    // there to answer), the run stops through its final sweep, then the
    // window closes; a second request changes nothing. With no run going
    // the session need not wait.
    void the_session_ends_during_a_run() {
        SimulatedWindow w;
        QVERIFY(!w.window().end_of_session());
        w.prepare_run("50");
        w.window().show();
        ScriptedDialogs dialogs;
        w.start_confirmed(dialogs);
        dialogs.clear_records();
        QVERIFY(w.window().end_of_session());
        QVERIFY(w.window().end_of_session());
        QVERIFY(dialogs.records().empty());
        QCOMPARE(view_lines(w.window()).count(q(text::kSessionEndStop)), 1);
        QVERIFY(w.wait_for_end());
        QVERIFY(QTest::qWaitFor([&] { return !w.window().isVisible(); }, 10000));
        QVERIFY(view_lines(w.window()).contains(q(text::kTaskEnded)));
    }

    // A proxy an earlier capture or check left active, of whatever shape, is
    // not the run's: the run takes the form's ("不使用" here), so nothing
    // goes through a proxy the operator no longer sees.
    void a_stored_proxy_gives_way_to_the_form() {
        struct Case {
            const char* type;
            const char* proxy;
        };
        const QString warning = QString::fromUtf8("⚠️ 代理格式不正确，本次连接不使用代理。");
        for (const Case& c : std::vector<Case>{{"http", "a:b:c"}, {"socks5", "h"}, {"http", "127.0.0.1:9"}}) {
            SimulatedWindow w;
            w.prepare_run("1");
            bot_config().update([&](BotSettings& s) {
                s.PROXY_TYPE = c.type;
                s.PROXY_STRING = c.proxy;
            });
            ScriptedDialogs dialogs;
            w.start_confirmed(dialogs);
            QVERIFY(w.wait_for_end());
            QVERIFY(!view_lines(w.window()).contains(warning));
            QCOMPARE(bot_config().get(&BotSettings::PROXY_TYPE), std::string("none"));
            QVERIFY(view_lines(w.window()).contains(QString::fromUtf8("✅ 已完成所有任务并成功停止。")));
            bot_config().update([](BotSettings& s) {
                s.PROXY_TYPE = "none";
                s.PROXY_STRING.clear();
            });
        }
    }

    void cancel_is_default_and_escape() {
        SimulatedWindow w;
        w.prepare_run("50");
        w.window().show();
        ScriptedDialogs dialogs;
        w.start_confirmed(dialogs);
        QString default_text;
        QString escape_text;
        bool screenshot_saved = false;
        dialogs.set_inspector([&](QDialog& dialog) {
            auto* box = qobject_cast<QMessageBox*>(&dialog);
            QVERIFY(box);
            if (box->defaultButton()) default_text = box->defaultButton()->text();
            if (box->escapeButton()) escape_text = box->escapeButton()->text();
            screenshot_saved = testing::save_screenshot(dialog.grab().toImage(), "close-guard.png");
        });
        QVERIFY(!w.window().close());
        QCOMPARE(default_text, q(text::kCloseGuardCancel));
        QCOMPARE(escape_text, q(text::kCloseGuardCancel));
        QVERIFY(screenshot_saved);
        dialogs.set_inspector(nullptr);
        part<QPushButton>(w.window(), "btn_stop")->click();
        QVERIFY(w.wait_for_end());
    }
};

QTEST_MAIN(CloseGuardTest)
#include "close_guard_test.moc"
