// SPDX-License-Identifier: GPL-3.0-or-later
// End to end: zemrak-cli against the exchange-sim program, both as processes:
// cycles, faults, refusals, limits, stops.
#include "e2e_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

using namespace zemrak;
using zemrak::testing::CliResult;
using zemrak::testing::e2e_test;
using zemrak::testing::kDemoSecret;
using zemrak::testing::read_file;
namespace fs = std::filesystem;

namespace {

TEST_F(e2e_test, twenty_clean_cycles) {
    start_simulator();
    capture_session();
    auto result = run_cycles(20);
    EXPECT_EQ(result.exit_code, 0) << result.err.substr(result.err.size() > 3000 ? result.err.size() - 3000 : 0);
    EXPECT_TRUE(result.has_line("最终状态: STOPPED_SUCCESS"));
    EXPECT_TRUE(result.has_line("完成轮次: 20/20"));
    EXPECT_TRUE(result.has_line("    🌀 第 20/20 轮完成 🌀"));
    EXPECT_EQ(printed_volume(result), Decimal::parse(expected_volume(result).to_fixed(2)));
    expect_clean_account();
}

TEST_F(e2e_test, faults_lose_and_double_count_nothing) {
    // A challenge may land on the final sweep's sell, which does not answer
    // challenges: it retries until the challenge lapses.
    start_simulator({"--fill-mode", "partial", "--partial-parts", "2", "--partial-interval-ms", "30",
                     "--challenge-every", "7", "--challenge-lifetime-ms", "1500"});
    capture_session();
    control({{"faults",
              {{"server_error_share", 0.05},
               {"endpoints", {"place", "cancel", "open_orders", "balance"}},
               {"refuse_cancels", 1},
               {"compress", true}}},
             {"drop_streams_every", 2.0}});
    Decimal usdt_before = usdt_free(state());
    std::vector<Decimal> cycle_end_tokens;
    auto result =
        run_cycles(20, {{"ZEMRAK_TOTP_SECRET", kDemoSecret}}, "1", token_balance_at_cycle_ends(cycle_end_tokens));
    EXPECT_EQ(result.exit_code, 0) << result.out.substr(result.out.size() > 4000 ? result.out.size() - 4000 : 0);
    EXPECT_TRUE(result.has_line("最终状态: STOPPED_SUCCESS"));
    EXPECT_TRUE(result.has_line("完成轮次: 20/20"));
    Json s = state();
    EXPECT_GE(s["challenges"]["passed"].get<int>(), 1);
    EXPECT_EQ(printed_volume(result), Decimal::parse(expected_volume(result).to_fixed(2)));
    EXPECT_EQ(cycle_end_tokens.size(), 20u);
    for (std::size_t i = 0; i < cycle_end_tokens.size(); ++i) {
        EXPECT_LT(cycle_end_tokens[i], Decimal(1)) << "cycle " << i + 1;
    }
    expect_profits_match_the_wallet(result, usdt_before);
    expect_clean_account();
}

TEST_F(e2e_test, runs_that_cannot_go_on) {
    start_simulator();
    capture_session();

    control({{"usdt", "5"}});
    auto poor = run_cycles(3);
    EXPECT_EQ(poor.exit_code, 3);
    EXPECT_TRUE(poor.has_line("⚠️ USDT余额不满足最低启动金额: 5.00"));
    EXPECT_TRUE(poor.has_line("🚨 请至少再转入 7.00 USDT 到资金账户"));

    control({{"usdt", "1000"}, {"challenge_every", 3}});
    auto wrong_code = run_cycles(3, {{"ZEMRAK_TOTP_SECRET", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"}});
    EXPECT_EQ(wrong_code.exit_code, 1);
    EXPECT_TRUE(wrong_code.has_line("连续 3 次验证失败，机器人将停止。"));
    EXPECT_FALSE(wrong_code.has_line("程序准备退出，启动最终清扫流程..."));
    EXPECT_EQ(state()["challenges"]["failed_verifications"], 3);

    control({{"session_expired", true}});
    auto expired = run_cycles(3);
    EXPECT_EQ(expired.exit_code, 4);
    EXPECT_TRUE(expired.has_line("🚨 请求头授权已过期，请在网站扫码登录后抓取。"));
}

// The exchange's time (and its SNTP server's) 45 s ahead of this machine's
// clock, with a risk challenge on every second placement: the codes pass with
// the measured offset; measured from a dead port, they come from the clock
// and fail, as the check of the check.
TEST_F(e2e_test, codes_follow_the_measured_clock) {
    start_simulator({"--sntp-offset", "45", "--challenge-every", "2"});
    capture_session();
    auto corrected = run_cycles(2, {{"ZEMRAK_TOTP_SECRET", kDemoSecret}});
    EXPECT_EQ(corrected.exit_code, 0) << corrected.out.substr(corrected.out.size() > 3000 ? corrected.out.size() - 3000
                                                                                          : 0);
    EXPECT_TRUE(corrected.has_line("🕒 本机时钟偏差 +45.0 秒。")) << corrected.out.substr(0, 2000);
    EXPECT_TRUE(corrected.has_line("完成轮次: 2/2"));
    const Json s = state();
    EXPECT_GE(s["challenges"]["passed"].get<int>(), 2);
    EXPECT_EQ(s["challenges"]["failed_verifications"].get<int>(), 0);
    EXPECT_GE(s["sntp"]["answered"].get<int>(), 1);
    expect_clean_account();

    // 45 s behind passes the exchange's grace of one step half of the time;
    // 75 s never does.
    control({{"sntp_offset_seconds", 75}});
    const std::string dead = "127.0.0.1:" + std::to_string(zemrak::testing::free_port());
    auto uncorrected = run_cycles(2, {{"ZEMRAK_TOTP_SECRET", kDemoSecret}, {"ZEMRAK_NTP_SERVER", dead}});
    EXPECT_EQ(uncorrected.exit_code, 1);
    EXPECT_NE(uncorrected.out.find("\n⚠️ 无法测量时钟偏差: "), std::string::npos)
        << uncorrected.out.substr(0, 2000);
    EXPECT_TRUE(uncorrected.has_line("连续 3 次验证失败，机器人将停止。"));
    EXPECT_EQ(state()["challenges"]["failed_verifications"].get<int>(), 3);
}

TEST_F(e2e_test, runner_refusals_and_exit_codes) {
    start_simulator();
    capture_session();
    std::ofstream(dir_ / "empty.txt").close();
    struct Case {
        std::vector<std::string> options;  // after "run --base-asset ALPHA_101"
        std::string stdin_text;
        const char* message;  // on standard error; exit code 2 in every row
    };
    const std::string nines(9300, '9');
    const Case cases[] = {
        {{"--cycles", "1.0"}, "", "交易次数格式不正确，必须是整数。"},
        {{"--cycles", "-3"}, "", "交易次数必须至少为 1。"},
        {{"--amount", "0"}, "", "交易金额必须大于0。"},
        {{"--amount", "-5"}, "", "交易金额必须大于0。"},
        {{"--amount", "0.00000001"}, "", "交易金额至少为 0.01 USDT。"},
        {{"--amount", "1e30"}, "", "交易金额不能超过 1000000 USDT。"},
        {{"--amount", nines}, "", "交易金额格式不正确，必须是数字。"},  // beyond the decimal context
        {{"--amount", "1E+999999"}, "", "交易金额不能超过 1000000 USDT。"},
        {{"--delay", "-1"}, "", "交易延迟不能为负数。"},
        {{"--delay", "100000"}, "", "轮次间隔不能超过 3600 秒。"},
        {{"--loss-limit", "0"}, "", "止损额度和目标交易量必须是大于0的数字。"},
        {{"--loss-limit", "-1"}, "", "止损额度和目标交易量必须是大于0的数字。"},
        {{"--loss-limit", "abc"}, "", "止损额度和目标交易量必须是大于0的数字。"},
        {{"--target-volume", "0"}, "", "止损额度和目标交易量必须是大于0的数字。"},
        {{"--target-volume", "1e"}, "", "止损额度和目标交易量必须是大于0的数字。"},
        {{"--totp-stdin"}, "empty.txt", "标准输入中没有验证码密钥。"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"run", "--base-asset", "ALPHA_101"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto result = cli(args, c.stdin_text.empty() ? "" : (dir_ / c.stdin_text).string());
        EXPECT_EQ(result.exit_code, 2) << c.options.back().substr(0, 20);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err.substr(0, 300);
    }
    EXPECT_TRUE(state()["orders"].empty());

    // A proxy of the wrong shape would send every request direct: refused
    // by the capture, and by a run whose config.json was edited to hold one.
    auto odd_proxy = cli({"capture", "--proxy-type", "http", "--proxy-string", "127.0.0.1:9:user"},
                         (dir_ / "sim" / "session.txt").string());
    EXPECT_EQ(odd_proxy.exit_code, 2) << odd_proxy.out;
    EXPECT_NE(odd_proxy.err.find("代理格式不正确"), std::string::npos) << odd_proxy.err;
    capture_session();
    Json config = Json::parse(read_file(dir_ / "home" / "config.json"));
    config["proxy_type"] = "http";
    config["proxy_string"] = "127.0.0.1:9:user";
    std::ofstream(dir_ / "home" / "config.json") << config.dump();
    auto refused = run_cycles(1);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.err.find("代理格式不正确"), std::string::npos) << refused.err;

    // An endless paste is read only up to the limit and refused.
    auto endless = cli({"capture"}, "/dev/zero");
    EXPECT_NE(endless.exit_code, 0);
    EXPECT_TRUE(endless.has_line("🚨 请求头内容过大（超过1MB），请只粘贴请求头。")) << endless.out;

    // config.json that cannot be written: the session works, the exit code says it was not saved.
    fs::remove(dir_ / "home" / "config.json");
    fs::create_directories(dir_ / "home" / "config.json" / "blocked");
    auto unsaved = cli({"capture"}, (dir_ / "sim" / "session.txt").string());
    EXPECT_EQ(unsaved.exit_code, 1);
    EXPECT_NE(unsaved.out.find("🚨 保存配置失败: "), std::string::npos) << unsaved.out;
}

void plant_fifo(const fs::path& path) {
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
}

// Runs that cannot begin or go on say why, with the exit code a script can
// act on: unusable files, an exchange out of reach, an expired session.
TEST_F(e2e_test, starts_that_cannot_begin_say_why) {
    start_simulator();
    capture_session();
    const fs::path settings_file = dir_ / "home" / "zemrak_settings.json";
    const fs::path config_file = dir_ / "home" / "config.json";
    const std::string settings = read_file(settings_file);
    const std::string config = read_file(config_file);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> args;  // empty: a three-cycle run
        std::vector<std::pair<std::string, std::string>> environment;
        int exit_code;
        const char* line;  // on standard output or error
    };
    const Case cases[] = {
        {"a settings file that is no JSON",
         [&] { std::ofstream(settings_file) << "web_host=127.0.0.1"; },
         {},
         {},
         2,
         "zemrak-cli: 设置文件 "},
        {"a settings file cut in half",
         [&] { std::ofstream(settings_file) << settings.substr(0, settings.size() / 2); },
         {"capture"},
         {},
         2,
         "无法读取：内容不是有效的 JSON 对象"},
        {"a corrupt config.json",
         [&] { std::ofstream(config_file) << "{\"request_headers\": "; },
         {},
         {},
         4,
         "，已保留原文件，请重新解析请求头。"},
        {"a refused connection at the session check",
         [] {},
         {},
         {{"ZEMRAK_WEB_HOST", "127.0.0.1:9"}},
         1,
         "🚨 无法连接交易所，请检查网络或代理："},
        {"a 503 at the session check",
         [&] {
             control({{"faults", {{"server_error_share", 1.0}, {"endpoints", {"listen_key"}}}}});
         },
         {},
         {},
         1,
         "🚨 无法连接交易所，请检查网络或代理：HTTP 503"},
        // A FIFO planted at a file the runner reads would hang it: named and refused.
        {"a FIFO in place of the settings file",
         [&] { plant_fifo(settings_file); },
         {},
         {},
         2,
         "zemrak_settings.json 无法读取：是管道（FIFO），不是普通文件，已拒绝读取"},
        {"a FIFO in place of config.json",
         [&] { plant_fifo(config_file); },
         {},
         {},
         4,
         "config.json: 是管道（FIFO），不是普通文件，已拒绝读取"},
        {"a FIFO in place of the run's lock",
         [&] { plant_fifo(dir_ / "home" / "run_ALPHA_101.lock"); },
         {},
         {},
         2,
         "run_ALPHA_101.lock: 不是本程序自己的普通文件"},
        {"a funding wallet that cannot be read",
         [&] {
             control({{"faults", {{"server_error_share", 1.0}, {"endpoints", {"wallet"}}}}});
         },
         {"run", "--base-asset", "ALPHA_101", "--cycles", "3", "--patience", "2"},
         {},
         1,
         "🚨 无法查询资金账户余额，未开始交易：HTTP 503"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::string config_before = fs::is_regular_file(config_file) ? read_file(config_file) : "";
        CliResult result = c.args.empty()                ? run_cycles(3, c.environment)
                           : c.args.front() == "capture" ? cli(c.args, (dir_ / "sim" / "session.txt").string())
                                                         : cli(c.args, "", c.environment);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
        EXPECT_NE((result.out + result.err).find(c.line), std::string::npos) << result.out << result.err;
        EXPECT_EQ(result.err.find("terminate called"), std::string::npos);
        EXPECT_FALSE(result.has_line("✅ 记录到初始USDT余额: 0.00"));
        if (fs::is_regular_file(config_file)) {
            EXPECT_EQ(read_file(config_file), config_before) << "config.json is kept as it was";
        }
        for (const fs::path& planted : {settings_file, config_file, dir_ / "home" / "run_ALPHA_101.lock"}) {
            if (fs::is_fifo(planted)) fs::remove(planted);
        }
        std::ofstream(settings_file) << settings;
        std::ofstream(config_file) << config;
        control({{"faults", {{"server_error_share", 0.0}}}});
    }
    EXPECT_TRUE(state()["orders"].empty());

    // An expiry between cycles ends the run at once: exit 4, no PnL.
    auto expired = run_cycles(20, {}, "5", [&, armed = false](const fs::path& out) mutable {
        if (!armed && read_file(out).find("轮完成") != std::string::npos) {
            armed = true;
            control({{"session_expired", true}});
        }
    });
    EXPECT_EQ(expired.exit_code, 4) << expired.out;
    EXPECT_TRUE(expired.has_line("🚨 请求头授权已过期，请在网站扫码登录后抓取。"));
    EXPECT_EQ(expired.count_containing("买单失败"), 0) << expired.out;
    EXPECT_LE(state()["session_refusals"].value("place", 0), 1);
    EXPECT_TRUE(expired.has_line(kPnlNotMeasuredLine));
    EXPECT_TRUE(expired.has_line("累计盈亏: -"));
}

// A run stops through its final sweep at its loss limit (here reached by
// the cycles' own costs) or at its volume target, whichever comes before
// the cycle count.
TEST_F(e2e_test, loss_limit_and_volume_target) {
    start_simulator();
    capture_session();
    // Each cycle costs about 0.04 USDT (spread and commission): a 0.1 limit
    // is reached after a few cycles, whatever the machine's speed.
    auto limited = cli({"run", "--base-asset", "ALPHA_101", "--cycles", "10", "--amount", "10", "--delay", "0",
                        "--amount-float", "off", "--loss-limit", "0.1", "--verbose"});
    EXPECT_EQ(limited.exit_code, 0) << limited.out << limited.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        limited.out, match,
        std::regex(
            "\n🛑 本次运行亏损 (\\S+) USDT，已达到止损额度 0.1 USDT，停止交易并清扫。\n")))
        << limited.out;
    const Decimal told_loss = Decimal::parse(match[1].str());
    EXPECT_TRUE(limited.has_line("最终状态: STOPPED_SUCCESS"));
    // Stopped after the first cycle at which the run's own result (each
    // cycle's profit less its USDT commission, summed) reached the limit.
    ASSERT_TRUE(std::regex_search(limited.out, match, std::regex("\n完成轮次: (\\d+)/10\n"))) << limited.out;
    int reached_at = 0;
    Decimal own_result;
    const std::regex cycle_lines("本轮利润: (\\S+) USDT\n(?:   本轮手续费: (\\S+) USDT\n)?");
    for (std::sregex_iterator it(limited.out.begin(), limited.out.end(), cycle_lines), end; it != end; ++it) {
        ++reached_at;
        own_result = own_result + Decimal::parse((*it)[1].str());
        if ((*it)[2].matched) own_result = own_result - Decimal::parse((*it)[2].str());
        if (own_result <= Decimal::parse("-0.1")) break;
    }
    EXPECT_EQ(std::stoi(match[1].str()), reached_at) << limited.out;
    EXPECT_LT(reached_at, 10) << limited.out;
    // The cycles' lines are rounded to 8 places, the told loss to 4.
    EXPECT_LE(told_loss + own_result, Decimal::parse("0.0001")) << limited.out;
    EXPECT_GE(told_loss + own_result, Decimal::parse("-0.0001")) << limited.out;
    EXPECT_EQ(limited.count_containing("轮完成 🌀"), std::stoi(match[1].str()));
    EXPECT_NE(limited.out.find("启动最终清扫"), std::string::npos);
    expect_clean_account();

    auto targeted = cli({"run", "--base-asset", "ALPHA_101", "--cycles", "10", "--amount", "10", "--delay", "0",
                         "--amount-float", "off", "--target-volume", "25"});
    EXPECT_EQ(targeted.exit_code, 0) << targeted.out << targeted.err;
    ASSERT_TRUE(std::regex_search(targeted.out, match,
                                  std::regex("\n🎯 已达到目标交易量 (\\S+) USDT（目标 25 USDT），停止交易并清扫。\n")))
        << targeted.out;
    EXPECT_GE(Decimal::parse(match[1].str()), Decimal(25));
    EXPECT_EQ(Decimal::parse(match[1].str()), printed_volume(targeted));
    EXPECT_TRUE(targeted.has_line("最终状态: STOPPED_SUCCESS"));
    EXPECT_TRUE(targeted.has_line("完成轮次: 3/10")) << targeted.out;
    expect_clean_account();
}

// A stop that meets a sell which never fills: the leg at work gets its
// grace, then the final sweep cancels and sells; the run's own result is
// the wallet's change.
TEST_F(e2e_test, a_stop_is_carried_out_within_its_grace) {
    start_simulator({"--fill-mode", "delayed", "--fill-delay-ms", "150"});
    capture_session();
    const Decimal usdt_before = usdt_free(state());
    auto run = start_long_run("grace", {"--stop-grace", "5", "--verbose", "--amount-float", "off"});
    ASSERT_TRUE(wait_for_output("grace", "轮完成", 400));
    ASSERT_TRUE(wait_for_output("grace", "完全成交。", 400));
    control({{"fill_mode", "never"}});
    ASSERT_TRUE(wait_for_output("grace", "跟踪卖单", 400));
    run->signal(SIGTERM);
    ASSERT_TRUE(wait_for_output("grace", "程序准备退出，启动最终清扫流程...", 400));
    control({{"fill_mode", "immediate"}});
    auto code = run->wait(std::chrono::seconds(120));
    ASSERT_TRUE(code.has_value());
    std::string out = read_file(dir_ / "grace.out");
    EXPECT_EQ(*code, 0) << out;
    const auto requested =
        out.find("⏹ 已收到停止请求：本轮完成后执行最终清扫（最多等待 5 秒）。");
    // The line states the seconds really waited: the grace, or a little
    // more when the leg's step ended after it.
    std::smatch waited;
    ASSERT_TRUE(
        std::regex_search(out, waited, std::regex("⏹ 停止请求后已等待 (\\d+) 秒，转入最终清扫。")))
        << out;
    EXPECT_GE(std::stoi(waited[1].str()), 5);
    const auto graced = static_cast<std::string::size_type>(waited.position(0));
    ASSERT_NE(requested, std::string::npos);
    EXPECT_LT(requested, graced);
    EXPECT_LT(graced, out.find("程序准备退出，启动最终清扫流程..."));
    EXPECT_NE(out.find("最终状态: STOPPED_SUCCESS"), std::string::npos);
    expect_clean_account();
    std::smatch own;
    ASSERT_TRUE(std::regex_search(out, own, std::regex("📊 本次运行成交盈亏: (\\S+) USDT")));
    Decimal difference = Decimal::parse(own[1].str()) - (usdt_free(state()) - usdt_before);
    EXPECT_LE(difference.is_negative() ? -difference : difference, Decimal::parse("0.02")) << out;
}

// Every stop signal ends a run through its final sweep, also after the
// reader of its output went away (`| tee log` ended by the same Ctrl-C, or a
// closed terminal): nothing is left on the account.
TEST_F(e2e_test, stop_signals_end_runs_through_the_final_sweep) {
    struct Case {
        const char* name;
        int signal;  // 0: "zemrak-cli stop" from another console
        bool output_closed;
    };
    const Case cases[] = {
        {"stop_command", 0, false},
        {"sigint", SIGINT, false},
        {"sigterm", SIGTERM, false},
        {"sighup", SIGHUP, false},
        {"sigint_with_the_output_closed", SIGINT, true},
    };
    start_simulator();
    capture_session();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out_path = dir_ / (std::string(c.name) + ".out");
        int reader = -1;
        if (c.output_closed) {
            ASSERT_EQ(mkfifo(out_path.c_str(), 0600), 0);
            reader = ::open(out_path.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
        }
        zemrak::testing::ChildProcess run(
            {ZEMRAK_CLI_BIN, "run", "--base-asset", "ALPHA_101", "--cycles", "1000", "--amount", "10", "--delay", "0"},
            {"",
             out_path.string(),
             (dir_ / (std::string(c.name) + ".err")).string(),
             {{"ZEMRAK_HOME", (dir_ / "home").string()}, {"ZEMRAK_WAIT_SCALE", "0.1"}}});
        if (c.output_closed) {
            std::string seen;
            char buffer[4096];
            for (int i = 0; i < 800 && seen.find("轮完成") == std::string::npos; ++i) {
                const ssize_t got = ::read(reader, buffer, sizeof buffer);
                if (got > 0) seen.append(buffer, static_cast<std::size_t>(got));
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            ASSERT_NE(seen.find("轮完成"), std::string::npos) << seen;
            ::close(reader);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // writes now fail
        } else {
            ASSERT_TRUE(wait_for_output(c.name, "轮完成"));
        }
        // A crash of the runner would write no core file (it holds the session).
        const std::string limits = read_file("/proc/" + std::to_string(run.pid()) + "/limits");
        EXPECT_TRUE(std::regex_search(limits, std::regex("Max core file size +0 +0 "))) << limits;
        const std::vector<std::string> stop_command{ZEMRAK_CLI_BIN, "stop", "--base-asset", "ALPHA_101"};
        const zemrak::testing::ChildProcess::Options stop_options{"",
                                                                  (dir_ / "stop.out").string(),
                                                                  (dir_ / "stop.err").string(),
                                                                  {{"ZEMRAK_HOME", (dir_ / "home").string()}}};
        if (c.signal == 0) {
            zemrak::testing::ChildProcess stop(stop_command, stop_options);
            auto stopped = stop.wait(std::chrono::seconds(120));
            ASSERT_TRUE(stopped.has_value());
            EXPECT_EQ(*stopped, 0) << read_file(dir_ / "stop.out");
            EXPECT_EQ(
                read_file(dir_ / "stop.out"),
                "⏹ 已请求 ALPHA_101 的运行停止，正在等待它执行最终清扫并结束...\n✅ ALPHA_101 的运行已结束。\n");
        } else {
            run.signal(c.signal);
        }
        auto code = run.wait(std::chrono::seconds(120));
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0) << read_file(dir_ / (std::string(c.name) + ".err"));
        if (c.signal == 0) {
            // Nothing runs now: said, and no request is left for a later run.
            zemrak::testing::ChildProcess again(stop_command, stop_options);
            EXPECT_EQ(again.wait(std::chrono::seconds(30)), 1);
            EXPECT_NE(read_file(dir_ / "stop.out").find("ℹ️ ALPHA_101 没有正在运行的副本"),
                      std::string::npos);
            EXPECT_FALSE(fs::exists(dir_ / "home" / "run_ALPHA_101.stop"));
        }
        if (!c.output_closed) {
            const std::string out = read_file(out_path);
            EXPECT_NE(out.find("收到停止请求..."), std::string::npos) << out;
            EXPECT_NE(out.find("最终状态: STOPPED_SUCCESS"), std::string::npos) << out;
        }
        expect_clean_account();
    }
}

// A stop during the start-up (the token list, the session check, the clock)
// ends the runner at once, unstarted: exit 130, nothing placed.
TEST_F(e2e_test, a_stop_before_the_run_starts_ends_it_unstarted) {
    start_simulator();
    capture_session();
    control({{"faults", {{"latency_ms", {{"*", 20000}}}}}});
    zemrak::testing::ChildProcess run(
        {ZEMRAK_CLI_BIN, "run", "--base-asset", "ALPHA_101", "--cycles", "1", "--amount", "10", "--delay", "0"},
        {"",
         (dir_ / "early.out").string(),
         (dir_ / "early.err").string(),
         {{"ZEMRAK_HOME", (dir_ / "home").string()}}});
    ASSERT_TRUE(wait_for_output("early", "🌐 代理"));
    run.signal(SIGTERM);
    auto code = run.wait(std::chrono::seconds(10));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 130);
    EXPECT_NE(read_file(dir_ / "early.out").find("⏹ 已收到停止请求，尚未下单，已退出。"),
              std::string::npos);
    control({{"faults", {{"latency_ms", Json::object()}}}});
    EXPECT_TRUE(state()["orders"].empty());
}

}  // namespace
