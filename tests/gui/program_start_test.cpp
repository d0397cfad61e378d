// SPDX-License-Identifier: GPL-3.0-or-later
// The program's start as it runs in the process: the clock synchronisation
// worker the window starts at construction (with a fake command runner: the
// test machines run as root, and a real "ntpdate" would set their clock), and
// the start-up checks against the simulator with a saved config.json.
#include "run_window.hpp"

#include "config/bot_config.hpp"
#include "core/checks/check_texts.hpp"
#include "core/session/session_capture.hpp"
#include "gui/application.hpp"
#include "gui/clock_sync_worker.hpp"
#include "gui/window_texts.hpp"
#include "helpers/proxies.hpp"

#include <QCheckBox>
#include <QSettings>
#include <QTest>

#include <future>
#include <mutex>

using namespace zemrak;
using zemrak::gui::ScriptedDialogs;
using zemrak::testing::part;
using zemrak::testing::q;
using zemrak::testing::view_lines;
namespace check_text = zemrak::check_text;
namespace text = zemrak::gui::text;

namespace {

// Records each command and answers it by its position.
class RecordingRunner : public CommandRunner {
public:
    explicit RecordingRunner(std::vector<CommandResult> results) : results_(std::move(results)) {}

    // The first command waits for `gate` (a synchronisation still running).
    void hold_first_command(std::shared_future<void> gate) { gate_ = std::move(gate); }

    CommandResult run(const std::string& program, const std::vector<std::string>& arguments, bool) override {
        if (gate_.valid()) {
            started_.set_value();
            gate_.wait();
            gate_ = {};
        }
        std::lock_guard lock(mutex_);
        std::string command = program;
        for (const std::string& argument : arguments) command += " " + argument;
        commands_.push_back(command);
        return commands_.size() <= results_.size() ? results_[commands_.size() - 1] : CommandResult{};
    }
    std::vector<std::string> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    std::future<void> first_command_started() { return started_.get_future(); }

private:
    std::shared_future<void> gate_;
    std::promise<void> started_;
    std::mutex mutex_;
    std::vector<CommandResult> results_;
    std::vector<std::string> commands_;
};

// Installs a fake platform for one window's start.
struct FakePlatform {
    FakePlatform(RecordingRunner& runner, const char* system) {
        platform.runner = &runner;
        platform.system_name = [system] { return std::string(system); };
        platform.effective_user = [] { return 0u; };
        platform.pause_after_success = [] {};
        platform.program_exists = [](const std::string&) { return true; };
        gui::set_clock_sync_platform(&platform);
    }
    ~FakePlatform() { gui::set_clock_sync_platform(nullptr); }
    ClockSyncPlatform platform;
};

const std::string kSessionValid = "✅ 请求头验证完成，KEY 有效。";

}  // namespace

class ProgramStartTest : public QObject {
    Q_OBJECT

private slots:
    // Which commands the window's worker runs and what the view shows of
    // it: with debug mode opened before any notification is delivered every
    // entry shows; in the normal view only SUMMARY entries. The worker's last
    // entry ends each row.
    void clock_sync_at_construction() {
        struct Case {
            const char* what;
            std::optional<std::string> ntp_server;
            const char* system;
            bool debug_view;
            std::vector<CommandResult> results;
            std::vector<std::string> commands;
            std::vector<std::string> shown;  // the view's lines the worker adds
            bool clock_sync_ticked = true;   // the operator asked for the clock to be set
        };
        const std::string done = check_text::kClockSyncDone;
        const std::string denied = "拒绝访问。\xEF\xBF\xBD";
        const std::vector<Case> cases{
            {"linux as root, normal view",
             "ntp.example.org",
             "Linux",
             false,
             {},
             {"/usr/bin/sudo /usr/sbin/ntpdate ntp.example.org"},
             {done}},
            // Not asked for: nothing runs, the offset alone is measured.
            {"windows, the clock not to be set", "ntp.example.org", "Windows", false, {}, {}, {}, false},
            {"windows, the first command fails",
             "ntp.example.org",
             "Windows",
             true,
             // "拒绝访问。" in GBK, then a byte that is not GBK.
             {{2, "", "\xbe\xdc\xbe\xf8\xb7\xc3\xce\xca\xa1\xa3\x80"}},
             {"net stop w32time"},
             {denied, check_text::fill(check_text::kClockSyncFailed, "err", denied)}},
            // The first line's follow-up is shown in the normal view whatever the outcome.
            {"linux, the command fails, normal view",
             "ntp.example.org",
             "Linux",
             false,
             {{1, "", ""}},
             {"/usr/bin/sudo /usr/sbin/ntpdate ntp.example.org"},
             {check_text::fill(check_text::kClockSyncFailed, "err", "")}},
            // Said at once under the first line, with no worker and no command.
            {"no NTP server set", std::nullopt, "Linux", true, {}, {}, {}},
            {"an option as the server", "-d", "Linux", true, {}, {}, {check_text::kNtpNotAHost}},
        };
        for (const Case& c : cases) {
            DeploymentSettings settings;
            settings.ntp_server = c.ntp_server;
            settings.debug_password = "open";
            testing::WindowTestHome home(settings);
            QSettings(QString::fromStdString((home.path() / "zemrak_window.ini").string()), QSettings::IniFormat)
                .setValue("form/clock_sync", c.clock_sync_ticked);
            RecordingRunner runner(c.results);
            FakePlatform fake(runner, c.system);
            auto window = std::make_unique<gui::BotGUI>();
            // The lines of the construction itself (start line, token list).
            QStringList expected = view_lines(*window);
            QCOMPARE(expected.first(), QString::fromUtf8(text::kFirstLogLine));
            QCOMPARE(expected.at(1) == q(check_text::kNtpNotConfigured), !c.ntp_server);
            QCOMPARE(expected.at(1) == q(text::kClockSyncNotAsked), c.ntp_server && !c.clock_sync_ticked);
            // No host is set here: said once, with the file they belong in.
            QCOMPARE(expected.count(q("⚠️ " + missing_settings_line(
                                                      {"web_host", "stream_host", "token_list_host", "ip_echo_host"}))),
                     1);
            expected.removeLast();
            if (c.debug_view) {
                // No event has been processed yet, so the worker's entries
                // all reach the view after this.
                ScriptedDialogs dialogs;
                dialogs.setNextAnswer(gui::DialogAnswer::input("open"));
                part<QCheckBox>(*window, "debug_checkbox")->click();
                QVERIFY(window->debug_mode_authorized());
                expected << QString::fromUtf8(text::kDebugOpened);
            }
            for (const std::string& line : c.shown) expected << q(line);
            expected << QString();
            // Debug lines carry their time; the table holds the texts.
            auto lines = [&] { return testing::without_times(view_lines(*window)); };
            if (!c.shown.empty()) {
                const QString last = q(c.shown.back());
                QVERIFY2(QTest::qWaitFor([&] { return lines().contains(last); }, 10000), c.what);
            }
            QStringList actual = lines();
            if (c.ntp_server) {
                // Then the clock's offset is measured from the same server,
                // which cannot be reached from here: the failure line ends the worker.
                const QString failed = QString::fromUtf8("⚠️ 无法测量时钟偏差: ");
                auto measured = [&] {
                    actual = lines();
                    return actual.size() >= 2 && actual.at(actual.size() - 2).startsWith(failed);
                };
                QVERIFY2(QTest::qWaitFor(measured, 10000), c.what);
                actual.removeAt(actual.size() - 2);
            }
            QCOMPARE(actual, expected);
            window.reset();  // joins the worker
            QCOMPARE(runner.commands(), c.commands);
        }
    }

    // Ticks during a synchronisation start no second one beside it: the
    // running worker takes them when it is done, once for all of them.
    void ticks_during_a_synchronisation_are_taken_once() {
        DeploymentSettings settings;
        settings.ntp_server = "ntp.example.org";
        testing::WindowTestHome home(settings);
        QSettings(QString::fromStdString((home.path() / "zemrak_window.ini").string()), QSettings::IniFormat)
            .setValue("form/clock_sync", true);
        RecordingRunner runner({});
        std::promise<void> release;
        runner.hold_first_command(release.get_future().share());
        std::future<void> started = runner.first_command_started();
        FakePlatform fake(runner, "Linux");
        auto window = std::make_unique<gui::BotGUI>();
        started.wait();
        auto* tick = part<QCheckBox>(*window, "clock_sync_checkbox");
        for (int i = 0; i < 2; ++i) {
            tick->setChecked(false);
            tick->setChecked(true);
        }
        release.set_value();
        window.reset();  // joins the worker, which ran the command once more
        const std::string command = "/usr/bin/sudo /usr/sbin/ntpdate ntp.example.org";
        QCOMPARE(runner.commands(), (std::vector<std::string>{command, command}));
    }

    // The start-up checks of a started program with a saved config.json:
    // the session is validated with no paste, through a saved proxy that
    // passes (microsocks, leaving from 127.0.0.2); a saved proxy that fails
    // stops before the headers are loaded.
    void saved_config_at_start() {
        testing::Socks5Proxy socks("zemrak", "p%41ss");
        const std::string loading =
            check_text::fill(check_text::kLoadingProxy, "type", check_text::kProxyTypeSocks5Text);
        struct Case {
            const char* what;
            std::string proxy_type;
            std::string proxy_string;
            std::vector<std::string> lines;  // a line ending in "*" is a prefix
            bool session;
        };
        const std::vector<Case> cases{
            {"no proxy", "none", "", {check_text::kNoProxyLoading, kSessionValid}, true},
            {"SOCKS5 with a password holding %41",
             "socks5",
             "127.0.0.1:" + std::to_string(socks.port()) + ":zemrak:p%41ss",
             {loading, check_text::fill(check_text::kProxyPassed, "ip", testing::kProxyOutgoingAddress),
              check_text::kProxyPassedLoading, kSessionValid},
             true},
            {"SOCKS5 on a closed port",
             "socks5",
             "127.0.0.1:" + std::to_string(testing::free_port()),
             {loading, check_text::fill(check_text::kProxyFailed, "err", "") + "*", check_text::kProxyRejectedStop},
             false},
        };
        for (const Case& c : cases) {
            testing::SimulatedWindow w;
            ScriptedDialogs dialogs;
            bot_config().update([&](BotSettings& s) {
                s.REQUEST_HEADERS = _internal_parse_headers(w.sim().session_paste_text());
                s.LISTEN_KEY = "stale";
                s.PROXY_TYPE = c.proxy_type;
                s.PROXY_STRING = c.proxy_string;
            });
            QVERIFY(save_local_config([](const std::string&) {}, w.home() / "config.json"));
            bot_config().update([](BotSettings& s) { s = BotSettings{}; });

            const int before = view_lines(w.window()).size() - 1;
            gui::open_window(w.window());
            const QString last = q(c.lines.back());
            QVERIFY2(QTest::qWaitFor([&] { return view_lines(w.window()).contains(last); }, 30000),
                     qPrintable(view_lines(w.window()).join('\n')));
            const QStringList added = view_lines(w.window()).mid(before);
            QCOMPARE(added.size(), static_cast<int>(c.lines.size()) + 1);
            for (std::size_t i = 0; i < c.lines.size(); ++i) {
                const std::string& line = c.lines[i];
                const QString seen = added.at(static_cast<int>(i));
                const bool matches =
                    line.ends_with('*') ? seen.startsWith(q(line.substr(0, line.size() - 1))) : seen == q(line);
                QVERIFY2(matches, qPrintable(QString::fromUtf8(c.what) + ": " + seen));
            }
            QVERIFY(dialogs.records().empty());
            const BotSettings s = bot_config().snapshot();
            QCOMPARE(!s.REQUEST_HEADERS.empty(), c.session);
            QCOMPARE(s.LISTEN_KEY, c.session ? w.sim().current_listen_key() : std::string());
            QCOMPARE(s.PROXY_TYPE, c.proxy_type);
            QCOMPARE(s.PROXY_STRING, c.proxy_string);
        }
    }
};

QTEST_MAIN(ProgramStartTest)
#include "program_start_test.moc"
