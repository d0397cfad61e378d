// SPDX-License-Identifier: GPL-3.0-or-later
// The proxy check button: the lines it logs, the button while the worker runs,
// and the proxy fields it sets. No request leaves the machine: the proxies
// here are malformed or on a closed local port.
#include "gui_test_support.hpp"

#include "config/bot_config.hpp"
#include "core/checks/check_texts.hpp"
#include "gui/window_texts.hpp"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace zemrak;
using zemrak::testing::part;
using zemrak::testing::q;
using zemrak::testing::view_lines;
namespace check_text = zemrak::check_text;
namespace text = zemrak::gui::text;

class ProxyButtonTest : public QObject {
    Q_OBJECT

private slots:
    void button_table() {
        struct Case {
            const char* type_text;
            const char* field;
            bool checks;            // a worker runs (the button goes off until its line)
            QString result_prefix;  // the line after the checking line
            std::string stored_type;
            std::string stored_string;
        };
        const std::string failed_prefix = check_text::fill(check_text::kProxyFailed, "err", "");
        const std::vector<Case> cases{
            // "不使用" checked: no proxy is active from now on.
            {text::kProxyNone, "127.0.0.1:1", false, {}, "none", ""},
            {text::kProxyHttp, "   ", false, {}, "keep", "keep"},
            {text::kProxySocks5, "", false, {}, "keep", "keep"},
            {text::kProxyHttp, " a:b:c ", true,
             q(check_text::fill(check_text::kProxyFailed, "err", check_text::kProxyFormatError)), "http", "a:b:c"},
            {text::kProxySocks5, "127.0.0.1:1", true, q(failed_prefix), "socks5", "127.0.0.1:1"},
            {text::kProxyHttp, "127.0.0.1:1:user:pass", true, q(failed_prefix), "http", "127.0.0.1:1:user:pass"},
        };
        for (const Case& c : cases) {
            testing::WindowTestHome home;
            gui::BotGUI window;
            bot_config().update([](BotSettings& s) {
                s.PROXY_TYPE = "keep";
                s.PROXY_STRING = "keep";
            });
            part<QComboBox>(window, "proxy_type_combo")->setCurrentText(QString::fromUtf8(c.type_text));
            QCOMPARE(part<QComboBox>(window, "proxy_type_combo")->currentText(), QString::fromUtf8(c.type_text));
            part<QLineEdit>(window, "proxy_string_input")->setText(QString::fromUtf8(c.field));
            const int before = view_lines(window).size() - 1;
            part<QPushButton>(window, "btn_test_proxy")->click();
            QCOMPARE(part<QPushButton>(window, "btn_test_proxy")->isEnabled(), !c.checks);
            if (!c.checks) {
                QTest::qWait(0);
                QCOMPARE(view_lines(window).mid(before), (QStringList{q(check_text::kProxyNotSet), QString()}));
            } else {
                QVERIFY2(
                    QTest::qWaitFor([&] { return part<QPushButton>(window, "btn_test_proxy")->isEnabled(); }, 60000),
                    c.field);
                const QStringList added = view_lines(window).mid(before);
                QCOMPARE(added.size(), 3);
                QCOMPARE(added.at(0), q(check_text::fill(check_text::kProxyChecking, "type", c.type_text)));
                QVERIFY2(added.at(1).startsWith(c.result_prefix), qPrintable(added.at(1)));
                QVERIFY(added.at(1).size() > q(failed_prefix).size());
            }
            QCOMPARE(bot_config().get(&BotSettings::PROXY_TYPE), c.stored_type);
            QCOMPARE(bot_config().get(&BotSettings::PROXY_STRING), c.stored_string);
            bot_config().update([](BotSettings& s) {
                s.PROXY_TYPE = "none";
                s.PROXY_STRING.clear();
            });
        }
    }

    // Each press runs a worker; the finished ones are joined at the next
    // press, so the window holds a few threads however often it is pressed.
    void many_presses_keep_few_workers() {
        testing::WindowTestHome home;
        gui::BotGUI window;
        part<QComboBox>(window, "proxy_type_combo")->setCurrentText(QString::fromUtf8(text::kProxySocks5));
        part<QLineEdit>(window, "proxy_string_input")->setText("127.0.0.1:1");
        const std::size_t at_start = window.worker_count();  // the clock synchronisation's
        for (int press = 0; press < 30; ++press) {
            part<QPushButton>(window, "btn_test_proxy")->click();
            QVERIFY(QTest::qWaitFor([&] { return part<QPushButton>(window, "btn_test_proxy")->isEnabled(); }, 60000));
        }
        QVERIFY2(window.worker_count() <= at_start + 2, qPrintable(QString::number(window.worker_count())));
        bot_config().update([](BotSettings& s) {
            s.PROXY_TYPE = "none";
            s.PROXY_STRING.clear();
        });
    }
};

QTEST_MAIN(ProxyButtonTest)
#include "proxy_button_test.moc"
