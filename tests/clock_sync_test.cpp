// SPDX-License-Identifier: GPL-3.0-or-later
// Clock synchronisation with a fake command runner (no time command ever
// runs here: the machines run as root), GBK decoding, and the system runner
// on harmless programs.
#include "core/checks/check_texts.hpp"
#include "core/checks/clock_sync.hpp"
#include "core/checks/gbk_text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

using namespace zemrak;
namespace text = zemrak::check_text;

namespace zemrak {
void PrintTo(const LogEntry& entry, std::ostream* out) { *out << entry.level << " " << entry.text; }
}  // namespace zemrak

namespace {

struct Call {
    std::string program;
    std::vector<std::string> arguments;
    bool capture = false;
    bool operator==(const Call&) const = default;
};

// Answers each call by its position; a program named in `missing` cannot start.
class FakeRunner : public CommandRunner {
public:
    std::map<std::size_t, CommandResult> results;
    std::string missing;
    std::vector<Call> calls;

    CommandResult run(const std::string& program, const std::vector<std::string>& arguments, bool capture) override {
        calls.push_back({program, arguments, capture});
        if (program == missing) throw std::system_error(ENOENT, std::generic_category(), program);
        auto it = results.find(calls.size() - 1);
        return it == results.end() ? CommandResult{} : it->second;
    }
};

const char* const kHost = "ntp.example.org";
// "同步成功" and "拒绝访问。" in GBK.
const char* const kGbkSynced = "\xcd\xac\xb2\xbd\xb3\xc9\xb9\xa6";
const char* const kGbkDenied = "\xbe\xdc\xbe\xf8\xb7\xc3\xce\xca\xa1\xa3";

std::vector<Call> windows_calls(const std::string& host, std::size_t count = 6) {
    const std::vector<Call> all = {
        {text::kCmdNet, {text::kCmdStop, text::kW32Time}, true},
        {text::kCmdW32tm, {text::kUnregister}, true},
        {text::kCmdW32tm, {text::kRegister}, true},
        {text::kCmdNet, {text::kCmdStart, text::kW32Time}, true},
        {text::kCmdW32tm,
         {text::kConfig, text::fill(text::kManualPeerList, "ntp_server", host), text::kSyncFromFlags, text::kReliable},
         true},
        {text::kCmdW32tm, {text::kResync}, true},
    };
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::string failed(const std::string& error) { return text::fill(text::kClockSyncFailed, "err", error); }

TEST(clock_sync_test, outcomes_per_system) {
    struct Case {
        const char* name;
        std::optional<std::string> ntp;
        std::string system;
        unsigned user;
        std::map<std::size_t, CommandResult> results;
        std::string missing;
        std::vector<Call> calls;
        std::vector<LogEntry> log;
        int pauses;
    };
    const Case cases[] = {
        {"windows, every command succeeds",
         kHost,
         "Windows",
         0,
         {{0, {0, std::string(kGbkSynced) + "\r\n", ""}}, {4, {0, "  done  ", "note\r\n"}}},
         "",
         windows_calls(kHost),
         {{"INFO", "同步成功"}, {"INFO", "done"}, {"ERROR", "note"}, {"SUMMARY", text::kClockSyncDone}},
         1},
        {"windows, the first command fails: nothing after it runs",
         kHost,
         "Windows",
         0,
         {{0, {2, "out", std::string(kGbkDenied) + "\r\n"}}},
         "",
         windows_calls(kHost, 1),
         {{"INFO", "out"}, {"ERROR", "拒绝访问。"}, {"ERROR", failed("拒绝访问。")}},
         0},
        {"windows, the fifth command fails with empty error output",
         kHost,
         "Windows",
         0,
         {{4, {1, "", ""}}},
         "",
         windows_calls(kHost, 5),
         {{"ERROR", failed("")}},
         0},
        {"windows, an IPv6 peer stays one argument",
         "2001:db8::1",
         "Windows",
         0,
         {},
         "",
         windows_calls("2001:db8::1"),
         {{"SUMMARY", text::kClockSyncDone}},
         1},
        {"windows, bytes that are not GBK become U+FFFD",
         kHost,
         "Windows",
         0,
         {{1, {0, "\x80ok\xff", "a\x81"}}},
         "",
         windows_calls(kHost),
         {{"INFO", "\ufffdok\ufffd"}, {"ERROR", "a\ufffd"}, {"SUMMARY", text::kClockSyncDone}},
         1},
        {"windows, a program that cannot start",
         kHost,
         "Windows",
         0,
         {},
         "net",
         windows_calls(kHost, 1),
         {{"ERROR", text::fill(text::kClockSyncUnexpected, "err", "net: No such file or directory")}},
         0},
        {"linux without superuser rights",
         kHost,
         "Linux",
         1000,
         {},
         "",
         {},
         {{"WARNING", text::kClockSyncNotAdmin}},
         0},
        {"linux as superuser, ntpdate fails: the error part is empty",
         kHost,
         "Linux",
         0,
         {{0, {1, "", ""}}},
         "",
         {{text::kCmdSudo, {text::kCmdNtpdate, kHost}, false}},
         {{"ERROR", failed("")}},
         0},
        {"macOS as superuser succeeds",
         kHost,
         "Darwin",
         0,
         {},
         "",
         {{text::kCmdSudo, {text::kCmdNtpdate, kHost}, false}},
         {{"SUMMARY", text::kClockSyncDone}},
         1},
        {"linux, sudo missing: nothing runs",
         kHost,
         "Linux",
         0,
         {},
         text::kCmdSudo,
         {},
         {{"WARNING", text::fill(text::kClockSyncProgramMissing, "program", "/usr/bin/sudo")}},
         0},
        {"linux, ntpdate missing: nothing runs",
         kHost,
         "Linux",
         0,
         {},
         text::kCmdNtpdate,
         {},
         {{"WARNING", text::fill(text::kClockSyncProgramMissing, "program", "/usr/sbin/ntpdate")}},
         0},
        {"linux root, a test server with a port: measured only",
         "127.0.0.1:39552",
         "Linux",
         0,
         {},
         "",
         {},
         {{"SUMMARY", text::fill(text::kNtpMeasureOnly, "ntp_server", "127.0.0.1:39552")}},
         0},
        {"windows without administrators' rights: nothing runs",
         kHost,
         "Windows",
         1,
         {},
         "",
         {},
         {{"WARNING", text::kClockSyncNotAdminWindows}},
         0},
        {"windows, a server on the local network: measured only",
         "192.168.1.5",
         "Windows",
         0,
         {},
         "",
         {},
         {{"SUMMARY", text::fill(text::kNtpMeasureOnly, "ntp_server", "192.168.1.5")}},
         0},
        {"another system", kHost, "FreeBSD", 0, {}, "", {}, {{"WARNING", text::kClockSyncUnsupported}}, 0},
        {"windows, NTP setting unset",
         std::nullopt,
         "Windows",
         0,
         {},
         "",
         {},
         {{"SUMMARY", text::kNtpNotConfigured}},
         0},
        {"linux root, NTP setting empty", "", "Linux", 0, {}, "", {}, {{"SUMMARY", text::kNtpNotConfigured}}, 0},
        {"windows, NTP setting shaped like an option",
         "-d",
         "Windows",
         0,
         {},
         "",
         {},
         {{"SUMMARY", text::kNtpNotAHost}},
         0},
        {"linux root, NTP setting shaped like an option",
         "--help",
         "Linux",
         0,
         {},
         "",
         {},
         {{"SUMMARY", text::kNtpNotAHost}},
         0},
        {"windows, NTP setting that is a path",
         "/etc/passwd",
         "Windows",
         0,
         {},
         "",
         {},
         {{"SUMMARY", text::kNtpNotAHost}},
         0},
        {"linux root, NTP setting with a blank",
         "pool.ntp.org extra",
         "Linux",
         0,
         {},
         "",
         {},
         {{"SUMMARY", text::kNtpNotAHost}},
         0},
    };
    for (const auto& c : cases) {
        FakeRunner runner;
        runner.results = c.results;
        runner.missing = c.missing;
        int pauses = 0;
        ClockSyncPlatform platform;
        platform.runner = &runner;
        platform.system_name = [&] { return c.system; };
        platform.effective_user = [&] { return c.user; };
        platform.pause_after_success = [&] { ++pauses; };
        platform.program_exists = [&](const std::string& program) { return program != c.missing; };
        std::vector<LogEntry> log;
        _sync_time_in_thread(
            c.ntp, [&](const LogEntry& e) { log.push_back(e); }, platform);
        EXPECT_EQ(runner.calls, c.calls) << c.name;
        EXPECT_EQ(log, c.log) << c.name;
        EXPECT_EQ(pauses, c.pauses) << c.name;
    }
}

// Only a public time server, named without a port, may set the clock.
TEST(clock_sync_test, servers_that_may_set_the_clock) {
    const std::pair<const char*, bool> cases[] = {
        {"pool.ntp.org", true},
        {"time.windows.com", true},
        {"203.0.113.9", true},
        {"2001:db8::1", true},
        {"pool.ntp.org:123", false},
        {"127.0.0.1:39552", false},
        {"127.0.0.1", false},
        {"127.9.9.9", false},
        {"10.1.2.3", false},
        {"172.16.0.1", false},
        {"172.31.255.1", false},
        {"172.32.0.1", true},
        {"192.168.0.10", false},
        {"169.254.1.1", false},
        {"0.0.0.0", false},
        {"localhost", false},
        {"LOCALHOST", false},
        {"ntp.localhost", false},
        {"::1", false},
        {"fd00::5", false},
        {"fe80::1", false},
        {"::ffff:10.0.0.1", false},
        {"::ffff:8.8.8.8", true},
        {"1.2.3.4.5", false},
        // Other spellings of the same addresses, as the resolver reads them.
        {"127.1", false},
        {"2130706433", false},
        {"0x7f000001", false},
        {"127.0.0.1.", false},
        {"localhost.", false},
        {"0:0:0:0:0:0:0:1", false},
        {"::FFFF:127.0.0.1", false},
        {"fec0::1", false},
        {"FE80:0::1", false},
        {"2001:db8::zz", false},
        {"0177.0.0.1", false},
        {"012.0.0.1", false},
        {"::127.0.0.1", false},
        {"::10.0.0.1", false},
        // Public addresses that only look like local ones in text.
        {"fc::1", true},
        {"fe8::1", true},
        {"1time.example", true},
        {"pool.ntp.org.", true},
    };
    for (const auto& [server, may] : cases) EXPECT_EQ(time_server_may_set_clock(server), may) << server;
}

TEST(clock_sync_test, plain_host_names) {
    const std::pair<const char*, bool> cases[] = {
        {"pool.ntp.org", true},
        {"time-a.example", true},
        {"192.0.2.7", true},
        {"::1", true},
        {"", false},
        {"-d", false},
        {"/x", false},
        {"a b", false},
        {"a;b", false},
        {"时间.cn", false},
        {"a\nb", false},
        {"a/b", false},
    };
    for (const auto& [host, plain] : cases) EXPECT_EQ(is_plain_ntp_host(host), plain) << host;
}

// Windows runs its time commands from the system folder only.
TEST(clock_sync_test, windows_commands_by_their_full_path) {
    const std::string folder = "C:\\Windows\\system32";
    EXPECT_EQ(system_program_path(folder, "net"), "C:\\Windows\\system32\\net.exe");
    EXPECT_EQ(system_program_path(folder, "w32tm"), "C:\\Windows\\system32\\w32tm.exe");
    EXPECT_EQ(system_program_path(folder + "\\", "w32tm.exe"), "C:\\Windows\\system32\\w32tm.exe");
    EXPECT_EQ(system_program_path(folder, "D:\\tools\\net.exe"), "D:\\tools\\net.exe");
}

TEST(clock_sync_test, gbk_decoding_is_strict) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii\r\n", "plain ascii\r\n"},
        {kGbkSynced, "同步成功"},
        {"\x80", "\ufffd"},  // the euro sign of code page 936 is not GBK
        {"\xff", "\ufffd"},
        {"a\x81", "a\ufffd"},  // a lead byte cut off at the end
        {"\x81\x20"
         "b",
         "\ufffd b"},  // a lead byte without a valid trail byte
        {std::string("\xcd\xac\x80\xb2\xbd"), "同\ufffd步"},
        {std::string("x\0y", 3), std::string("x\0y", 3)},
    };
    for (const auto& [bytes, utf8] : cases) EXPECT_EQ(decode_gbk(bytes), utf8) << utf8;
}

// The system runner: outputs captured apart, arguments passed whole, exit
// codes, a program that does not exist; on Linux through sh (and signals),
// on Windows through test_child, where each argument must reach the program
// as one whatever it holds (Windows passes one command line, which the
// runner quotes for the C runtime's rules).
#ifdef _WIN32
TEST(clock_sync_test, system_runner_runs_programs_directly) {
    SystemCommandRunner runner;
    const std::string child = ZEMRAK_TEST_CHILD;
    EXPECT_EQ(runner.run(child, {"outputs", "3"}, true), (CommandResult{3, "out", "err"}));
    const std::vector<std::string> arguments{"args",   "a b",       "",       "$HOME;x",    "say \"hi\"",
                                             "back\\", "c:\\a b\\", "%PATH%", "x & echo y", "代币"};
    EXPECT_EQ(runner.run(child, arguments, true).standard_output,
              "a b||$HOME;x|say \"hi\"|back\\|c:\\a b\\|%PATH%|x & echo y|代币|");
    auto large = runner.run(child, {"large"}, true);
    EXPECT_EQ(large.standard_output.size(), 300000u);
    EXPECT_EQ(large.standard_error.size(), 300000u);
    EXPECT_EQ(runner.run(child, {"outputs", "0"}, false).exit_code, 0);
    EXPECT_THROW(runner.run("zemrak-no-such-program", {}, true), std::system_error);
    EXPECT_THROW(runner.run("zemrak-no-such-program", {}, false), std::system_error);
}

// A program that hangs is ended at the limit, with what it started (its
// job), whether its outputs are captured or not.
TEST(clock_sync_test, a_hung_time_command_is_ended_at_its_limit) {
    // Long enough for the child to start its own child, even under Wine.
    SystemCommandRunner runner(std::chrono::milliseconds(3000));
    const std::string child = ZEMRAK_TEST_CHILD;
    const std::string pid_file = ::testing::TempDir() + "zemrak-hung-child.pid";
    for (bool capture : {true, false}) {
        SCOPED_TRACE(capture);
        std::remove(pid_file.c_str());
        try {
            runner.run(child, {"hang", pid_file}, capture);
            ADD_FAILURE() << "no time-out";
        } catch (const CommandTimedOut& e) {
            EXPECT_EQ(std::string(e.what()), child + " 运行超过 3 秒未结束，已终止。");
        }
        std::ifstream pid_text(pid_file);
        DWORD grandchild = 0;
        pid_text >> grandchild;
        ASSERT_GT(grandchild, 0u);
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, grandchild);
        if (process != nullptr) {
            EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0) << "the program's child still runs";
            CloseHandle(process);
        }
    }
#else
TEST(clock_sync_test, system_runner_runs_programs_directly) {
    SystemCommandRunner runner;
    auto both = runner.run("sh", {"-c", "printf out; printf err >&2; exit 3"}, true);
    EXPECT_EQ(both, (CommandResult{3, "out", "err"}));

    auto arguments = runner.run("sh", {"-c", "printf '%s|' \"$@\"", "sh", "a b", "", "$HOME;x"}, true);
    EXPECT_EQ(arguments.standard_output, "a b||$HOME;x|");

    // Much more than a pipe holds, on both outputs at once.
    auto large = runner.run("sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"}, true);
    EXPECT_EQ(large.standard_output.size(), 300000u);
    EXPECT_EQ(large.standard_error.size(), 300000u);

    EXPECT_EQ(runner.run("sh", {"-c", "kill -9 $$"}, true).exit_code, -9);
    EXPECT_EQ(runner.run("sh", {"-c", "exit 0"}, false), CommandResult{});
    EXPECT_THROW(runner.run("zemrak-no-such-program", {}, true), std::system_error);
    EXPECT_THROW(runner.run("zemrak-no-such-program", {}, false), std::system_error);
}

// A program that hangs is ended at the limit, with what it started, whether
// its outputs are captured or not; the clock synchronisation then logs its
// failure line instead of waiting for ever.
TEST(clock_sync_test, a_hung_time_command_is_ended_at_its_limit) {
    SystemCommandRunner runner(std::chrono::milliseconds(300));
    const std::string pid_file = ::testing::TempDir() + "zemrak-hung-child.pid";
    for (bool capture : {true, false}) {
        SCOPED_TRACE(capture);
        try {
            // The shell starts a child that keeps the outputs open, then waits.
            runner.run("sh", {"-c", "sleep 60 & echo $! > " + pid_file + "; wait"}, capture);
            ADD_FAILURE() << "no time-out";
        } catch (const CommandTimedOut& e) {
            EXPECT_STREQ(e.what(), "sh 运行超过 0.3 秒未结束，已终止。");
        }
        std::ifstream pid_text(pid_file);
        int child = 0;
        pid_text >> child;
        ASSERT_GT(child, 0);
        // Ended with its group (a zombie until its parent's end is reaped, at most).
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
            std::string line;
            std::getline(stat, line);
            gone = !stat || line.find(") Z ") != std::string::npos;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(gone) << child;
    }
#endif

    struct HangingRunner : CommandRunner {
        CommandResult run(const std::string& program, const std::vector<std::string>&, bool) override {
            throw CommandTimedOut(command_timeout_text(program, SystemCommandRunner::kDefaultLimit));
        }
    } hanging;
    std::vector<LogEntry> entries;
    ClockSyncPlatform platform;
    platform.runner = &hanging;
    platform.system_name = [] { return std::string(text::kSystemWindows); };
    _sync_time_in_thread(
        kHost, [&](const LogEntry& entry) { entries.push_back(entry); }, platform);
    EXPECT_EQ(entries, (std::vector<LogEntry>{{"ERROR", failed("net 运行超过 60 秒未结束，已终止。")}}));
}

}  // namespace
