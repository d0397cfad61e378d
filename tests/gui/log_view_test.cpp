// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui_test_support.hpp"

#include "gui/clock.hpp"
#include "gui/emoji_runs.hpp"
#include "gui/scripted_dialogs.hpp"

#include <QCheckBox>
#include <QDesktopServices>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>

#include <filesystem>
#include <thread>

using zemrak::LogEntry;
using zemrak::gui::BotGUI;
using zemrak::gui::DialogAnswer;
using zemrak::gui::ScriptedDialogs;
using zemrak::testing::part;
using zemrak::testing::view_lines;
using Entries = std::vector<LogEntry>;

namespace {

// Takes the file URLs the window asks the system to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Keeps each URL in call order, repeats included, so comparing with a one-element list also
    // proves that the folder was opened exactly once.
    QList<QUrl> urls;
public slots:
    // QDesktopServices::setUrlHandler finds this method by its name "open", so it has to stay a
    // slot taking one QUrl.
    void open(const QUrl& url) { urls << url; }
};

const QString kFirstLine = QString::fromUtf8("▶️ 程序启动，正在尝试同步系统时间...");

// The password has to equal the one typed in open_debug_mode, or opening debug mode fails there.
zemrak::DeploymentSettings with_password() {
    zemrak::DeploymentSettings settings;
    settings.debug_password = "letmein";
    return settings;
}

// The lines `log` added after construction, without the final empty block.
QStringList added_lines(const BotGUI& window, int before) {
    // The view ends with an empty block after the last line break. Callers pass `before` as the
    // line count without that block: with 3 lines shown, view_lines gives 4, `before` is 3, and
    // mid(3) starts at the first new line.
    QStringList lines = view_lines(window);
    lines.removeLast();
    return lines.mid(before);
}

// The answer is queued before the click because the click itself brings up the password prompt. A
// failing QVERIFY returns from this helper only, not from the test that called it.
void open_debug_mode(BotGUI& window) {
    ScriptedDialogs dialogs;
    dialogs.setNextAnswer(DialogAnswer::input("letmein"));
    part<QCheckBox>(window, "debug_checkbox")->click();
    QVERIFY(window.debug_mode_authorized());
}

}  // namespace

class LogViewTest : public QObject {
    Q_OBJECT

private slots:
    void filter_by_level_data() {
        QTest::addColumn<bool>("debug_open");
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<QStringList>("expected");
        const Entries mixed = {{"INFO", "a"},    {"SUMMARY", "b"}, {"ERROR", "c"},
                               {"SUMMARY", "d"}, {"DEBUG", "e"},   {"WARNING", "f"}};
        QTest::newRow("closed: SUMMARY only") << false << mixed << QStringList{"b", "d"};
        // "{t}": the time the line was shown, HH:MM:SS.
        QTest::newRow("open: every level, no level shown, debug lines timed")
            << true << mixed << QStringList{"{t}a", "b", "{t}c", "d", "{t}e", "{t}f"};
        QTest::newRow("closed: level compared exactly")
            << false << Entries{{"summary", "x"}, {"SUMMARY ", "y"}} << QStringList{};
        QTest::newRow("empty text is an empty line")
            << false << Entries{{"SUMMARY", ""}, {"SUMMARY", "z"}} << QStringList{"", "z"};
        QTest::newRow("line breaks make one line each")
            << false << Entries{{"SUMMARY", "one\ntwo"}} << QStringList{"one", "two"};
        QTest::newRow("markup stays text")
            << false << Entries{{"SUMMARY", "<b>bold</b> &amp; <br>"}} << QStringList{"<b>bold</b> &amp; <br>"};
    }

    void filter_by_level() {
        QFETCH(bool, debug_open);
        QFETCH(Entries, entries);
        QFETCH(QStringList, expected);
        zemrak::testing::WindowTestHome home(with_password());
        BotGUI window;
        if (debug_open) open_debug_mode(window);
        // Counted after debug mode is opened, so lines which that step adds to the view are not
        // taken for logged entries.
        const int before = view_lines(window).size() - 1;
        // A clock that stands still gives the logged lines and the `time` computed below the same
        // second; with a running clock the second could change between the two.
        zemrak::gui::ManualClock clock(std::chrono::system_clock::now());
        zemrak::gui::set_clock(&clock);
        window.log(entries);
        const QString time = zemrak::gui::local_now().toString("HH:mm:ss ");
        // The clock is a local object behind a global pointer, so it is taken out before the first
        // check, which may return early and leave the pointer dangling.
        zemrak::gui::set_clock(nullptr);
        QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d $").match(time).hasMatch());
        // At 14:03:07 the expected "{t}a" becomes "14:03:07 a"; SUMMARY lines carry no placeholder
        // and stay as they are.
        expected.replaceInStrings("{t}", time);
        QCOMPARE(added_lines(window, before), expected);
        QVERIFY(part<QTextEdit>(window, "log_output")->toHtml().count("<b>") == 0);
    }

    // Closing debug mode changes what later lines show, not what is there.
    void closing_debug_mode_keeps_shown_lines() {
        zemrak::testing::WindowTestHome home(with_password());
        BotGUI window;
        open_debug_mode(window);
        window.log({{"INFO", "seen while open"}});
        part<QCheckBox>(window, "debug_checkbox")->click();  // untick
        QVERIFY(!window.debug_mode_authorized());
        window.log({{"INFO", "hidden"}, {"SUMMARY", "shown"}});
        // The INFO line was shown in debug mode and so starts with its time, which has to go
        // before the exact comparison.
        QStringList lines = zemrak::testing::without_times(view_lines(window));
        QVERIFY(lines.contains("seen while open"));
        QVERIFY(!lines.contains("hidden"));
        QCOMPARE(lines.at(lines.size() - 2), QString("shown"));
    }

    void keeps_at_most_1000_blocks() {
        zemrak::testing::WindowTestHome home;
        BotGUI window;
        for (int i = 1; i <= 1200; ++i) window.log({{"SUMMARY", "line " + std::to_string(i)}});
        QTextDocument* document = part<QTextEdit>(window, "log_output")->document();
        QCOMPARE(document->blockCount(), 1000);
        // 999 entry lines and the empty block after the last line break.
        QCOMPARE(document->firstBlock().text(), QString("line 202"));
        QCOMPARE(document->findBlockByNumber(998).text(), QString("line 1200"));
        QCOMPARE(document->lastBlock().text(), QString());
        // One more line drops exactly the oldest one.
        window.log({{"SUMMARY", "line 1201"}});
        QCOMPARE(document->blockCount(), 1000);
        QCOMPARE(document->firstBlock().text(), QString("line 203"));
    }

    void follows_only_at_the_end() {
        zemrak::testing::WindowTestHome home;
        BotGUI window;
        window.show();
        // The scroll range depends on the laid-out size of the view, so the window has to be on
        // screen before the bar is read.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QScrollBar* bar = part<QTextEdit>(window, "log_output")->verticalScrollBar();
        for (int i = 0; i < 200; ++i) window.log({{"SUMMARY", "filler " + std::to_string(i)}});
        // With a range of 0 the value would equal the maximum whether or not the view followed.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());  // at the end: followed

        bar->setValue(bar->maximum() / 3);  // the operator scrolled up
        const int held = bar->value();
        const int old_maximum = bar->maximum();
        window.log({{"SUMMARY", "more"}, {"SUMMARY", "and more"}});
        // The range has to grow, otherwise the unchanged value below would not show that the view
        // stayed put while lines were added.
        QVERIFY(bar->maximum() > old_maximum);
        QCOMPARE(bar->value(), held);

        bar->setValue(bar->maximum());  // back at the end: followed again
        window.log({{"SUMMARY", "latest"}});
        QCOMPARE(bar->value(), bar->maximum());
    }

    // Entries sent from another thread before the event loop runs arrive
    // queued, in order, after the lines appended during construction.
    void entries_from_another_thread() {
        zemrak::testing::WindowTestHome home;
        BotGUI window;
        std::thread worker([&] {
            window.emitter()->log_entries({{"SUMMARY", "worker 1"}});
            window.emitter()->log_entries({{"INFO", "worker hidden"}, {"SUMMARY", "worker 2"}});
        });
        worker.join();
        const QStringList at_construction = view_lines(window);
        QCOMPARE(at_construction.first(), kFirstLine);
        QVERIFY(!at_construction.contains("worker 1"));  // not delivered outside the loop
        window.log({{"SUMMARY", "direct"}});
        QCoreApplication::processEvents();
        QStringList lines = view_lines(window);
        lines.removeLast();
        QCOMPARE(lines.mid(at_construction.size() - 1), (QStringList{"direct", "worker 1", "worker 2"}));
    }

    // Every notification that crosses threads arrives with its payload.
    void notifications_cross_threads_intact() {
        zemrak::testing::WindowTestHome home;
        BotGUI window;
        QSignalSpy proxy_ui(window.emitter(), &zemrak::gui::SignalEmitter::update_proxy_ui_signal);
        QSignalSpy sounds(window.emitter(), &zemrak::gui::SignalEmitter::play_sound_signal);
        zemrak::gui::CycleSummary received;
        zemrak::Decimal pnl;
        QObject receiver;  // on this thread, so the calls are queued to it
        connect(window.emitter(), &zemrak::gui::SignalEmitter::cycle_summary_signal, &receiver,
                [&](const zemrak::gui::CycleSummary& s) { received = s; });
        connect(window.emitter(), &zemrak::gui::SignalEmitter::bot_finished_signal, &receiver,
                [&](const zemrak::Decimal& d) { pnl = d; });
        std::thread engine([&] {
            window.emitter()->cycle_summary(3, 10, zemrak::Decimal::parse("30.125"), zemrak::Decimal(0));
            emit window.emitter()->bot_finished_signal(zemrak::Decimal::parse("-0.0042"));
            emit window.emitter()->update_proxy_ui_signal("socks5", "127.0.0.1:1080");
            emit window.emitter()->play_sound_signal("success");
        });
        engine.join();
        QCOMPARE(received.completed_cycles, 0LL);  // queued, not yet delivered
        QCoreApplication::processEvents();
        QCOMPARE(received.completed_cycles, 3LL);
        QCOMPARE(received.total_cycles, 10LL);
        QCOMPARE(QString::fromStdString(received.total_trade_volume.to_string()), QString("30.125"));
        QCOMPARE(QString::fromStdString(pnl.to_string()), QString("-0.0042"));
        QCOMPARE(proxy_ui.count(), 1);
        QCOMPARE(proxy_ui.at(0).at(1).toString(), QString("127.0.0.1:1080"));
        QCOMPARE(sounds.at(0).at(0).toString(), QString("success"));
    }

    // Emoji are drawn in a colour emoji font; the text stays as it was.
    void emoji_runs_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("runs");  // "E:" marks an emoji run
        QTest::newRow("styled symbol first")
            << QString::fromUtf8("\u25B6\uFE0F 程序启动") << QStringList{"E:\u25B6\uFE0F", " 程序启动"};
        QTest::newRow("symbol without style mark stays text")
            << QString::fromUtf8("a \u25B6 b") << QStringList{"a \u25B6 b"};
        QTest::newRow("pictograph without mark")
            << QString::fromUtf8("\U0001F539 选择代币: ABC") << QStringList{"E:\U0001F539", " 选择代币: ABC"};
        QTest::newRow("two emoji in a row are one run")
            << QString::fromUtf8("\u26A0\uFE0F\U0001F4CA x") << QStringList{"E:\u26A0\uFE0F\U0001F4CA", " x"};
        QTest::newRow("joined sequence and skin tone")
            << QString::fromUtf8("x\U0001F469\U0001F3FD\u200D\U0001F4BBy")
            << QStringList{"x", "E:\U0001F469\U0001F3FD\u200D\U0001F4BB", "y"};
        QTest::newRow("keycap") << QString::fromUtf8("1\uFE0F\u20E3!") << QStringList{"E:1\uFE0F\u20E3", "!"};
        QTest::newRow("no emoji") << QString("plain") << QStringList{"plain"};
        QTest::newRow("empty") << QString() << QStringList{};
    }

    void emoji_runs() {
        QFETCH(QString, text);
        QFETCH(QStringList, runs);
        QStringList got;
        QString joined;
        for (const auto& run : zemrak::gui::emoji_runs(text)) {
            got << (run.emoji ? "E:" : "") + run.text;
            joined += run.text;
        }
        // The first comparison checks where the runs are cut, the second that the pieces put
        // together give back the whole text.
        QCOMPARE(got, runs);
        QCOMPARE(joined, text);
    }

    void emoji_in_the_view_keep_their_text() {
        zemrak::testing::WindowTestHome home;
        BotGUI window;
        const std::string line = "\u26A0\uFE0F \u4E0B\u8F7D \U0001F539 end";
        window.log({{"SUMMARY", line}});
        QStringList lines = view_lines(window);
        // The last block is empty, so the logged line is the one before it.
        QCOMPARE(lines.at(lines.size() - 2), QString::fromStdString(line));
    }

    // The proxy check's end enables its button again.
    void proxy_check_end_enables_its_button() {
        zemrak::testing::WindowTestHome home;
        BotGUI window;
        part<QPushButton>(window, "btn_test_proxy")->setEnabled(false);
        std::thread worker([&] { emit window.emitter()->proxy_test_finished_signal(); });
        worker.join();
        QCoreApplication::processEvents();
        QVERIFY(part<QPushButton>(window, "btn_test_proxy")->isEnabled());
    }

    // The day files outlive the view: the button opens their folder (made
    // owner-only when the first record has not made it yet).
    void opens_the_log_folder() {
        zemrak::testing::WindowTestHome home;
        BotGUI window;
        UrlRecorder recorder;
        // Handlers are set for the whole process. This one keeps the click from reaching the
        // system's file manager, and it is removed before any check can return while `recorder` is
        // still registered.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        part<QPushButton>(window, "open_log_folder_button")->click();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        // Made absolute because the home path may be relative, while the recorded URL holds a full
        // path.
        const std::filesystem::path logs = std::filesystem::absolute(home.path()) / "logs";
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(logs.string()))});
        QVERIFY(std::filesystem::is_directory(logs));
        // The mask leaves the permission bits for owner, group and others; equality with owner_all
        // means the latter two have none.
        QCOMPARE(std::filesystem::status(logs).permissions() & std::filesystem::perms::all,
                 std::filesystem::perms::owner_all);
        QCOMPARE(part<QPushButton>(window, "open_log_folder_button")->text(), QString::fromUtf8("打开日志文件夹"));
    }
};

// Supplies main() with the application object the widgets need. The .moc include after it is
// required because classes with Q_OBJECT are defined in this .cpp.
QTEST_MAIN(LogViewTest)
#include "log_view_test.moc"
