// SPDX-License-Identifier: GPL-3.0-or-later
// The statistics panel (its texts as pure functions, the tick under a
// manual clock) and the sound cues (loading, the recording seam, a missing file).
#include "gui_test_support.hpp"

#include "config/bot_config.hpp"
#include "gui/clock.hpp"
#include "gui/info_formats.hpp"
#include "gui/scripted_dialogs.hpp"
#include "gui/sound_cues.hpp"
#include "gui/window_texts.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QSoundEffect>
#include <QTest>

#include <cstdlib>

using namespace zemrak;
using zemrak::gui::BotGUI;
using zemrak::testing::info_value;
using zemrak::testing::part;
using zemrak::testing::view_lines;
namespace text = zemrak::gui::text;

namespace {

using zemrak::testing::q;
// Checks the statistics panel and the sound cues. Expected texts are filled from the named
// templates with figures written out by hand, so the tests depend on the numbers and not on the
// wording around them. Two table tests compare the formatting functions with worked values, and a
// third takes a window through a held run, moving a manual clock and calling update_info() before
// it reads the rows again. The sound tests set the resource directory before they build the
// window, wait for the effects to load or fail, and then look at what the recorder and the log
// received.
QString seconds(long long n) { return q(check_text::fill(text::kSecondsPart, "seconds", std::to_string(n))); }
QString minutes(long long n) { return q(check_text::fill(text::kMinutesPart, "minutes", std::to_string(n))); }
QString hours(long long n) { return q(check_text::fill(text::kHoursPart, "hours", std::to_string(n))); }
// Takes the figure as text, so the expected digits are not worked out by the arithmetic under
// test.
QString average(const char* figure) { return q(check_text::fill(text::kAverageTemplate, "average", figure)); }

QString row(const BotGUI& window, const char* name) { return info_value(window, q(name))->text(); }

}  // namespace

class StatsSoundTest : public QObject {
    Q_OBJECT

private slots:
    void format_duration_data() {
        QTest::addColumn<double>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << 0.0 << seconds(0);
        QTest::newRow("fraction dropped") << 59.9 << seconds(59);
        // Parts that are zero are left out: 60 gives the minute alone, without \"0 seconds\". Only
        // a duration with no part at all shows the seconds as 0.
        QTest::newRow("one minute") << 60.0 << minutes(1);
        QTest::newRow("one hour") << 3600.0 << hours(1);
        QTest::newRow("hour and seconds") << 3605.0 << hours(1) + " " + seconds(5);
        QTest::newRow("all three") << 3661.0 << hours(1) + " " + minutes(1) + " " + seconds(1);
        // 90061 = 25 * 3600 + 60 + 1: the hours run past 24 instead of turning into days.
        QTest::newRow("no days") << 90061.0 << hours(25) + " " + minutes(1) + " " + seconds(1);
        QTest::newRow("clock set back") << -42.5 << seconds(0);
    }
    void format_duration() {
        QFETCH(double, input);
        QFETCH(QString, expected);
        QCOMPARE(q(gui::format_duration(input)), expected);
    }

    void row_formats_data() {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        QTest::newRow("completed") << q(gui::completed_text(3, 10)) << QString("3/10");
        // 12.345 lies midway between 12.34 and 12.35; the tie goes to the even last digit, 4.
        QTest::newRow("volume, half even") << q(gui::volume_text(Decimal::parse("12.345"))) << QString("12.34");
        // Four times the unrounded volume: 12.345 * 4 = 49.38. From the rounded 12.34 it would be
        // 49.36.
        QTest::newRow("alpha four") << q(gui::alpha_four_text(Decimal::parse("12.345")))
                                    << "49.38" + q(text::kRowVolumeAlphaSuffix);
        QTest::newRow("average") << q(gui::average_text(125, 4)) << average("31.25");
        // With no cycle done there is nothing to divide by, and the average is shown as zero.
        QTest::newRow("average, none done") << q(gui::average_text(125, 0)) << average("0.00");
        QTest::newRow("pnl loss") << q(gui::pnl_text(Decimal::parse("-0.1234"))) << QString("-0.1234");
        QTest::newRow("pnl loss colour") << q(gui::pnl_style(Decimal::parse("-0.1234")))
                                         << q(check_text::fill(text::kStyleColor, "color", text::kColorRed));
        // Zero is treated as a gain: it carries the plus sign and, in the next row, the green
        // colour.
        QTest::newRow("pnl zero") << q(gui::pnl_text(Decimal(0))) << QString("+0.0000");
        QTest::newRow("pnl zero colour") << q(gui::pnl_style(Decimal(0)))
                                         << q(check_text::fill(text::kStyleColor, "color", text::kColorGreen));
        // A tie between 1.0000 and 1.0001, which again goes to the even digit.
        QTest::newRow("pnl rounds half even") << q(gui::pnl_text(Decimal::parse("1.00005"))) << QString("+1.0000");
        QTest::newRow("count of 3/10") << QString::number(gui::completed_count_of("3/10")) << QString("3");
        // The count is read back from the row's text, so the dash of an unfilled row and a part
        // that is no number must both give 0.
        QTest::newRow("count of -") << QString::number(gui::completed_count_of("-")) << QString("0");
        QTest::newRow("count of x/3") << QString::number(gui::completed_count_of("x/3")) << QString("0");
        QTest::newRow("count without slash") << QString::number(gui::completed_count_of("12")) << QString("12");
    }
    void row_formats() {
        QFETCH(QString, got);
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
    }

    // The tick and the summary under a manual clock: no sleeping.
    void tick_and_summary() {
        testing::WindowTestHome home;
        gui::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
        gui::set_clock(&clock);
        const std::unique_ptr<gui::ManualClock, void (*)(gui::ManualClock*)> uninstall(
            &clock, [](gui::ManualClock*) { gui::set_clock(nullptr); });
        bot_config().set(&BotSettings::SYMBOL, std::string("ZETA"));
        {
            BotGUI window;
            window.update_info();
            QCOMPARE(row(window, text::kRowStartTime), QString("-"));
            QCOMPARE(row(window, text::kRowAverage), average("0.00"));
            QCOMPARE(row(window, text::kRowDuration), seconds(0));
            QCOMPARE(row(window, text::kRowToken), QString("ZETA"));

            // A run going, started at the clock's time.
            auto run = std::make_unique<testing::HeldRun>(window);
            const QDateTime start_time = gui::local_now();
            clock.advance(std::chrono::seconds(125));
            emit window.emitter()->cycle_summary_signal(gui::CycleSummary{4, 10, Decimal::parse("12.345"), Decimal(0)});
            window.update_info();
            QCOMPARE(row(window, text::kRowCompleted), QString("4/10"));
            QCOMPARE(row(window, text::kRowVolume), QString("12.34"));
            QCOMPARE(row(window, text::kRowAlphaFour), "49.38" + q(text::kRowVolumeAlphaSuffix));
            QCOMPARE(row(window, text::kRowAverage), average("31.25"));
            QCOMPARE(row(window, text::kRowDuration), minutes(2) + " " + seconds(5));
            QCOMPARE(row(window, text::kRowStartTime), start_time.toString("yyyy-MM-dd HH:mm:ss"));

            // Time after the last counted cycle (the final sweep, the final
            // wait) lengthens the run, not its cycles.
            clock.advance(std::chrono::seconds(60));
            window.update_info();
            QCOMPARE(row(window, text::kRowDuration), minutes(3) + " " + seconds(5));
            QCOMPARE(row(window, text::kRowAverage), average("31.25"));
            clock.advance(-std::chrono::seconds(60));

            // The clock set back before the start: 0, not a negative time.
            clock.advance(-std::chrono::seconds(3600));
            window.update_info();
            QCOMPARE(row(window, text::kRowDuration), seconds(0));

            // After the run the figures stand still.
            clock.advance(std::chrono::seconds(3600));  // back to 125 s after the start
            window.update_info();
            QVERIFY(run->release());
            clock.advance(std::chrono::seconds(500));
            window.update_info();
            QCOMPARE(row(window, text::kRowDuration), minutes(2) + " " + seconds(5));

            bot_config().set(&BotSettings::SYMBOL, std::string());
            window.update_info();
            QCOMPARE(row(window, text::kRowToken), QString("-"));
        }
    }

    void sounds_load_and_play() {
        testing::WindowTestHome home;
        setenv("ZEMRAK_RESOURCE_DIR", ZEMRAK_SOUND_DIR, 1);
        BotGUI window;
        unsetenv("ZEMRAK_RESOURCE_DIR");
        QVERIFY(window.sound_available());
        QCOMPARE(window.sound_cues().size(), std::size_t(3));
        for (const auto& [name, effect] : window.sound_cues()) {
            QTRY_VERIFY_WITH_TIMEOUT(effect->status() == QSoundEffect::Ready, 10000);
        }
        gui::SoundRecorder recorder;
        const int lines_before = view_lines(window).size();
        window.play_sound("gogo");
        window.play_sound("fanfare");  // not one of the three: nothing
        window.play_sound("error");
        QCOMPARE(recorder.played(), (QStringList{"gogo", "error"}));
        QCOMPARE(view_lines(window).size(), lines_before);
    }

    void missing_sound_file() {
        zemrak::DeploymentSettings settings;
        settings.debug_password = "pw";
        testing::WindowTestHome home(settings);
        const auto empty = home.path() / "no-sounds";
        std::filesystem::create_directories(empty);
        setenv("ZEMRAK_RESOURCE_DIR", empty.c_str(), 1);
        BotGUI window;
        unsetenv("ZEMRAK_RESOURCE_DIR");
        QTRY_VERIFY_WITH_TIMEOUT(window.sound_cues().at("gogo")->status() == QSoundEffect::Error, 10000);
        gui::SoundRecorder recorder;
        const QString missing = q(check_text::fill(text::kSoundMissing, "name", "gogo"));

        // Debug mode closed: silent, and no line.
        window.play_sound("gogo");
        QVERIFY(!view_lines(window).contains(missing));
        // Debug mode open: the INFO line names the file, each time.
        gui::ScriptedDialogs dialogs;
        dialogs.setNextAnswer(gui::DialogAnswer::input("pw"));
        part<QCheckBox>(window, "debug_checkbox")->click();
        QVERIFY(window.debug_mode_authorized());
        window.play_sound("gogo");
        window.play_sound("gogo");
        QCOMPARE(zemrak::testing::without_times(view_lines(window)).count(missing), 2);
        QVERIFY(recorder.played().isEmpty());
    }
};

QTEST_MAIN(StatsSoundTest)
#include "stats_sound_test.moc"
