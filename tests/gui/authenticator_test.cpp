// SPDX-License-Identifier: GPL-3.0-or-later
// Authenticator key entry in the window: Save and Test through the dialog
// seam, and the test box's countdown under a manual clock.
#include "gui_test_support.hpp"

#include "config/bot_config.hpp"
#include "core/session/authenticator_key.hpp"
#include "gui/clock.hpp"
#include "gui/info_formats.hpp"
#include "gui/scripted_dialogs.hpp"
#include "gui/window_texts.hpp"
#include "sntp_server.hpp"
#include "support/corrected_clock.hpp"
#include "support/totp.hpp"

#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <optional>

using namespace zemrak;
using zemrak::gui::DialogRecord;
using zemrak::gui::ScriptedDialogs;
using zemrak::gui::totp_display_html;
using zemrak::testing::part;
using zemrak::testing::q;
using zemrak::testing::view_lines;
namespace text = zemrak::gui::text;

namespace {

// Stored before each save() case, so the three outcomes can be told apart: a refused entry leaves
// this value, an accepted one replaces it, and a blank one leaves an empty string.
const std::string kPrevious = "PREVIOUSKEYAAAAA";
// RFC 6238's SHA-1 secret "12345678901234567890" in Base32.
const std::string kRfcKey = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// The window code is handed the address of a ManualClock on the test's stack. QCOMPARE and QVERIFY
// return from the slot when they fail, so the reset sits in a destructor. Declare the guard after
// the clock: locals die in reverse order, and the pointer is then cleared before the clock is
// gone.
struct Uninstall {
    ~Uninstall() { gui::set_clock(nullptr); }
};

}  // namespace

// Qt Test runs each private slot as a test of its own. The slots that press a button follow one
// order: home, window, field text, ScriptedDialogs, then the click. The dialogs object has to
// exist before the click, since the assertions afterwards read the box from its records.
class AuthenticatorTest : public QObject {
    Q_OBJECT

private slots:
    // Save is checked on three effects at once: the stored setting, the single message box and the
    // lines added to the window's log.
    void save() {
        struct Case {
            const char* field;
            std::string stored;  // TOTP_SECRET afterwards
            QMessageBox::Icon icon;
            const char* title;
            const char* box_text;
            const char* log_line;  // nullptr: nothing logged
        };
        // Blanks around a key are dropped and lower case is raised, but a blank inside is refused.
        // The first refused key is one character short, at 15. The next ones end in 0, 1, 8 and 9,
        // which Base32 lacks, as its digits are 2 to 7. A field of blanks alone is no error: it
        // clears the stored key.
        const std::vector<Case> cases{
            {"  gezdgnbvgy3tqojq  ", "GEZDGNBVGY3TQOJQ", QMessageBox::Information, text::kKeySetTitle,
             text::kKeySetText, text::kKeySetLine},
            {"GEZDGNBVGY3TQOJQ", "GEZDGNBVGY3TQOJQ", QMessageBox::Information, text::kKeySetTitle, text::kKeySetText,
             text::kKeySetLine},
            {"GEZDGNBVGY3TQOJ", kPrevious, QMessageBox::Warning, text::kKeyFormatTitle, text::kKeyFormatText, nullptr},
            {"GEZDGNBVGY3TQOJ0", kPrevious, QMessageBox::Warning, text::kKeyFormatTitle, text::kKeyFormatText, nullptr},
            {"GEZDGNBVGY3TQOJ1", kPrevious, QMessageBox::Warning, text::kKeyFormatTitle, text::kKeyFormatText, nullptr},
            {"GEZDGNBVGY3TQOJ8", kPrevious, QMessageBox::Warning, text::kKeyFormatTitle, text::kKeyFormatText, nullptr},
            {"GEZDGNBVGY3TQOJ9", kPrevious, QMessageBox::Warning, text::kKeyFormatTitle, text::kKeyFormatText, nullptr},
            {"GEZDGNBVGY3TQOJ=", kPrevious, QMessageBox::Warning, text::kKeyFormatTitle, text::kKeyFormatText, nullptr},
            {"GEZDGNBV GY3TQOJQ", kPrevious, QMessageBox::Warning, text::kKeyFormatTitle, text::kKeyFormatText,
             nullptr},
            // 17, 19 and 22 characters match the pattern but cannot be decoded.
            {"GEZDGNBVGY3TQOJQA", kPrevious, QMessageBox::Warning, text::kKeyFormatTitle, text::kKeyFormatText,
             nullptr},
            {"GEZDGNBVGY3TQOJQAAA", kPrevious, QMessageBox::Warning, text::kKeyFormatTitle, text::kKeyFormatText,
             nullptr},
            {"GEZDGNBVGY3TQOJQAAAAAA", kPrevious, QMessageBox::Warning, text::kKeyFormatTitle, text::kKeyFormatText,
             nullptr},
            {kRfcKey.c_str(), kRfcKey, QMessageBox::Information, text::kKeySetTitle, text::kKeySetText,
             text::kKeySetLine},
            {"   ", "", QMessageBox::Information, text::kNoticeTitle, text::kKeyCleared, text::kKeyCleared},
        };
        for (const Case& c : cases) {
            testing::WindowTestHome home;
            gui::BotGUI window;
            bot_config().set(&BotSettings::TOTP_SECRET, kPrevious);
            part<QLineEdit>(window, "secret_input")->setText(q(c.field));
            const QStringList before = view_lines(window);
            ScriptedDialogs dialogs;
            part<QPushButton>(window, "btn_save_secret")->click();
            QCOMPARE(bot_config().get(&BotSettings::TOTP_SECRET), c.stored);
            QCOMPARE(dialogs.records().size(), std::size_t{1});
            const DialogRecord& r = dialogs.records().front();
            QCOMPARE(r.icon, c.icon);
            QCOMPARE(r.title, q(c.title));
            QCOMPARE(r.text, q(c.box_text));
            // Starts at the last old line, not after it: with 5 lines before, mid(4) keeps the
            // fifth too. That line must be empty by now or hold the new text, because only empty
            // strings are removed before the comparison.
            QStringList added = view_lines(window).mid(before.size() - 1);
            added.removeAll(QString());
            QCOMPARE(added, c.log_line ? QStringList{q(c.log_line)} : QStringList{});
            // The other slots expect an empty TOTP_SECRET without setting it themselves.
            bot_config().set(&BotSettings::TOTP_SECRET, std::string());
        }
    }

    // Test refuses in two stages: a key of the wrong form gets a warning, while one that passes
    // the form check but cannot be decoded gets a critical box with the decoder's message. An
    // empty field is refused here, although Save accepts it as clearing the key.
    void test_refusals() {
        struct Case {
            const char* field;
            QMessageBox::Icon icon;
            const char* title;
            QString box_text;
        };
        // The expected message is taken from the exception itself, so rewording it in Totp does
        // not break this test.
        std::string decode_error;
        try {
            Totp totp("GEZDGNBVGY3TQOJQA");
        } catch (const std::exception& e) {
            decode_error = e.what();
        }
        QVERIFY(!decode_error.empty());
        const std::vector<Case> cases{
            {"", QMessageBox::Warning, text::kKeyFormatTitle, q(text::kKeyTestInvalid)},
            {"GEZDGNBVGY3TQOJ", QMessageBox::Warning, text::kKeyFormatTitle, q(text::kKeyTestInvalid)},
            {"GEZDGNBVGY3TQOJ8", QMessageBox::Warning, text::kKeyFormatTitle, q(text::kKeyTestInvalid)},
            {"GEZDGNBVGY3TQOJQA", QMessageBox::Critical, text::kKeyGenerationTitle,
             q(check_text::fill(text::kKeyGenerationText, "err", decode_error))},
        };
        for (const Case& c : cases) {
            testing::WindowTestHome home;
            gui::BotGUI window;
            part<QLineEdit>(window, "secret_input")->setText(q(c.field));
            ScriptedDialogs dialogs;
            part<QPushButton>(window, "btn_test_secret")->click();
            QCOMPARE(dialogs.records().size(), std::size_t{1});
            const DialogRecord& r = dialogs.records().front();
            QCOMPARE(r.icon, c.icon);
            QCOMPARE(r.title, q(c.title));
            QCOMPARE(r.text, c.box_text);
            QCOMPARE(bot_config().get(&BotSettings::TOTP_SECRET), std::string());
        }
    }

    void display_text_carries_code_and_seconds() {
        const std::string html = totp_display_html("012345", 7);
        QVERIFY2(html.find("<font color='blue'>012345</font>") != std::string::npos, html.c_str());
        QVERIFY2(html.find(" 7 ") != std::string::npos, html.c_str());
        // A brace left in the text would mean a placeholder was not filled in.
        QVERIFY2(html.find('{') == std::string::npos, html.c_str());
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // starts-with check.
        QCOMPARE(html.rfind("<h2>", 0), std::size_t(0));
    }

    void test_box_counts_down() {
        testing::WindowTestHome home;
        gui::BotGUI window;
        // Second 59 is the last of the 30-second step from 30 to 59, so the box opens with 1
        // second left.
        gui::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(59)));
        gui::set_clock(&clock);
        Uninstall uninstall;
        // Lower case with blanks tests as its upper-case form.
        part<QLineEdit>(window, "secret_input")
            ->setText(q(" " + QString::fromStdString(kRfcKey).toLower().toStdString() + " "));
        const Totp totp(kRfcKey);
        QStringList shown;
        // A QPointer turns null when its object is destroyed, which lets the test see after the
        // click that the timer did not outlive the box.
        QPointer<QTimer> timer;
        bool was_active = false;
        bool screenshot_saved = false;
        ScriptedDialogs dialogs;
        // Runs while the box is open, so it must be set before the click. A failing QVERIFY in
        // here returns only from the lambda; the flags start as false and are checked after the
        // click, so an inspector that never ran fails the test too.
        dialogs.set_inspector([&](QDialog& dialog) {
            auto* box = qobject_cast<QMessageBox*>(&dialog);
            QVERIFY(box);
            shown << box->text();
            timer = box->findChild<QTimer*>(QStringLiteral("totp_refresh_timer"));
            QVERIFY(timer);
            was_active = timer->isActive();
            QCOMPARE(timer->interval(), 1000);
            screenshot_saved = testing::save_screenshot(dialog.grab().toImage(), "totp-test-box.png");
            // No real second passes: the clock is moved and the timer's signal is invoked by name,
            // as QTimer does not let other code emit timeout directly. The times cover the first,
            // second and last second of one step and the first of the next.
            for (int seconds : {60, 61, 89, 90}) {
                clock.set(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
                QMetaObject::invokeMethod(timer, "timeout");
                shown << box->text();
            }
        });
        part<QPushButton>(window, "btn_test_secret")->click();
        QVERIFY(was_active);
        QVERIFY(screenshot_saved);
        QVERIFY(timer.isNull());  // gone with the box
        QCOMPARE(dialogs.records().size(), std::size_t{1});
        QCOMPARE(dialogs.records().front().title, q(text::kKeyTestTitle));
        QCOMPARE(dialogs.records().front().buttons,
                 QStringList{QMessageBox(QMessageBox::NoIcon, "", "", QMessageBox::Ok).buttons().front()->text()});
        // Ties Totp to a published value; the other expected codes come from Totp itself and could
        // not reveal an error in it.
        QCOMPARE(totp.code_at(59), std::string("287082"));  // RFC 6238, T = 59
        // The seconds left are 30 minus the time modulo 30: 61 gives 29, 89 gives 1, and 90 starts
        // a new step with 30.
        const QStringList expected{
            q(totp_display_html("287082", 1)),          q(totp_display_html(totp.code_at(60), 30)),
            q(totp_display_html(totp.code_at(61), 29)), q(totp_display_html(totp.code_at(89), 1)),
            q(totp_display_html(totp.code_at(90), 30)),
        };
        QCOMPARE(shown, expected);
        QVERIFY(totp.code_at(60) != totp.code_at(59));
        QVERIFY(shown.front().contains(q("此验证码将在 1 秒后更新")));
        QVERIFY(shown.at(1).contains(q("此验证码将在 30 秒后更新")));
        QCOMPARE(bot_config().get(&BotSettings::TOTP_SECRET), std::string());
    }

    // The window measures the clock's offset at its start; the test box
    // then shows the code of the corrected time.
    void test_box_uses_the_measured_offset() {
        // Port 0 lets the system pick a free port, which is read back for the settings. The server
        // has to be up before the window, which measures at its start.
        zsim::SntpServer server("127.0.0.1", 0, 45);
        DeploymentSettings settings;
        settings.ntp_server = "127.0.0.1:" + std::to_string(server.port());
        testing::WindowTestHome home(settings);
        gui::BotGUI window;
        // The log line shows that the measurement has arrived; a click before it could show the
        // code of the uncorrected time.
        QTRY_VERIFY_WITH_TIMEOUT(testing::view_lines(window).contains(q("🕒 本机时钟偏差 +45.0 秒。")), 10000);
        gui::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(59)));
        gui::set_clock(&clock);
        Uninstall uninstall;
        part<QLineEdit>(window, "secret_input")->setText(q(kRfcKey));
        ScriptedDialogs dialogs;
        part<QPushButton>(window, "btn_test_secret")->click();
        // The offset is kept outside the window, so it is dropped as soon as the box has used it
        // and before any comparison can leave the slot early.
        set_measured_clock_offset(std::nullopt);
        QCOMPARE(dialogs.records().size(), std::size_t{1});
        const Totp totp(kRfcKey);
        // 59 + 45 = 104: the step of 90 to 119, 16 s left.
        QCOMPARE(dialogs.records().front().text, q(totp_display_html(totp.code_at(104), 16)));
    }
};

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(AuthenticatorTest)
#include "authenticator_test.moc"
