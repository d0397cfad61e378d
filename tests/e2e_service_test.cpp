// SPDX-License-Identifier: GPL-3.0-or-later
// End to end: zemrak-cli against the exchange-sim program, both as processes:
// outages, proxies, copies, the token list, the history, a second signal.
#include "e2e_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

using namespace zemrak;
using zemrak::testing::CliResult;
using zemrak::testing::e2e_test;
using zemrak::testing::read_file;
namespace fs = std::filesystem;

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
    EXPECT_EQ(waited.count_containing("⏳ 交易所暂时无法访问"), 1) << waited.out;  // one line per 30 s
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
    ASSERT_TRUE(
        std::regex_search(beyond.out, match,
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
    EXPECT_TRUE(second.has_line(
        "⚠️ ALPHA_101 已有另一个副本在运行，同一代币不能同时运行两个副本。"))
        << second.out;
    auto other = cli({"run", "--base-asset", "ALPHA_202", "--cycles", "1", "--amount", "10", "--delay", "0"});
    EXPECT_EQ(other.exit_code, 0) << other.out;
    EXPECT_TRUE(other.has_line("完成轮次: 1/1"));
    // The wallet's PnL of a copy that ran beside another includes the other's trades: said after it.
    const std::string beside =
        "ℹ️ 运行期间还有其他副本在交易（ALPHA_101），资金账户盈亏包含它们；本副本的结果见“本次运行成交盈亏”。";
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
    EXPECT_TRUE(unchecked.has_line("⚠️ 无法取得代币列表，未核对代币 ALPHA_101，继续运行。"))
        << unchecked.out;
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
    EXPECT_NE(out.find("\n⛔ 已强制退出：未执行最终清扫，ALPHA_101 的挂单和持仓可能仍在账户中。\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("最终状态: "), std::string::npos);
}

}  // namespace
