// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The end-to-end tests' fixture: the exchange-sim program started per test,
// zemrak-cli run as a child process against it, and what they printed.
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

namespace zemrak::testing {

namespace fs = std::filesystem;

inline constexpr const char* kDemoSecret = "JBDUJ6KNLOQU7WGFHDTLU1RE";

// A file that does not exist yet reads as an empty string rather than an error, which the polling
// loops below rely on while a child process has still to create its output.
inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct CliResult {
    // Stays -1 when the process gave no exit code in the time allowed, so a comparison with 0, 1
    // or 2 fails.
    int exit_code = -1;
    std::string out;
    std::string err;
    // Matches whole lines only. The newline put in front lets the first line match too: for
    // "a\nb\n", looking for "a" searches "\na\nb\n" for "\na\n". A last line without its newline
    // does not match.
    bool has_line(const std::string& line) const { return ("\n" + out).find("\n" + line + "\n") != std::string::npos; }
    int count_containing(const std::string& part) const {
        int n = 0;
        // The search resumes one byte after the last hit, so overlapping matches count: "aa" is
        // found twice in "aaa".
        for (std::size_t at = out.find(part); at != std::string::npos; at = out.find(part, at + 1)) ++n;
        return n;
    }
};

// Gives each test its own directory, with the app folder in home, the simulator's files in sim and
// the captured output beside them. The order matters: start_simulator writes the settings and
// learns the control address, capture_session then feeds the simulator's session to the CLI, and
// only then do runs trade. The checks compare what a run printed with the simulator's own state,
// read over its control address.
class e2e_test : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        // The process id keeps test programs running in parallel apart, and the counter separates
        // the tests within one program.
        dir_ = fs::temp_directory_path() / ("zemrak-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        // A reused process id could otherwise hand the test files left by an earlier run.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home");
    }
    void TearDown() override {
        // Tests that need no exchange never start the simulator, so the pointer can be null here.
        if (sim_) {
            sim_->signal(SIGTERM);
            sim_->wait(std::chrono::seconds(10));
        }
        sim_.reset();
        // The directory is kept after a failure, or whenever the variable is set, so the output
        // files can still be read.
        if (!HasFailure() && std::getenv("ZEMRAK_KEEP_E2E") == nullptr) fs::remove_all(dir_);
    }

    void start_simulator(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {ZEMRAK_SIM_BIN,
                                         "--work-dir",
                                         (dir_ / "sim").string(),
                                         "--write-settings",
                                         (dir_ / "home" / "zemrak_settings.json").string(),
                                         "--seed",
                                         "3",
                                         "--trades-per-second",
                                         "20",
                                         "--volatility",
                                         "0.0002",
                                         "--log-level",
                                         "warning"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<ChildProcess>(
            argv, ChildProcess::Options{"", (dir_ / "sim.out").string(), (dir_ / "sim.err").string(), {}});
        // Waits at most 200 × 25 ms, about 5 seconds. The newlines around the word make it match
        // only as a complete line that follows another one.
        for (int i = 0; i < 200 && read_file(dir_ / "sim.out").find("\nready\n") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        std::smatch match;
        // The match holds iterators into this string, so it has to be a named variable that
        // outlives the use of match below.
        std::string out = read_file(dir_ / "sim.out");
        ASSERT_TRUE(std::regex_search(out, match, std::regex("control_url=(\\S+)"))) << out;
        control_url_ = match[1];
    }

    Json call_control(const std::string& method, const std::string& path, const std::optional<Json>& body = {}) {
        HttpRequest request;
        request.method = method;
        request.url = control_url_ + path;
        if (body) request.body = dump_compact(*body);
        // The certificate comes from the simulator's work directory, so requests work only once
        // the simulator has been started.
        request.ca_file = (dir_ / "sim" / "ca.pem").string();
        auto response = http_perform(request);
        // Another status marks the test as failed but does not stop it; a body that cannot be
        // parsed becomes a null Json.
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
        // The app folder is the one start_simulator wrote the settings into, which is how the CLI
        // finds the simulator.
        environment.emplace_back("ZEMRAK_HOME", (dir_ / "home").string());
        environment.emplace_back("ZEMRAK_WAIT_SCALE", "0.1");
        ChildProcess process(
            argv, {stdin_path, (dir_ / (name + ".out")).string(), (dir_ / (name + ".err")).string(), environment});
        CliResult result;
        // Shared between this thread and the watcher, hence atomic.
        std::atomic<bool> ended{false};
        std::thread watcher;
        if (watch) {
            // The callback runs on this second thread, so whatever it captures should be read by
            // the test only after cli returns. The lambda holds references to locals of this call,
            // which the join below keeps valid.
            watcher = std::thread([&] {
                while (!ended) {
                    watch(dir_ / (name + ".out"));
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        }
        auto code = process.wait(std::chrono::seconds(240));
        ended = true;
        // Lets a callback still in progress finish. The check on the exit code comes after it, as
        // destroying a joinable thread would terminate the test program.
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
        // Runs on the watcher thread of cli, so the vector must outlive that call and be read
        // after it.
        return [this, &amounts](const fs::path& out) {
            std::string text = read_file(out);
            std::size_t cycles = 0;
            // Counts the summaries printed so far; the loop below then adds one balance for each
            // cycle not yet recorded. With one amount stored and two summaries in the file, it
            // queries the simulator once.
            for (auto at = text.find("轮完成 🌀"); at != std::string::npos; at = text.find("轮完成 🌀", at + 1)) ++cycles;
            while (amounts.size() < cycles) amounts.push_back(zemrak::testing::token_amount(state(), "ALPHA_101"));
        };
    }
    void expect_clean_account() {
        Json s = state();
        EXPECT_TRUE(s["open_orders"].empty()) << s["open_orders"].dump();
        // A token missing from the account counts as zero. Less than one whole token may remain,
        // so a remainder of 0.4 passes.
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
            // Prices are kept for buys in every status, since the estimated ones below are looked
            // up here whether or not they are marked FILLED.
            buy_prices[json_id_text(order["orderId"])] = Decimal::parse(order["price"].get<std::string>());
            if (order["status"] == "FILLED") {
                filled_buys[json_id_text(order["orderId"])] =
                    Decimal::parse(order["cummulativeQuoteQty"].get<std::string>());
            }
        }
        Decimal total;
        std::regex filled("买单 (\\d+) 完全成交。");
        for (std::sregex_iterator it(result.out.begin(), result.out.end(), filled), end; it != end; ++it) {
            auto found = filled_buys.find((*it)[1]);
            EXPECT_NE(found, filled_buys.end()) << "reported filled but not filled: " << (*it)[1];
            // The expectation above does not end the function, so the iterator is checked again
            // before use.
            if (found != filled_buys.end()) total += found->second;
        }
        std::regex estimated("买单 (\\d+) 的成交回报未收到，按余额推算已买入 (\\S+)。");
        for (std::sregex_iterator it(result.out.begin(), result.out.end(), estimated), end; it != end; ++it) {
            // Estimated quantity times limit price: 20 tokens at 0.5 add 10 USDT.
            total += Decimal::parse((*it)[2].str()) * buy_prices[(*it)[1].str()];
        }
        return total;
    }
    static Decimal printed_volume(const CliResult& result) {
        std::smatch match;
        std::regex line("\n累计交易: (\\S+) USDT\nALPHA\\*4");
        // No real volume is negative, so -1 makes a comparison fail when the summary line is
        // absent.
        if (!std::regex_search(result.out, match, line)) return Decimal(-1);
        return Decimal::parse(match[1].str());
    }

    static Decimal usdt_free(const Json& state) { return Decimal::parse(state["usdt"]["free"].get<std::string>()); }
    // The run's cycle profits against the wallet: they differ by no more than
    // the commissions paid in USDT (sells), 0.05 USDT per sweep sell, and the
    // value of the tokens left at the end.
    void expect_profits_match_the_wallet(const CliResult& result, const Decimal& usdt_before) {
        // The balance passed in must have been read before the run, because the wallet change is
        // measured from there to this state.
        Json after = state();
        Decimal profits;
        std::regex profit("\n   本轮利润: (\\S+) USDT");
        for (std::sregex_iterator it(result.out.begin(), result.out.end(), profit), end; it != end; ++it) {
            profits += Decimal::parse((*it)[1].str());
        }
        Decimal commissions;
        // Sums the commissions of all sells the simulator lists, including those of earlier runs
        // in the same test.
        for (const auto& order : after["orders"]) {
            if (order["side"] == "SELL") commissions += Decimal::parse(order["commission"].get<std::string>());
        }
        int sweep_sells = result.count_containing("清扫卖单已挂出") + result.count_containing("清扫：正在挂出最终卖单");
        Decimal price = Decimal::parse(after["prices"]["ALPHA_101"].get<std::string>());
        Decimal left = zemrak::testing::token_amount(after, "ALPHA_101") * price;
        Decimal difference = profits - (usdt_free(after) - usdt_before);
        if (difference.is_negative()) difference = -difference;
        // With commissions of 0.02, two sweep sells and tokens worth 0.30 left, the allowance is
        // 0.02 + 0.10 + 0.30 = 0.42 USDT.
        Decimal allowed = commissions + Decimal::parse("0.05") * Decimal(sweep_sells) + left;
        EXPECT_LE(difference, allowed) << "profits " << profits.to_string() << ", wallet change "
                                       << (usdt_free(after) - usdt_before).to_string() << "\nthe run said:\n"
                                       << result.out;
    }

    // A run of many cycles as a process of its own, and the wait for a text
    // in its standard output.
    std::unique_ptr<ChildProcess> start_long_run(const std::string& name, const std::vector<std::string>& extra = {}) {
        // Unlike cli, this returns while the process is still running; the caller owns it and ends
        // it by signal. The high cycle count keeps it trading until then.
        std::vector<std::string> argv = {ZEMRAK_CLI_BIN, "run",      "--base-asset", "ALPHA_101", "--cycles",
                                         "1000",         "--amount", "10",           "--delay",   "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(
            argv, ChildProcess::Options{"",
                                        (dir_ / (name + ".out")).string(),
                                        (dir_ / (name + ".err")).string(),
                                        {{"ZEMRAK_HOME", (dir_ / "home").string()}, {"ZEMRAK_WAIT_SCALE", "0.1"}}});
    }
    // Tries every 25 ms, about 20 seconds by default. The whole file is searched each time, so
    // text printed before the call counts as well.
    bool wait_for_output(const std::string& name, const std::string& part, int tries = 800) {
        for (int i = 0; i < tries; ++i) {
            if (read_file(dir_ / (name + ".out")).find(part) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    // Reads the settings the simulator wrote, so it must be running first. The port is what
    // follows the last colon: "localhost:8443" gives 8443.
    std::uint16_t exchange_port() {
        Json settings = parse_json(read_file(dir_ / "home" / "zemrak_settings.json")).value_or(Json());
        std::string host = settings.value("web_host", "");
        return static_cast<std::uint16_t>(std::stoi(host.substr(host.rfind(':') + 1)));
    }

    fs::path dir_;
    // Null until start_simulator is called.
    std::unique_ptr<ChildProcess> sim_;
    // Taken from the simulator's output; control paths such as /state are appended to it directly.
    std::string control_url_;
};

}  // namespace zemrak::testing
