// SPDX-License-Identifier: GPL-3.0-or-later
// Session capture from the window: the dialog, the worker with the proxy
// values the window showed, config.json; a blank paste does nothing.
#include "run_window.hpp"

#include "config/bot_config.hpp"
#include "gui/window_texts.hpp"
#include "support/json_io.hpp"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <sstream>

using namespace zemrak;
using zemrak::gui::DialogAnswer;
using zemrak::gui::ScriptedDialogs;
using zemrak::testing::part;
using zemrak::testing::SimulatedWindow;
using zemrak::testing::view_lines;
namespace text = zemrak::gui::text;

// Clicks the capture button of a simulated window and follows the pasted session text to its
// results. A good paste goes through the dialog to a worker, which fills the shared settings and
// writes config.json; the test waits for both, since they arrive after the click returns. The
// other two tests stop the path earlier, at the proxy check before the dialog and at the empty
// answer after it, and show that no file appears.
class CaptureTest : public QObject {
    Q_OBJECT

private slots:
    void capture_writes_config() {
        SimulatedWindow w;
        part<QComboBox>(w.window(), "proxy_type_combo")->setCurrentText(QString::fromUtf8(text::kProxyHttp));
        // Blanks alone count as no proxy: the file must hold an empty proxy_string, while the
        // chosen type is still kept as http.
        part<QLineEdit>(w.window(), "proxy_string_input")->setText("  ");
        ScriptedDialogs dialogs;
        // The answer is queued before the click, because the dialog opens and is answered inside
        // it.
        dialogs.setNextAnswer(DialogAnswer::input(QString::fromStdString(w.sim().session_paste_text())));
        part<QPushButton>(w.window(), "btn_parse_headers")->click();

        QCOMPARE(dialogs.records().size(), std::size_t(1));
        QCOMPARE(dialogs.records()[0].kind, gui::DialogRecord::Kind::MultiLineInput);
        QCOMPARE(dialogs.records()[0].title, QString::fromUtf8(text::kPasteTitle));
        QCOMPARE(dialogs.records()[0].text, QString::fromUtf8(text::kPasteLabel));
        // The worker's lines arrive through the log notification.
        const auto path = w.home() / "config.json";
        // Waits for the file and the listen key together, so the checks below do not depend on
        // which the worker finishes first.
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(path) && !bot_config().get(&BotSettings::LISTEN_KEY).empty(),
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(view_lines(w.window()).size() >= 5, 10000);

        std::ifstream in(path);
        std::stringstream content;
        content << in.rdbuf();
        Json config = Json::parse(content.str());
        std::vector<std::string> keys;
        for (const auto& item : config.items()) keys.push_back(item.key());
        // Compares the keys in the order they are read, which is not alphabetical, so an extra
        // key, a missing one or a changed order all fail.
        QCOMPARE(keys, (std::vector<std::string>{"request_headers", "listen_key", "proxy_type", "proxy_string"}));
        QCOMPARE(config["proxy_type"].get<std::string>(), std::string("http"));
        QCOMPARE(config["proxy_string"].get<std::string>(), std::string());
        // The file and the running settings must hold the same key.
        QCOMPARE(config["listen_key"].get<std::string>(), bot_config().get(&BotSettings::LISTEN_KEY));
        QVERIFY(!config["request_headers"].empty());
        const auto perms = std::filesystem::status(path).permissions();
        // Owner read and write only, since the file holds the session's headers and listen key.
        // The mask keeps just the permission bits for the comparison.
        QCOMPARE(static_cast<int>(perms & std::filesystem::perms::all), 0600);
        QCOMPARE(bot_config().get(&BotSettings::PROXY_TYPE), std::string("http"));
    }

    // A form proxy of the wrong shape: the paste is not even asked for.
    void a_misshapen_proxy_refuses_the_paste() {
        SimulatedWindow w;
        ScriptedDialogs dialogs;
        part<QComboBox>(w.window(), "proxy_type_combo")->setCurrentText(QString::fromUtf8(text::kProxyHttp));
        part<QLineEdit>(w.window(), "proxy_string_input")->setText("1.2.3.4");
        part<QPushButton>(w.window(), "btn_parse_headers")->click();
        QCOMPARE(dialogs.records().size(), std::size_t(1));
        QCOMPARE(dialogs.records()[0].kind, gui::DialogRecord::Kind::Message);
        QCOMPARE(dialogs.records()[0].text, QString::fromUtf8(text::kProxyFormatRefusal));
        QVERIFY(!std::filesystem::exists(w.home() / "config.json"));
    }

    void blank_or_cancelled_paste_does_nothing() {
        SimulatedWindow w;
        ScriptedDialogs dialogs;
        // Includes the ideographic space U+3000, so trimming ASCII blanks alone would not make
        // this paste empty.
        dialogs.setNextAnswer(DialogAnswer::input(QString::fromUtf8(" \n\t\u3000\n ")));
        // Answers are used in the order queued: the first click gets the blank text, the second is
        // cancelled.
        dialogs.setNextAnswer(DialogAnswer::escape());
        const QStringList before = view_lines(w.window());
        // Set apart from the form's HTTP on purpose: a started worker would overwrite it with
        // http, so socks5 still being there at the end shows that none ran.
        bot_config().set(&BotSettings::PROXY_TYPE, std::string("socks5"));
        part<QComboBox>(w.window(), "proxy_type_combo")->setCurrentText(QString::fromUtf8(text::kProxyHttp));
        part<QPushButton>(w.window(), "btn_parse_headers")->click();
        part<QPushButton>(w.window(), "btn_parse_headers")->click();
        // Both clicks did open the dialog, so the lack of any effect comes from the answers.
        QCOMPARE(dialogs.records().size(), std::size_t(2));
        // A worker would have set the proxy type at once and logged soon after.
        QTest::qWait(300);
        QCOMPARE(view_lines(w.window()), before);
        QCOMPARE(bot_config().get(&BotSettings::PROXY_TYPE), std::string("socks5"));
        QVERIFY(!std::filesystem::exists(w.home() / "config.json"));
    }
};

QTEST_MAIN(CaptureTest)
#include "capture_test.moc"
