// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui_test_support.hpp"

#include "gui/scripted_dialogs.hpp"

#include <QCheckBox>
#include <QTest>

using zemrak::gui::BotGUI;
using zemrak::gui::DialogAnswer;
using zemrak::gui::DialogRecord;
using zemrak::gui::ScriptedDialogs;
using zemrak::testing::part;

namespace {

// Clicks the debug check box of a real window and checks what follows: the password question, the
// warning after a wrong answer, the state of the box and the lines in the log. Each test builds
// the home, the window and the scripted dialogs in that order, so the password setting is in place
// before the window exists and outlives it. Answers are queued before the click that uses them,
// because the dialogs are answered while click() is still running.
const QString kTitle = QString::fromUtf8("需要授权");
const QString kLabel = QString::fromUtf8("请输入调试模式密码:");
const QString kOpened = QString::fromUtf8("调试模式已开启。");
const QString kWrongTitle = QString::fromUtf8("错误");
const QString kWrongText = QString::fromUtf8("密码不正确！");
// Stands for a setting that is left out, because a QString column of the data table cannot be
// absent.
const QString kUnset = "<unset>";

// Leaves debug_password at its default for kUnset and otherwise stores the text as UTF-8, which is
// what toStdString gives.
zemrak::DeploymentSettings password_setting(const QString& password) {
    zemrak::DeploymentSettings settings;
    if (password != kUnset) settings.debug_password = password.toStdString();
    return settings;
}

}  // namespace

class DebugLockTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before the test of the same name and runs that test once per row. An OK
    // ends in exactly one of opens and warns; a cancel ends in neither.
    void ticking_asks_for_the_password_data() {
        QTest::addColumn<QString>("password");  // the debug_password setting
        QTest::addColumn<bool>("ok");           // OK with `typed`, or Cancel
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("warns");
        QTest::newRow("right password") << "letmein" << true << "letmein" << true << false;
        QTest::newRow("wrong password") << "letmein" << true << "guess" << false << true;
        QTest::newRow("case counts") << "letmein" << true << "LetMeIn" << false << true;
        QTest::newRow("blank around it counts") << "letmein" << true << "letmein " << false << true;
        QTest::newRow("nothing typed") << "letmein" << true << "" << false << true;
        // The right password is in the row but never reaches the dialog: with ok false the test
        // answers with escape.
        QTest::newRow("cancel") << "letmein" << false << "letmein" << false << false;
        QTest::newRow("unset, OK with nothing") << kUnset << true << "" << false << true;
        QTest::newRow("unset, OK with a text") << kUnset << true << "letmein" << false << true;
        QTest::newRow("unset, cancel") << kUnset << false << "" << false << false;
        QTest::newRow("empty setting, OK with nothing") << "" << true << "" << false << true;
        QTest::newRow("non-ASCII password") << "密码 ✓" << true << "密码 ✓" << true << false;
    }

    void ticking_asks_for_the_password() {
        QFETCH(QString, password);
        QFETCH(bool, ok);
        QFETCH(QString, typed);
        QFETCH(bool, opens);
        QFETCH(bool, warns);
        zemrak::testing::WindowTestHome home(password_setting(password));
        BotGUI window;
        ScriptedDialogs dialogs;
        // Answers are used in order, so the one for the question goes first and the one for the
        // warning follows it.
        dialogs.setNextAnswer(ok ? DialogAnswer::input(typed) : DialogAnswer::escape());
        if (warns) dialogs.setNextAnswer(DialogAnswer::click(QMessageBox::Ok));
        // Starts true so that the check below fails if the inspector never meets a message box.
        bool ticked_while_warning = true;
        dialogs.set_inspector([&](QDialog& dialog) {
            if (qobject_cast<QMessageBox*>(&dialog))
                ticked_while_warning = part<QCheckBox>(window, "debug_checkbox")->isChecked();
        });
        const int lines_before = zemrak::testing::view_lines(window).size();

        part<QCheckBox>(window, "debug_checkbox")->click();

        const auto& records = dialogs.records();
        QCOMPARE(int(records.size()), warns ? 2 : 1);
        QCOMPARE(records[0].kind, DialogRecord::Kind::TextInput);
        QCOMPARE(records[0].title, kTitle);
        QCOMPARE(records[0].text, kLabel);
        QCOMPARE(records[0].echo, QLineEdit::Password);
        if (warns) {
            QCOMPARE(records[1].kind, DialogRecord::Kind::Message);
            QCOMPARE(records[1].icon, QMessageBox::Warning);
            QCOMPARE(records[1].title, kWrongTitle);
            QCOMPARE(records[1].text, kWrongText);
            QCOMPARE(records[1].buttons.size(), 1);
            QVERIFY(records[1].answered);
            QVERIFY(!ticked_while_warning);  // the box is unticked before the warning shows
        }
        QCOMPARE(window.debug_mode_authorized(), opens);
        QCOMPARE(part<QCheckBox>(window, "debug_checkbox")->isChecked(), opens);
        QStringList lines = zemrak::testing::without_times(zemrak::testing::view_lines(window));
        // With 3 lines before the click, the last of them empty, an opened mode gives 4. Dropping
        // the empty end leaves 3, and mid(2) is then just the new line; without a new line mid(2)
        // is empty.
        lines.removeLast();
        QCOMPARE(lines.mid(lines_before - 1), opens ? QStringList{kOpened} : QStringList{});
        // The mode decides what `log` shows from now on.
        window.log({{"DEBUG", "detail"}});
        // contains compares whole lines, so the time in front of a debug line has to go first.
        QCOMPARE(zemrak::testing::without_times(zemrak::testing::view_lines(window)).contains("detail"), opens);
    }

    void unticking_closes_without_a_question_and_ticking_asks_again() {
        zemrak::testing::WindowTestHome home(password_setting("letmein"));
        BotGUI window;
        ScriptedDialogs dialogs;
        dialogs.setNextAnswer(DialogAnswer::input("letmein"));
        part<QCheckBox>(window, "debug_checkbox")->click();
        QVERIFY(window.debug_mode_authorized());

        part<QCheckBox>(window, "debug_checkbox")->click();
        QVERIFY(!window.debug_mode_authorized());
        QVERIFY(!part<QCheckBox>(window, "debug_checkbox")->isChecked());
        QCOMPARE(int(dialogs.records().size()), 1);
        QCOMPARE(zemrak::testing::without_times(zemrak::testing::view_lines(window)).count(kOpened),
                 1);  // no line for closing

        dialogs.setNextAnswer(DialogAnswer::escape());
        part<QCheckBox>(window, "debug_checkbox")->click();
        QCOMPARE(int(dialogs.records().size()), 2);
        QVERIFY(!window.debug_mode_authorized());
        QVERIFY(!part<QCheckBox>(window, "debug_checkbox")->isChecked());
    }

    // Three wrong passwords in a row: the next tick asks nothing for a few
    // seconds and says so; after the pause the question comes again.
    void three_wrong_answers_pause_the_question() {
        zemrak::testing::WindowTestHome home(password_setting("letmein"));
        BotGUI window;
        ScriptedDialogs dialogs;
        for (int i = 0; i < 3; ++i) {
            dialogs.setNextAnswer(DialogAnswer::input("guess"));
            dialogs.setNextAnswer(DialogAnswer::click(QMessageBox::Ok));
            part<QCheckBox>(window, "debug_checkbox")->click();
        }
        // Three rounds of question and warning make 3 x 2 = 6 records.
        QCOMPARE(int(dialogs.records().size()), 6);
        dialogs.clear_records();
        dialogs.setNextAnswer(DialogAnswer::click(QMessageBox::Ok));
        part<QCheckBox>(window, "debug_checkbox")->click();
        QCOMPARE(int(dialogs.records().size()), 1);
        QCOMPARE(dialogs.records()[0].kind, DialogRecord::Kind::Message);
        QCOMPARE(dialogs.records()[0].text, QString::fromUtf8("密码连续错误 3 次，请 5 秒后再试。"));
        QVERIFY(!part<QCheckBox>(window, "debug_checkbox")->isChecked());
        // Waits 200 ms past the 5 seconds named in the message while events keep running.
        QTest::qWait(5200);
        dialogs.clear_records();
        dialogs.setNextAnswer(DialogAnswer::input("letmein"));
        part<QCheckBox>(window, "debug_checkbox")->click();
        QCOMPARE(dialogs.records()[0].kind, DialogRecord::Kind::TextInput);
        QVERIFY(window.debug_mode_authorized());
    }

    // setChecked emits toggled but not clicked, so the box ends up ticked while the mode stays
    // closed and no dialog appears.
    void a_change_by_the_program_asks_nothing() {
        zemrak::testing::WindowTestHome home(password_setting("letmein"));
        BotGUI window;
        ScriptedDialogs dialogs;
        part<QCheckBox>(window, "debug_checkbox")->setChecked(true);
        QVERIFY(dialogs.records().empty());
        QVERIFY(!window.debug_mode_authorized());
    }
};

QTEST_MAIN(DebugLockTest)
#include "debug_lock_test.moc"
