// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up checks as the window runs them: the lines logged and the
// proxy widgets filled from config.json. No request leaves the machine: the
// saved proxies here are malformed, so their check fails without one.
#include "gui_test_support.hpp"

#include "config/bot_config.hpp"
#include "core/checks/check_texts.hpp"
#include "gui/window_texts.hpp"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <fstream>

using namespace zemrak;
using zemrak::testing::part;
using zemrak::testing::q;
using zemrak::testing::view_lines;
namespace check_text = zemrak::check_text;
namespace text = zemrak::gui::text;

class StartupWindowTest : public QObject {
    Q_OBJECT

private slots:
    void startup_table() {
        struct Case {
            const char* what;
            const char* config;  // nullptr: no config.json
            QString last_line;
            QString combo;
            QString field;
        };
        const std::vector<Case> cases{
            {"no file", nullptr, q(check_text::kNoConfigFile), QString::fromUtf8(text::kProxyNone), QString()},
            {"socks5, three parts",
             R"({"headers": {}, "listen_key": "", "proxy_type": "socks5", "proxy_string": "a:b:c"})",
             q(check_text::kProxyRejectedStop), QString::fromUtf8(text::kProxySocks5), "a:b:c"},
            {"http, three parts", R"({"headers": {}, "listen_key": "", "proxy_type": "http", "proxy_string": "h:1:u"})",
             q(check_text::kProxyRejectedStop), QString::fromUtf8(text::kProxyHttp), "h:1:u"},
            {"not an object", "[1, 2]", QString(), QString::fromUtf8(text::kProxyNone), QString()},
        };
        for (const Case& c : cases) {
            testing::WindowTestHome home;
            if (c.config) std::ofstream(home.path() / "config.json") << c.config;
            gui::BotGUI window;
            const int before = view_lines(window).size() - 1;
            window.start_startup_checks();
            const QString failed_prefix = q(check_text::fill(check_text::kConfigLoadFailed, "err", ""));
            // The sequence's last line ends it; the widgets were sent before it.
            auto ended = [&] {
                const QStringList lines = view_lines(window);
                const QString last = lines.size() >= 2 ? lines.at(lines.size() - 2) : QString();
                return lines.size() - 1 > before &&
                       (c.last_line.isEmpty() ? last.startsWith(failed_prefix) : last == c.last_line);
            };
            QVERIFY2(QTest::qWaitFor(ended, 30000), c.what);
            const QStringList added = view_lines(window).mid(before);
            QVERIFY2(added.size() >= 2, c.what);
            const QString last = added.at(added.size() - 2);
            if (c.last_line.isEmpty()) {
                QVERIFY2(last.startsWith(q(check_text::fill(check_text::kConfigLoadFailed, "err", ""))),
                         qPrintable(last));
            } else {
                QCOMPARE(last, c.last_line);
            }
            QCOMPARE(part<QComboBox>(window, "proxy_type_combo")->currentText(), c.combo);
            QCOMPARE(part<QLineEdit>(window, "proxy_string_input")->text(), c.field);
            bot_config().update([](BotSettings& s) {
                s.PROXY_TYPE = "none";
                s.PROXY_STRING.clear();
            });
        }
    }
};

QTEST_MAIN(StartupWindowTest)
#include "startup_window_test.moc"
