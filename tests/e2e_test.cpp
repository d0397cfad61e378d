// End to end: zemrak-cli against the exchange-sim program, both as processes.
#include "core/history/trade_history.hpp"
#include "helpers/child_process.hpp"
#include "helpers/engine_run.hpp"
#include "helpers/proxies.hpp"
#include "support/decimal.hpp"
#include "support/http_transport.hpp"
#include "support/json_io.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace zemrak;
using zemrak::testing::ChildProcess;

namespace {

const char* kDemoSecret = "JBSWY3DPEHPK3PXPJBSWY3DP";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct CliResult {
    int exit_code = -1;
    std::string out;
    std::string err;
    bool has_line(const std::string& line) const { return ("\n" + out).find("\n" + line + "\n") != std::string::npos; }
    int count_containing(const std::string& part) const {
        int n = 0;
        for (std::size_t at = out.find(part); at != std::string::npos; at = out.find(part, at + 1)) ++n;
        return n;
    }
};

class e2e_test : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        dir_ = fs::temp_directory_path() / ("zemrak-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home");
    }
    void TearDown() override {
        if (sim_) {
            sim_->signal(SIGTERM);
            sim_->wait(std::chrono::seconds(10));
        }
        sim_.reset();
        if (!HasFailure() && std::getenv("ZEMRAK_KEEP_E2E") == nullptr) fs::remove_all(dir_);
    }

    void start_simulator(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {ZEMRAK_SIM_BIN, "--work-dir", (dir_ / "sim").string(), "--write-settings",
                                         (dir_ / "home" / "zemrak_settings.json").string(), "--seed", "3",
                                         "--trades-per-second", "20", "--volatility", "0.0002", "--log-level", "warning"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<ChildProcess>(
            argv, ChildProcess::Options{"", (dir_ / "sim.out").string(), (dir_ / "sim.err").string(), {}});
        for (int i = 0; i < 200 && read_file(dir_ / "sim.out").find("\nready\n") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        std::smatch match;
        std::string out = read_file(dir_ / "sim.out");
        ASSERT_TRUE(std::regex_search(out, match, std::regex("control_url=(\\S+)"))) << out;
        control_url_ = match[1];
    }

    Json call_control(const std::string& method, const std::string& path, const std::optional<Json>& body = {}) {
        HttpRequest request;
        request.method = method;
        request.url = control_url_ + path;
        if (body) request.body = dump_compact(*body);
        request.ca_file = (dir_ / "sim" / "ca.pem").string();
        auto response = http_perform(request);
        EXPECT_EQ(response.status, 200) << response.body;
        return parse_json(response.body).value_or(Json());
    }
    void control(const Json& changes) { call_control("POST", "/control", changes); }
    Json state() { return call_control("GET", "/state"); }

    // `watch`, when given, is called with the output file every few
    // milliseconds while the process runs.
    CliResult cli(const std::vector<std::string>& args, const std::string& stdin_path = "",
                  std::vector<std::pair<std::string, std::string>> environment = {},
                  const std::function<void(const fs::path&)>& watch = {}) {
        static int runs = 0;
        std::string name = "cli-" + std::to_string(runs++);
        std::vector<std::string> argv = {ZEMRAK_CLI_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        environment.emplace_back("ZEMRAK_HOME", (dir_ / "home").string());
        environment.emplace_back("ZEMRAK_WAIT_SCALE", "0.1");
        ChildProcess process(argv, {stdin_path, (dir_ / (name + ".out")).string(), (dir_ / (name + ".err")).string(),
                                    environment});
        CliResult result;
        std::atomic<bool> ended{false};
        std::thread watcher;
        if (watch) {
            watcher = std::thread([&] {
                while (!ended) {
                    watch(dir_ / (name + ".out"));
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        }
        auto code = process.wait(std::chrono::seconds(240));
        ended = true;
        if (watcher.joinable()) watcher.join();
        EXPECT_TRUE(code.has_value()) << "zemrak-cli did not end";
        result.exit_code = code.value_or(-1);
        result.out = read_file(dir_ / (name + ".out"));
        result.err = read_file(dir_ / (name + ".err"));
        return result;
    }
    void capture_session() {
        auto result = cli({"capture"}, (dir_ / "sim" / "session.txt").string());
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        ASSERT_TRUE(result.has_line("✅ 当前配置已自动保存。")) << result.out;
    }
    // The amount does not float: a buy whose report never came counts as the
    // configured amount, which then equals what it spent within a cent.
    CliResult run_cycles(int cycles, std::vector<std::pair<std::string, std::string>> environment = {},
                         const std::string& delay = "0", const std::function<void(const fs::path&)>& watch = {}) {
        return cli({"run", "--base-asset", "ALPHA_101", "--symbol", "ZETA", "--cycles", std::to_string(cycles),
                    "--amount", "10", "--delay", delay, "--random-delay", "off", "--amount-float", "off", "--verbose"},
                   "", std::move(environment), watch);
    }
    // The token balance at the end of each counted cycle, read from the
    // simulator as soon as the cycle's summary appears (the pause between
    // cycles leaves time before the next buy).
    std::function<void(const fs::path&)> token_balance_at_cycle_ends(std::vector<Decimal>& amounts) {
        return [this, &amounts](const fs::path& out) {
            std::string text = read_file(out);
            std::size_t cycles = 0;
            for (auto at = text.find("轮完成 🌀"); at != std::string::npos; at = text.find("轮完成 🌀", at + 1)) ++cycles;
            while (amounts.size() < cycles) amounts.push_back(zemrak::testing::token_amount(state(), "ALPHA_101"));
        };
    }
    void expect_clean_account() {
        Json s = state();
        EXPECT_TRUE(s["open_orders"].empty()) << s["open_orders"].dump();
        Decimal amount = s["tokens"].contains("ALPHA_101")
                             ? Decimal::parse(s["tokens"]["ALPHA_101"]["amount"].get<std::string>())
                             : Decimal(0);
        EXPECT_LT(amount, Decimal(1)) << amount.to_string();
    }
    // The USDT of the simulator's FILLED buys that the engine reported as
    // filled ("买单 {id} 完全成交。"), plus, for each buy whose report was
    // lost, the estimated quantity at its limit price: what the engine's
    // volume must equal.
    Decimal expected_volume(const CliResult& result) {
        std::map<std::string, Decimal> filled_buys;
        std::map<std::string, Decimal> buy_prices;
        Json current = state();
        for (const auto& order : current["orders"]) {
            if (order["side"] != "BUY") continue;
            buy_prices[json_id_text(order["orderId"])] = Decimal::parse(order["price"].get<std::string>());
            if (order["status"] == "FILLED") {
                filled_buys[json_id_text(order["orderId"])] = Decimal::parse(order["cummulativeQuoteQty"].get<std::string>());
            }
        }
        Decimal total;
        std::regex filled("买单 (\\d+) 完全成交。");
        for (std::sregex_iterator it(result.out.begin(), result.out.end(), filled), end; it != end; ++it) {
            auto found = filled_buys.find((*it)[1]);
            EXPECT_NE(found, filled_buys.end()) << "reported filled but not filled: " << (*it)[1];
            if (found != filled_buys.end()) total += found->second;
        }
        std::regex estimated("买单 (\\d+) 的成交回报未收到，按余额推算已买入 (\\S+)。");
        for (std::sregex_iterator it(result.out.begin(), result.out.end(), estimated), end; it != end; ++it) {
            total += Decimal::parse((*it)[2].str()) * buy_prices[(*it)[1].str()];
        }
        return total;
    }
    static Decimal printed_volume(const CliResult& result) {
        std::smatch match;
        std::regex line("\n累计交易: (\\S+) USDT\nALPHA\\*4");
        if (!std::regex_search(result.out, match, line)) return Decimal(-1);
        return Decimal::parse(match[1].str());
    }

    static Decimal usdt_free(const Json& state) { return Decimal::parse(state["usdt"]["free"].get<std::string>()); }
    // The run's cycle profits against the wallet: they differ by no more than
    // the commissions paid in USDT (sells), 0.05 USDT per sweep sell, and the
    // value of the tokens left at the end.
    void expect_profits_match_the_wallet(const CliResult& result, const Decimal& usdt_before) {
        Json after = state();
        Decimal profits;
        std::regex profit("\n   本轮利润: (\\S+) USDT");
        for (std::sregex_iterator it(result.out.begin(), result.out.end(), profit), end; it != end; ++it) {
            profits += Decimal::parse((*it)[1].str());
        }
        Decimal commissions;
        for (const auto& order : after["orders"]) {
            if (order["side"] == "SELL") commissions += Decimal::parse(order["commission"].get<std::string>());
        }
        int sweep_sells = result.count_containing("清扫卖单已挂出") + result.count_containing("清扫：正在挂出最终卖单");
        Decimal price = Decimal::parse(after["prices"]["ALPHA_101"].get<std::string>());
        Decimal left = zemrak::testing::token_amount(after, "ALPHA_101") * price;
        Decimal difference = profits - (usdt_free(after) - usdt_before);
        if (difference.is_negative()) difference = -difference;
        Decimal allowed = commissions + Decimal::parse("0.05") * Decimal(sweep_sells) + left;
        EXPECT_LE(difference, allowed) << "profits " << profits.to_string() << ", wallet change "
                                       << (usdt_free(after) - usdt_before).to_string();
    }

    // A run of many cycles as a process of its own, and the wait for a text
    // in its standard output.
    std::unique_ptr<ChildProcess> start_long_run(const std::string& name, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {ZEMRAK_CLI_BIN, "run", "--base-asset", "ALPHA_101", "--cycles", "1000",
                                         "--amount", "10", "--delay", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(
            argv, ChildProcess::Options{"", (dir_ / (name + ".out")).string(), (dir_ / (name + ".err")).string(),
                                        {{"ZEMRAK_HOME", (dir_ / "home").string()}, {"ZEMRAK_WAIT_SCALE", "0.1"}}});
    }
    bool wait_for_output(const std::string& name, const std::string& part, int tries = 800) {
        for (int i = 0; i < tries; ++i) {
            if (read_file(dir_ / (name + ".out")).find(part) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    std::uint16_t exchange_port() {
        Json settings = parse_json(read_file(dir_ / "home" / "zemrak_settings.json")).value_or(Json());
        std::string host = settings.value("web_host", "");
        return static_cast<std::uint16_t>(std::stoi(host.substr(host.rfind(':') + 1)));
    }

    fs::path dir_;
    std::unique_ptr<ChildProcess> sim_;
    std::string control_url_;
};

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
    auto result = run_cycles(20, {{"ZEMRAK_TOTP_SECRET", kDemoSecret}}, "1", token_balance_at_cycle_ends(cycle_end_tokens));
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
    EXPECT_EQ(corrected.exit_code, 0) << corrected.out.substr(corrected.out.size() > 3000 ? corrected.out.size() - 3000 : 0);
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
    EXPECT_NE(uncorrected.out.find("\n⚠️ 无法测量时钟偏差: "), std::string::npos) << uncorrected.out.substr(0, 2000);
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
        {{"--cycles", "1.0"}, "", "交易参数格式不正确，必须是数字。"},
        {{"--amount", "0"}, "", "交易金额必须大于0。"},
        {{"--amount", "-5"}, "", "交易金额必须大于0。"},
        {{"--amount", nines}, "", "交易参数格式不正确，必须是数字。"},    // beyond the decimal context
        {{"--amount", "1E+999999"}, "", "交易参数格式不正确，必须是数字。"},  // cycles x amount overflows
        {{"--delay", "-1"}, "", "交易延迟不能为负数。"},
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

    // config.json that cannot be written: the session works, the exit code says it was not saved.
    fs::remove(dir_ / "home" / "config.json");
    fs::create_directories(dir_ / "home" / "config.json" / "blocked");
    auto unsaved = cli({"capture"}, (dir_ / "sim" / "session.txt").string());
    EXPECT_EQ(unsaved.exit_code, 1);
    EXPECT_NE(unsaved.out.find("🚨 保存配置失败: "), std::string::npos) << unsaved.out;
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
        {"a settings file that is no JSON", [&] { std::ofstream(settings_file) << "web_host=127.0.0.1"; }, {}, {}, 2,
         "zemrak-cli: 设置文件 "},
        {"a settings file cut in half", [&] { std::ofstream(settings_file) << settings.substr(0, settings.size() / 2); },
         {"capture"}, {}, 2, "无法读取：内容不是有效的 JSON 对象"},
        {"a corrupt config.json", [&] { std::ofstream(config_file) << "{\"request_headers\": "; }, {}, {}, 4,
         "，已保留原文件，请重新解析请求头。"},
        {"a refused connection at the session check", [] {}, {}, {{"ZEMRAK_WEB_HOST", "127.0.0.1:9"}}, 1,
         "🚨 无法连接交易所，请检查网络或代理："},
        {"a 503 at the session check",
         [&] { control({{"faults", {{"server_error_share", 1.0}, {"endpoints", {"listen_key"}}}}}); }, {}, {}, 1,
         "🚨 无法连接交易所，请检查网络或代理：HTTP 503"},
        {"a funding wallet that cannot be read",
         [&] { control({{"faults", {{"server_error_share", 1.0}, {"endpoints", {"wallet"}}}}}); },
         {"run", "--base-asset", "ALPHA_101", "--cycles", "3", "--patience", "2"}, {}, 1,
         "🚨 无法查询资金账户余额，未开始交易：HTTP 503"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::string config_before = read_file(config_file);
        CliResult result = c.args.empty() ? run_cycles(3, c.environment)
                           : c.args.front() == "capture" ? cli(c.args, (dir_ / "sim" / "session.txt").string())
                                                         : cli(c.args, "", c.environment);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
        EXPECT_NE((result.out + result.err).find(c.line), std::string::npos) << result.out << result.err;
        EXPECT_EQ(result.err.find("terminate called"), std::string::npos);
        EXPECT_FALSE(result.has_line("✅ 记录到初始USDT余额: 0.00"));
        EXPECT_EQ(read_file(config_file), config_before) << "config.json is kept as it was";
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

// A run stops through its final sweep at its loss limit (here reached by a
// price that falls while the first cycle holds its tokens) or at its volume
// target, whichever comes before the cycle count.
TEST_F(e2e_test, loss_limit_and_volume_target) {
    start_simulator();
    capture_session();
    bool dropped = false;
    auto limited = cli({"run", "--base-asset", "ALPHA_101", "--cycles", "10", "--amount", "10", "--delay", "0",
                        "--amount-float", "off", "--loss-limit", "0.5", "--verbose"},
                       "", {}, [&](const fs::path& out) {
                           if (dropped || read_file(out).find("完全成交。") == std::string::npos) return;
                           dropped = true;
                           const Decimal price = Decimal::parse(state()["prices"]["ALPHA_101"].get<std::string>());
                           control({{"price", {{"ALPHA_101", (price * Decimal::parse("0.9")).to_fixed(8)}}}});
                       });
    ASSERT_TRUE(dropped);
    EXPECT_EQ(limited.exit_code, 0) << limited.out << limited.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(limited.out, match,
                                  std::regex("\n🛑 本次运行亏损 (\\S+) USDT，已达到止损额度 0.5 USDT，停止交易并清扫。\n")))
        << limited.out;
    EXPECT_GE(Decimal::parse(match[1].str()), Decimal::parse("0.5"));
    EXPECT_TRUE(limited.has_line("最终状态: STOPPED_SUCCESS"));
    // Stopped at the cycle that sold after the drop (the first, unless that
    // one sold before the watcher saw its buy fill), long before the tenth.
    ASSERT_TRUE(std::regex_search(limited.out, match, std::regex("\n完成轮次: (\\d+)/10\n"))) << limited.out;
    EXPECT_LE(std::stoi(match[1].str()), 2) << limited.out;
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
    const auto requested = out.find("⏹ 已收到停止请求：本轮完成后执行最终清扫（最多等待 5 秒）。");
    const auto graced = out.find("⏹ 停止请求后已等待 5 秒，转入最终清扫。");
    ASSERT_NE(requested, std::string::npos);
    ASSERT_NE(graced, std::string::npos);
    EXPECT_LT(requested, graced);
    EXPECT_LT(graced, out.find("程序准备退出，启动最终清扫流程..."));
    EXPECT_NE(out.find("最终状态: STOPPED_SUCCESS"), std::string::npos);
    expect_clean_account();
    std::smatch own;
    ASSERT_TRUE(std::regex_search(out, own, std::regex("📊 本次运行成交盈亏: (\\S+) USDT")));
    Decimal difference = Decimal::parse(own[1].str()) - (usdt_free(state()) - usdt_before);
    EXPECT_LE(difference.is_negative() ? -difference : difference, Decimal::parse("0.02")) << out;
}

TEST_F(e2e_test, first_signal_stops_through_the_final_sweep) {
    start_simulator();
    capture_session();
    auto run = start_long_run("long");
    wait_for_output("long", "轮完成", 400);
    run->signal(SIGINT);
    auto code = run->wait(std::chrono::seconds(120));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    std::string out = read_file(dir_ / "long.out");
    EXPECT_NE(out.find("收到停止请求..."), std::string::npos);
    EXPECT_NE(out.find("最终状态: STOPPED_SUCCESS"), std::string::npos);
    expect_clean_account();
}

}  // namespace

namespace {

// Outages far longer than the diagnostic sweep's five balance queries, told
// as the runner tells them: waited out within the patience; beyond it, a
// fatal end that names what may be left and shows no PnL.
TEST_F(e2e_test, outages_within_and_beyond_the_patience) {
    start_simulator();
    capture_session();
    Decimal usdt_before = usdt_free(state());
    control({{"outage", {{"ms", 2000}, {"after", "BUY"}}}});
    auto waited = run_cycles(2);
    EXPECT_EQ(waited.exit_code, 0) << waited.out.substr(waited.out.size() > 3000 ? waited.out.size() - 3000 : 0);
    EXPECT_EQ(waited.count_containing("⏳ 交易所暂时无法访问，"), 1) << waited.out;  // one line per 30 s
    EXPECT_TRUE(waited.has_line("完成轮次: 2/2"));
    EXPECT_NE(waited.out.find("\n累计盈亏: "), std::string::npos);
    EXPECT_FALSE(waited.has_line("累计盈亏: -"));
    expect_profits_match_the_wallet(waited, usdt_before);
    expect_clean_account();

    control({{"outage", {{"ms", 8000}, {"after", "BUY"}}}});
    auto beyond = cli({"run", "--base-asset", "ALPHA_101", "--cycles", "2", "--amount", "10", "--delay", "0",
                       "--amount-float", "off", "--patience", "10"});
    EXPECT_EQ(beyond.exit_code, 1);
    EXPECT_TRUE(beyond.has_line("❌ 机器人因发生严重错误已停止。"));
    Decimal held = zemrak::testing::token_amount(state(), "ALPHA_101");
    EXPECT_GT(held, Decimal(1));
    std::smatch match;
    ASSERT_TRUE(std::regex_search(beyond.out, match,
                                  std::regex("\n🚨 无法确认持仓已清空：ZETA \\(ALPHA_101\\) 可能仍有约 (\\S+) 个（约 \\S+ USDT）"
                                             "未卖出或挂单未撤，请到网站检查并手动处理。\n")))
        << beyond.out;
    EXPECT_EQ(Decimal::parse(match[1].str()), held);
    EXPECT_TRUE(beyond.has_line("⚠️ 运行异常结束，未计算盈亏。"));
    EXPECT_TRUE(beyond.has_line("累计盈亏: -"));
    EXPECT_NE(beyond.out.find("\n📊 本次运行成交盈亏: "), std::string::npos);
}

// The HTTP proxy every request and stream goes through dies for a while,
// just after a buy filled, and comes back: the run ends clean.
TEST_F(e2e_test, a_proxy_that_dies_and_comes_back) {
    start_simulator();
    zemrak::testing::HttpConnectProxy proxy(exchange_port(), dir_);
    // The proxy string from the environment (a password there stays out of the process list).
    auto captured = cli({"capture", "--proxy-type", "http"}, (dir_ / "sim" / "session.txt").string(),
                        {{"ZEMRAK_PROXY_STRING", "127.0.0.1:" + std::to_string(proxy.port())}});
    ASSERT_EQ(captured.exit_code, 0) << captured.out;
    Decimal usdt_before = usdt_free(state());
    std::optional<std::chrono::steady_clock::time_point> stopped_at;
    bool restarted = false;
    auto result = run_cycles(3, {}, "0", [&](const fs::path& out) {
        if (!stopped_at && read_file(out).find("完全成交。") != std::string::npos) {
            proxy.stop();
            stopped_at = std::chrono::steady_clock::now();
        }
        if (stopped_at && !restarted && std::chrono::steady_clock::now() - *stopped_at > std::chrono::seconds(4)) {
            proxy.restart();
            restarted = true;
        }
    });
    ASSERT_TRUE(restarted);
    EXPECT_EQ(result.exit_code, 0) << result.out.substr(result.out.size() > 3000 ? result.out.size() - 3000 : 0);
    EXPECT_TRUE(result.has_line("完成轮次: 3/3"));
    expect_profits_match_the_wallet(result, usdt_before);
    expect_clean_account();
}

// One copy per token on an app folder; other tokens run beside it; the lock
// dies with its process, and the next run names what the killed one left.
TEST_F(e2e_test, one_copy_per_token) {
    start_simulator();
    capture_session();
    auto first = start_long_run("first");
    ASSERT_TRUE(wait_for_output("first", "轮完成"));
    auto second = cli({"run", "--base-asset", "ALPHA_101", "--cycles", "1"});
    EXPECT_EQ(second.exit_code, 2);
    EXPECT_TRUE(second.has_line("⚠️ ALPHA_101 已有另一个副本在运行，同一代币不能同时运行两个副本。")) << second.out;
    auto other = cli({"run", "--base-asset", "ALPHA_202", "--cycles", "1", "--amount", "10", "--delay", "0"});
    EXPECT_EQ(other.exit_code, 0) << other.out;
    EXPECT_TRUE(other.has_line("完成轮次: 1/1"));
    // The wallet's PnL of a copy that ran beside another includes the other's trades: said after it.
    const std::string beside = "ℹ️ 运行期间还有其他副本在交易（ALPHA_101），资金账户盈亏包含它们；本副本的结果见“本次运行成交盈亏”。";
    EXPECT_LT(other.out.find("累计盈亏: "), other.out.find(beside)) << other.out;
    EXPECT_NE(other.out.find(beside), std::string::npos) << other.out;
    EXPECT_EQ(second.out.find("ℹ️ 运行期间还有其他副本"), std::string::npos);

    // Killed while a buy rests on the book.
    control({{"fill_mode", "never"}});
    bool resting = false;
    for (int i = 0; i < 400 && !resting; ++i) {
        const Json now = state();
        for (const auto& order : now["open_orders"]) resting = resting || order["baseAsset"] == "ALPHA_101";
        if (!resting) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(resting);
    first->signal(SIGKILL);
    first->wait(std::chrono::seconds(10));
    // Tokens it held as well (its resting order may fill once orders fill again).
    control({{"tokens", {{"ALPHA_101", "25"}}}});
    control({{"fill_mode", "immediate"}});
    auto next = run_cycles(1);
    EXPECT_EQ(next.exit_code, 0) << next.out;
    EXPECT_NE(next.out.find("\n⚠️ 发现上次运行遗留："), std::string::npos) << next.out;
    // Alone on the folder (the killed copy's lock died with it): no such line.
    EXPECT_EQ(next.out.find("ℹ️ 运行期间还有其他副本"), std::string::npos) << next.out;
    expect_clean_account();
}

// A token the exchange does not list is refused before anything is sent
// (its prices would never come); without any list the run goes on unchecked.
TEST_F(e2e_test, tokens_checked_against_the_list) {
    start_simulator();
    capture_session();
    struct Case {
        std::vector<std::string> token;
        std::string refusal;
    };
    const std::vector<Case> refused{
        {{"--base-asset", "ALPHA_999"}, "zemrak-cli: 代币列表中没有 ALPHA_999，已拒绝运行。"},
        {{"--base-asset", "alpha_101"}, "zemrak-cli: 代币列表中没有 alpha_101，已拒绝运行。"},
        {{"--base-asset", "ALPHA_101", "--symbol", "ZETX"},
         "zemrak-cli: ALPHA_101 的代币符号是 ZETA，与 --symbol ZETX 不符，已拒绝运行。"},
    };
    for (const Case& c : refused) {
        std::vector<std::string> args{"run"};
        args.insert(args.end(), c.token.begin(), c.token.end());
        args.insert(args.end(), {"--cycles", "1", "--amount", "10", "--delay", "0"});
        auto result = cli(args);
        EXPECT_EQ(result.exit_code, 2) << c.refusal << result.out << result.err;
        EXPECT_NE(("\n" + result.err).find("\n" + c.refusal + "\n"), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("机器人正在启动"), std::string::npos) << result.out;
    }
    EXPECT_TRUE(state()["orders"].empty());

    // No list and no cache: said, and the run goes on with the symbol given.
    fs::remove(dir_ / "home" / "tokens_cache.json");
    const std::string dead_host = "127.0.0.1:" + std::to_string(zemrak::testing::free_port());
    auto unchecked = cli({"run", "--base-asset", "ALPHA_101", "--symbol", "ZETA", "--cycles", "1", "--amount", "10",
                          "--delay", "0", "--amount-float", "off"},
                         "", {{"ZEMRAK_TOKEN_LIST_HOST", dead_host}});
    EXPECT_EQ(unchecked.exit_code, 0) << unchecked.out << unchecked.err;
    EXPECT_TRUE(unchecked.has_line("⚠️ 无法取得代币列表，未核对代币 ALPHA_101，继续运行。")) << unchecked.out;
    EXPECT_TRUE(unchecked.has_line("完成轮次: 1/1"));
}

// The runner's history: every journal of the app folder, day by day, the
// last 30 days unless told otherwise.
TEST_F(e2e_test, history_table) {
    const std::string today = zemrak::local_day_before_today(0);
    const std::string yesterday = zemrak::local_day_before_today(1);
    const std::string long_ago = zemrak::local_day_before_today(40);
    std::ofstream(dir_ / "home" / "journal_ALPHA_101.csv")
        << "time,token,cycle,bought_usdt,average_buy_price,sold_usdt,average_sell_price,profit,estimated,"
           "usdt_commission\n"
        << long_ago << " 10:00:00,ALPHA_101,1,10.00,0.5,9.98,0.499,-0.02000000,no,0.01000000\n"
        << yesterday << " 10:00:00,ALPHA_101,1,10.00,0.5,9.98,0.499,-0.02000000,no,0.01000000\n"
        << today << " 10:00:00,ALPHA_101,2,10.00,0.5,9.98,0.499,-0.02000000,no,0.01000000\n"
        << today << " 11:00:00,ALPHA_101,three,10.00,0.5,9.98,0.499\n";
    std::ofstream(dir_ / "home" / "journal_ALPHA_202.csv")
        << today << " 09:00:00,ALPHA_202,1,30.00,1,29.97,0.999,-0.03000000,no,0.03000000\n";
    const std::vector<std::string> expected{
        "⚠️ 跳过 1 行无法读取的记录。",
        "日期        代币       轮次  买入USDT  四倍量USDT  盈亏USDT  每千U磨损",
        today + "  ALPHA_101  1     10.00     40.00       -0.0300   3.0000",
        today + "  ALPHA_202  1     30.00     120.00      -0.0600   2.0000",
        today + "  合计       2     40.00     160.00      -0.0900   2.2500",
        yesterday + "  ALPHA_101  1     10.00     40.00       -0.0300   3.0000",
        yesterday + "  合计       1     10.00     40.00       -0.0300   3.0000",
    };
    auto all = cli({"history"});
    EXPECT_EQ(all.exit_code, 0) << all.err;
    std::string joined;
    for (const auto& line : expected) joined += line + "\n";
    EXPECT_EQ(all.out, joined);

    auto one_day = cli({"history", "--days", "1"});
    EXPECT_EQ(one_day.exit_code, 0);
    EXPECT_NE(one_day.out.find(today + "  合计"), std::string::npos) << one_day.out;
    EXPECT_EQ(one_day.out.find(yesterday), std::string::npos) << one_day.out;
    auto refused = cli({"history", "--days", "0"});
    EXPECT_EQ(refused.exit_code, 2);
}

TEST_F(e2e_test, a_second_signal_says_no_sweep_ran) {
    start_simulator();
    capture_session();
    auto run = start_long_run("forced");
    ASSERT_TRUE(wait_for_output("forced", "轮完成"));
    run->signal(SIGINT);
    ASSERT_TRUE(wait_for_output("forced", "收到停止请求..."));
    run->signal(SIGINT);
    auto code = run->wait(std::chrono::seconds(60));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1);
    std::string out = read_file(dir_ / "forced.out");
    EXPECT_NE(out.find("\n⛔ 已强制退出：未执行最终清扫，ALPHA_101 的挂单和持仓可能仍在账户中。\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("最终状态: "), std::string::npos);
}

}  // namespace
