// SPDX-License-Identifier: GPL-3.0-or-later
// The trading engine against the exchange simulator, with waits scaled down:
// outages, lost reports, refused cancels, sweeps, expired sessions, rate limits.
#include "engine_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

using namespace zemrak;
using zemrak::testing::engine_test;
using zemrak::testing::EngineRun;
using zemrak::testing::filled_buy_quote;
using zemrak::testing::simulator_engine_settings;
using zemrak::testing::token_amount;

namespace {

// Outages far longer than the diagnostic sweep's five balance queries: the
// sweep waits for the exchange, then finishes the cycle; the books hold.
TEST_F(engine_test, outages_are_waited_out_and_the_books_stay_true) {
    struct Case {
        const char* name;
        zsim::FillMode fill_mode;
        int fill_delay_ms;
        Json outage;  // real milliseconds; the engine's waits run 20 times faster
        bool buy_report_lost;
    };
    const Case cases[] = {
        {"outage from the buy's fill: the sell waits", zsim::FillMode::Immediate, 0,
         Json{{"ms", 2000}, {"after", "BUY"}}, false},
        {"outage while the buy works: its cancel waits", zsim::FillMode::Delayed, 800,
         Json{{"ms", 2000}, {"after", "BUY"}}, false},
        {"the buy fills in the outage and its report is lost", zsim::FillMode::Delayed, 400,
         Json{{"ms", 2000}, {"after", "BUY"}, {"lose_reports", true}}, true},
        {"outage from a sell on: the next buy waits", zsim::FillMode::Delayed, 100,
         Json{{"ms", 2000}, {"after", "SELL"}}, false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path journal_folder = options_.work_dir / ("row" + std::to_string(row++));
        std::filesystem::create_directories(journal_folder);
        sim_.reset();
        cycle_order_counts_.clear();
        cycle_token_amounts_.clear();
        options_.fill_mode = c.fill_mode;
        options_.fill_delay_ms = c.fill_delay_ms;
        const Decimal usdt_before = Decimal::parse(sim().state()["usdt"]["free"].get<std::string>());
        sim().control({{"outage", c.outage}});
        EngineRun run(sim(), settings(2));
        run.bot().set_journal(TradeJournal(journal_folder, "ALPHA_101"));
        audit_cycles(run);
        run.start();
        // The sweep's sells fill at once, as sales at the last price do.
        bool outage_began = false;
        for (int i = 0; i < 400 && !outage_began; ++i) {
            outage_began = sim().state()["outage"]["active"].get<bool>();
            if (!outage_began) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(outage_began);
        sim().control({{"fill_mode", "immediate"}});
        ASSERT_TRUE(run.finish());
        auto& log = run.listener();
        std::string lines;
        for (const auto& text : log.texts()) lines += text + "\n";
        EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS) << lines;
        EXPECT_EQ(run.bot().completed_cycles(), 2);
        EXPECT_TRUE(log.has_containing("⏳ 交易所暂时无法访问"));
        // Said by the first answer, in the leg the outage hit: before its cycle ends.
        const auto texts = log.texts();
        auto starting = [&](const char* prefix, std::vector<std::string>::const_iterator from) {
            return std::find_if(from, texts.end(), [&](const std::string& t) { return t.starts_with(prefix); });
        };
        const auto waited = starting("⏳ 交易所暂时无法访问", texts.begin());
        const auto back = starting("✅ 交易所已恢复连接（中断 ", waited);
        EXPECT_LT(back, starting("    🌀 第 ", waited)) << lines;
        // Silence costs a leg no attempt: it waits, it does not give up.
        EXPECT_FALSE(log.has_containing("长时间无法访问")) << lines;
        // Only an order that filled unseen has its cancel refused afterwards.
        EXPECT_EQ(log.has_containing("API失败"), c.buy_report_lost) << lines;
        EXPECT_FALSE(log.has_containing("诊断程序多次尝试后仍未清扫干净"));
        expect_clean_account();
        const Json state = sim().state();
        EXPECT_EQ(state["outage"]["reports_lost"].get<int>() > 0, c.buy_report_lost);
        EXPECT_EQ(log.has_containing("的成交回报未收到，按余额推算已买入 "), c.buy_report_lost);
        if (!c.buy_report_lost) expect_cycles_match_the_exchange(run);

        // The run's own result against the wallet: within 0.05 USDT, the
        // commissions paid in USDT and what is left.
        Decimal commissions;
        for (const Json& order : state["orders"]) {
            if (order["commissionAsset"] == "USDT")
                commissions += Decimal::parse(order["commission"].get<std::string>());
        }
        Decimal wallet_change = Decimal::parse(state["usdt"]["free"].get<std::string>()) - usdt_before;
        Decimal left =
            token_amount(state, "ALPHA_101") * Decimal::parse(state["prices"]["ALPHA_101"].get<std::string>());
        Decimal difference = run.bot().own_trade_result() - wallet_change;
        if (difference.is_negative()) difference = -difference;
        EXPECT_LE(difference, Decimal::parse("0.05") + commissions + left)
            << "own " << run.bot().own_trade_result().to_string() << ", wallet " << wallet_change.to_string();
        // A lost report never turns into a profit.
        for (const Decimal& profit : log.cycle_profits())
            EXPECT_LT(profit, Decimal::parse("0.05")) << profit.to_string();
        // The journal marks the cycle booked from a balance.
        std::ifstream journal(journal_folder / "journal_ALPHA_101.csv");
        std::vector<std::string> estimated;
        for (std::string line; std::getline(journal, line);) {
            line.erase(line.rfind(','));  // the USDT commission
            estimated.push_back(line.substr(line.rfind(',') + 1));
        }
        const std::vector<std::string> expected{"estimated", c.buy_report_lost ? "yes" : "no", "no"};
        EXPECT_EQ(estimated, expected);
    }
}

TEST_F(engine_test, an_outage_beyond_the_patience_names_what_is_left) {
    sim().control({{"outage", {{"ms", 6000}, {"after", "BUY"}}}});
    EngineSettings run_settings = settings(2);
    run_settings.EXCHANGE_PATIENCE_SECONDS = 10;
    EngineRun run(sim(), run_settings);
    run.start();
    ASSERT_TRUE(run.finish());
    auto& log = run.listener();
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_FATAL_ERROR);
    EXPECT_TRUE(log.has_containing("⏳ 交易所暂时无法访问"));
    EXPECT_TRUE(log.has("诊断程序多次尝试后仍未清扫干净，机器人停止。最后状态: 未能获取余额"));
    // The figures the run knew last: what its buy brought in.
    Json state = sim().state();
    ASSERT_TRUE(state["outage"]["active"].get<bool>()) << "the outage ended before the run did";
    Decimal held = token_amount(state, "ALPHA_101");
    EXPECT_GT(held, Decimal(1));
    const std::string prefix = "🚨 无法确认持仓已清空：ALPHA_101 可能仍有约 ";
    auto texts = log.texts();
    auto line = std::find_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(prefix); });
    ASSERT_NE(line, texts.end());
    std::string rest = line->substr(prefix.size());
    EXPECT_EQ(Decimal::parse(rest.substr(0, rest.find(" 个（约 "))), held) << *line;
    EXPECT_TRUE(line->ends_with(" USDT）未卖出或挂单未撤，请到网站检查并手动处理。")) << *line;
    EXPECT_TRUE(pnl_not_measured(run.outcome()));
}

// A task of the run that dies (here the price consumer, through its test
// seam) ends the run through the driver's failure path, with the task and
// its error named, instead of leaving the run on a stale price.
TEST_F(engine_test, a_consumer_that_dies_ends_the_run_with_its_cause) {
    struct Case {
        const char* what;
        std::function<void()> die;
        const char* named;  // in the process log
    };
    const Case cases[] = {
        {"a std::exception", [] { throw std::runtime_error("price broke"); },
         "价格消费任务异常结束: std::runtime_error: price broke"},
        {"anything else", [] { throw 42; }, "价格消费任务异常结束: unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRun run(sim(), settings(1000));
        std::atomic<int> prices{0};
        // Dies at the third price: the run is under way by then.
        run.bot().set_price_observer([&](const Decimal&) {
            if (++prices == 3) c.die();
        });
        run.start();
        ASSERT_TRUE(run.finish());
        EXPECT_EQ(run.outcome().end_state, TradingState::STOPPED_FATAL_ERROR);
        EXPECT_TRUE(run.outcome().failure.empty());
        EXPECT_TRUE(run.listener().has("❌ 状态机遇到严重错误:"));
        EXPECT_TRUE(run.listener().has("❌ 机器人因发生严重错误已停止。"));
        EXPECT_TRUE(process_logged(c.named));
        EXPECT_FALSE(run.listener().has("程序准备退出，启动最终清扫流程..."));
    }
}

TEST_F(engine_test, buy_that_fills_while_cancelled_is_sold) {
    options_.fill_mode = zsim::FillMode::Never;
    sim().control({{"faults", {{"fill_races_cancel", 1}}}});
    EngineRun run(sim(), settings(1));
    audit_cycles(run);
    run.start();
    ASSERT_TRUE(run.wait_for("完全成交。"));
    sim().control({{"fill_mode", "immediate"}});
    ASSERT_TRUE(run.finish());
    auto states = run.listener().states();
    auto cancelling = std::find(states.begin(), states.end(), "CANCELLING_BUY");
    ASSERT_NE(cancelling, states.end());
    EXPECT_EQ(*(cancelling + 1), "ATTEMPTING_SELL");
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS);
    EXPECT_EQ(run.bot().completed_cycles(), 1);
    EXPECT_EQ(run.bot().total_trade_usdt(), filled_buy_quote(sim().state()));
    Json orders = sim().state()["orders"];
    EXPECT_EQ(std::count_if(orders.begin(), orders.end(), [](const Json& o) { return o["side"] == "BUY"; }), 1);
    expect_cycles_match_the_exchange(run);
    expect_clean_account();
}

TEST_F(engine_test, final_sweep_keeps_other_tokens_orders) {
    sim().control({{"tokens", {{"ALPHA_202", "5"}}}});
    auto client = BinanceAPIClient(settings(1).REQUEST_HEADERS, zemrak::testing::simulator_deployment(sim()));
    auto [other_order, failure] = client.place_order("SELL", "ALPHA_202", "USDT", Decimal(5), Decimal(100));
    ASSERT_TRUE(other_order);
    EngineRun run(sim(), settings(1));
    run.start();
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS);
    Json open = sim().state()["open_orders"];
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(json_id_text(open[0]["orderId"]), *other_order);
    EXPECT_FALSE(run.listener().has_containing("个未成交挂单，正在取消..."));
}

TEST_F(engine_test, refused_buy_cancel_is_cancelled_again_before_the_cycle_goes_on) {
    // The buy never fills and its cancellation is refused once: the sweep
    // cancels it and looks again; it never buys a second time beside it.
    options_.fill_mode = zsim::FillMode::Never;
    sim().control({{"faults", {{"refuse_cancels", 1}}}});
    EngineRun run(sim(), settings(1));
    audit_cycles(run);
    run.start();
    ASSERT_TRUE(run.wait_for("发现未成交挂单，已撤单，准备重挂..."));
    sim().control({{"fill_mode", "immediate"}});
    ASSERT_TRUE(run.finish());
    auto& log = run.listener();
    auto states = log.states();
    auto sweep = std::find(states.begin(), states.end(), "CHECK_AND_CLEANUP");
    ASSERT_NE(sweep, states.end());
    EXPECT_EQ(*(sweep + 1), "CYCLE_COMPLETE");
    EXPECT_TRUE(log.has("本轮没有买单成功，跳过计数。"));
    Json orders = sim().state()["orders"];
    EXPECT_EQ(orders[0]["status"], "CANCELED");
    EXPECT_EQ(orders[1]["side"], "BUY");  // the next buy only after the first was gone
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS);
    EXPECT_EQ(run.bot().completed_cycles(), 1);
    expect_cycles_match_the_exchange(run);
    expect_clean_account();
}

TEST_F(engine_test, buy_cut_short_by_its_cancel_is_sold) {
    // The buy fills in part before its cancellation: the cycle counts what
    // it bought and sells exactly that.
    options_.market.commission_asset = zsim::CommissionAsset::Base;
    options_.fill_mode = zsim::FillMode::Partial;
    options_.partial_parts = 4;
    options_.partial_interval_ms = 60;
    EngineRun run(sim(), settings(1));
    audit_cycles(run);
    run.start();
    ASSERT_TRUE(run.wait_for("部分成交"));
    sim().control({{"fill_mode", "immediate"}});
    ASSERT_TRUE(run.finish());
    auto& log = run.listener();
    Json orders = sim().state()["orders"];
    ASSERT_EQ(orders[0]["status"], "CANCELED");
    Decimal bought = Decimal::parse(orders[0]["cummulativeQuoteQty"].get<std::string>());
    ASSERT_GT(bought, Decimal(0));
    EXPECT_TRUE(log.has_containing("挂出卖单 " + net_of_commission(orders[0], zsim::CommissionAsset::Base).to_string() +
                                   "..."));
    EXPECT_EQ(orders[1]["side"], "SELL");
    EXPECT_EQ(run.bot().completed_cycles(), 1);
    EXPECT_EQ(run.bot().total_trade_usdt(), bought);
    expect_cycles_match_the_exchange(run);
    expect_clean_account();
}

TEST_F(engine_test, refused_sell_cancel_is_swept_within_the_cycle) {
    EngineRun run(sim(), settings(1));
    audit_cycles(run);
    run.start();
    ASSERT_TRUE(run.wait_for("完全成交。"));
    sim().control({{"fill_mode", "never"}, {"faults", {{"refuse_cancels", 1}}}});
    ASSERT_TRUE(run.wait_for("发现未成交挂单，已撤单，准备重挂..."));
    sim().control({{"fill_mode", "immediate"}});
    ASSERT_TRUE(run.finish());
    auto& log = run.listener();
    EXPECT_TRUE(log.has("撤销卖单API失败，启动安全检查。"));
    EXPECT_TRUE(log.has_containing("清扫卖单已挂出 "));
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS);
    EXPECT_EQ(run.bot().completed_cycles(), 1);
    expect_cycles_match_the_exchange(run);
    expect_clean_account();
}

TEST_F(engine_test, final_sweep_is_clean_only_without_locked_tokens) {
    // A sell the final sweep cannot cancel keeps its tokens locked: the
    // account is not clean, and the sweep ends by asking for a hand.
    auto engine = settings(1);
    engine.FIXED_DELAY_SECONDS = 2;
    EngineRun run(sim(), engine);
    run.start();
    ASSERT_TRUE(run.wait_for("等待延迟 2.00 秒后开始下一轮..."));
    sim().control({{"tokens", {{"ALPHA_101", "5"}}}, {"fill_mode", "never"}, {"faults", {{"refuse_cancels", 100}}}});
    ASSERT_TRUE(run.finish());
    auto& log = run.listener();
    EXPECT_TRUE(log.has_containing("清扫：正在挂出最终卖单，数量=5"));
    EXPECT_FALSE(log.has("✅ 最终清扫完成，账户已清理干净。"));
    EXPECT_FALSE(log.has_containing("低于粉尘阈值，清扫完成。"));
    EXPECT_TRUE(log.has("🚨 最终清扫失败，机器人将停止。请手动处理剩余持仓。"));
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_FATAL_ERROR);
}

// An expired session (401), wherever a run meets it, ends the run through
// the fatal path at once: named once, no call placed after it, no sweep.
TEST_F(engine_test, an_expired_session_ends_the_run_wherever_it_meets_it) {
    struct Case {
        const char* name;
        const char* arm_after;  // a log entry containing this; empty: before the run starts
        long long cycles;
        double delay;
        Json before_arming;  // simulator changes made at the first pause between cycles
        bool account_clean;  // the run may end knowing the account clean
    };
    const Case cases[] = {
        {"before the first buy", "", 3, 0, Json::object(), true},
        {"while a buy works", "跟踪买单", 3, 0, Json::object(), false},
        {"while a sell works", "跟踪卖单", 3, 0, Json::object(), false},
        {"between cycles", "等待延迟 20.00 秒", 3, 20, Json::object(), false},
        // Tokens to sell and a sale that never fills keep the sweep at work.
        {"in the final sweep", "清扫：正在挂出最终卖单", 1, 20,
         Json{{"tokens", {{"ALPHA_101", "5"}}}, {"fill_mode", "never"}}, false},
    };
    options_.fill_mode = zsim::FillMode::Delayed;
    options_.fill_delay_ms = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = settings(c.cycles);
        engine.FIXED_DELAY_SECONDS = c.delay;
        EngineRun run(sim(), engine);
        if (std::string(c.arm_after).empty()) sim().control({{"session_expired", true}});
        run.start();
        if (!c.before_arming.empty()) {
            ASSERT_TRUE(run.wait_for("等待延迟"));
            sim().control(c.before_arming);
        }
        if (!std::string(c.arm_after).empty()) {
            ASSERT_TRUE(run.wait_for(c.arm_after));
            sim().control({{"session_expired", true}});
        }
        ASSERT_TRUE(run.finish());
        auto& log = run.listener();
        EXPECT_EQ(log.count("🚨 请求头授权已过期，请在网站扫码登录后抓取。"), 1);
        EXPECT_TRUE(log.has("❌ 机器人因发生严重错误已停止。"));
        EXPECT_FALSE(log.has_containing("遇到未知买单错误"));
        EXPECT_FALSE(log.has_containing("诊断程序多次尝试后仍未清扫干净"));
        EXPECT_FALSE(log.has("✅ 最终清扫完成，账户已清理干净。"));
        EXPECT_EQ(log.has_containing("🚨 无法确认持仓已清空：ALPHA_101 可能仍有约"), !c.account_clean);
        RunOutcome outcome = run.outcome();
        EXPECT_EQ(outcome.end_state, TradingState::STOPPED_FATAL_ERROR);
        EXPECT_TRUE(outcome.session_expired);
        EXPECT_TRUE(pnl_not_measured(outcome));
        // The first refusal ends the run: nothing is placed or asked after it.
        Json refusals = sim().state()["session_refusals"];
        long long total = 0;
        for (const auto& [endpoint, count] : refusals.items()) total += count.get<long long>();
        EXPECT_LE(refusals.value("place", 0), 1) << refusals.dump();
        EXPECT_LE(total, 2) << refusals.dump();
        sim_.reset();
    }
}

// A sell whose report was lost, on an account that holds more than the sale
// (an earlier run's leftovers, or remainders of this run's cycles): what the
// balance lost since the order was placed is what it sold, not the order
// less all that is held.
TEST_F(engine_test, a_lost_sell_report_is_told_by_what_the_balance_lost) {
    const Json outage = {{"outage", {{"ms", 1000}, {"after", "SELL"}, {"lose_reports", true}}}};
    struct Case {
        const char* name;
        const char* leftovers;
        long long cycles;
        const char* arm_after;  // empty: at once
        Json fault;
    };
    const Case cases[] = {
        {"an earlier run's leftovers", "5", 1, "", outage},
        {"remainders of earlier cycles", "0", 6, "    🌀 第 4/6 轮完成 🌀", outage},
        {"the order stream drops as the sell fills", "0", 6, "    🌀 第 4/6 轮完成 🌀", Json{{"drop_streams", true}}},
    };
    options_.fill_mode = zsim::FillMode::Delayed;
    options_.fill_delay_ms = 100;
    options_.market.commission_rate = Decimal::parse("0.004");  // remainders that add up
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim().control({{"tokens", {{"ALPHA_101", c.leftovers}}}});
        if (std::string(c.arm_after).empty()) sim().control(c.fault);
        EngineRun run(sim(), settings(c.cycles));
        run.start();
        if (!std::string(c.arm_after).empty()) {
            ASSERT_TRUE(run.wait_for(c.arm_after));
            // The fifth cycle's sell is being tracked: its fill comes while the stream is down.
            for (int i = 0; c.fault.contains("drop_streams") && i < 2000; ++i) {
                const auto texts = run.listener().texts();
                if (std::count_if(texts.begin(), texts.end(),
                                  [](const std::string& t) { return t.rfind("跟踪卖单 ", 0) == 0; }) >= 5) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            sim().control(c.fault);
        }
        ASSERT_TRUE(run.finish());
        std::string estimate;
        for (const auto& text : run.listener().texts()) {
            if (text.find("的成交回报未收到，按余额推算已卖出 ") != std::string::npos) estimate = text;
        }
        ASSERT_FALSE(estimate.empty()) << "the report was not lost";
        const std::string order_id = estimate.substr(std::string("卖单 ").size(), estimate.find(' ', 8) - 7);
        const std::string sold =
            estimate.substr(estimate.rfind(' ') + 1, estimate.size() - estimate.rfind(' ') - 1 - 3);
        const Json state = sim().state();
        Json order;
        for (const Json& entry : state["orders"]) {
            if (json_id_text(entry["orderId"]) == order_id) order = entry;
        }
        ASSERT_TRUE(order.is_object()) << estimate;
        EXPECT_EQ(Decimal::parse(sold), Decimal::parse(order["executedQty"].get<std::string>())) << estimate;
        EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS);
        // Started clean, ended clean: the run's own result is the wallet's change.
        if (std::string(c.leftovers) == "0") {
            const Decimal change = Decimal::parse(state["usdt"]["free"].get<std::string>()) - Decimal(1000);
            Decimal difference = run.bot().own_trade_result() - change;
            if (difference.is_negative()) difference = -difference;
            EXPECT_LE(difference, Decimal::parse("0.000001"))
                << "own " << run.bot().own_trade_result().to_string() << ", wallet " << change.to_string();
        }
        expect_clean_account();
        sim_.reset();
    }
}

// A rate limit is "not now": the leg waits at least what the exchange asks
// (within the patience), the call costs no attempt, the run ends clean.
// An outage longer than a minute is told to the listener once, while the
// run waits it out.
TEST_F(engine_test, a_long_outage_is_told_once) {
    sim().control({{"outage", {{"ms", 6000}, {"after", "BUY"}}}});  // 120 s at this scale
    EngineRun run(sim(), settings(2));
    run.start();
    ASSERT_TRUE(run.finish());
    const std::vector<long long> told = run.listener().long_outages();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_GE(told[0], 60);
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS);
    EXPECT_EQ(run.bot().completed_cycles(), 2);
}

TEST_F(engine_test, rate_limits_are_waited_out) {
    sim().control({{"rate_limit", {{"share", 0.25}, {"retry_after_s", 2}}}});
    EngineRun run(sim(), settings(3));
    run.start();
    ASSERT_TRUE(run.finish());
    auto& log = run.listener();
    EXPECT_GT(sim().state()["rate_limited"].get<long long>(), 0);
    EXPECT_TRUE(log.has_containing("⏳ 交易所暂时无法访问：交易所限流（429），2 秒后重试"))
        << "a pause shorter than the Retry-After";
    EXPECT_FALSE(log.has_containing("⏳ 交易所暂时无法访问：交易所限流（429），1 秒后重试"));
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS);
    EXPECT_EQ(run.bot().completed_cycles(), 3);
    sim().control({{"rate_limit", {{"share", 0.0}}}});
    expect_clean_account();
}

// The public stream goes silent across the pause between cycles, and the
// market is 40 % lower when it speaks again: the next buy is not placed on
// the old price; it waits for a fresh one, then buys near it.
TEST_F(engine_test, no_order_is_placed_on_an_old_price) {
    EngineSettings with_pause = settings(2);
    with_pause.FIXED_DELAY_SECONDS = 60;  // 3 s here, twice the silence limit
    EngineRun run(sim(), with_pause);
    run.start();
    ASSERT_TRUE(run.wait_for("等待延迟"));
    sim().control({{"trades_per_second", 0}});
    ASSERT_TRUE(run.wait_for("⏳ 等待最新价格…"));
    sim().control({{"price", {{"ALPHA_101", "0.3"}}}});
    sim().control({{"trades_per_second", 20}});
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS);
    EXPECT_EQ(run.bot().completed_cycles(), 2);
    EXPECT_TRUE(run.listener().has_containing("公开频道连接断开"));
    std::vector<Decimal> buy_prices;
    const Json state = sim().state();
    for (const auto& order : state["orders"]) {
        if (order["side"] == "BUY") buy_prices.push_back(Decimal::parse(order["price"].get<std::string>()));
    }
    ASSERT_EQ(buy_prices.size(), 2u);
    EXPECT_GT(buy_prices[0], Decimal::parse("0.45"));
    EXPECT_LT(buy_prices[1], Decimal::parse("0.33"));
    expect_clean_account();
}

TEST_F(engine_test, run_routine_ends_every_run) {
    // A stop asked before the loop runs is kept: no buy at all.
    {
        EngineRun run(sim(), settings(3));
        run.bot().stop();
        run.start();
        ASSERT_TRUE(run.finish());
        EXPECT_EQ(run.listener().states(),
                  (std::vector<std::string>{"ATTEMPTING_BUY", "FINAL_CLEANUP", "STOPPED_SUCCESS"}));
        EXPECT_TRUE(run.listener().has("等待10秒查询最终余额。"));
        RunOutcome outcome = run.outcome();
        EXPECT_EQ(outcome.end_state, TradingState::STOPPED_SUCCESS);
        ASSERT_TRUE(outcome.pnl.has_value());
        EXPECT_EQ(*outcome.pnl, Decimal(0));
        EXPECT_TRUE(outcome.failure.empty());
        EXPECT_TRUE(sim().state()["orders"].empty());
    }
    // A final balance query that fails is told apart from a balance of 0.
    {
        EngineRun run(sim(), settings(0));
        run.start();
        ASSERT_TRUE(run.wait_for("所有交易轮次已完成。"));
        sim().control({{"faults", {{"server_error_share", 1.0}, {"endpoints", {"wallet"}}}}});
        ASSERT_TRUE(run.finish());
        RunOutcome outcome = run.outcome();
        EXPECT_EQ(outcome.end_state, TradingState::STOPPED_SUCCESS);
        EXPECT_TRUE(outcome.final_balance_failed);
        EXPECT_FALSE(outcome.pnl.has_value());
    }
    // Awaiting funds: no final query, no PnL.
    {
        sim().control({{"faults", {{"server_error_share", 0.0}}}, {"usdt", "1"}});
        EngineRun run(sim(), settings(1));
        run.start();
        ASSERT_TRUE(run.finish());
        RunOutcome outcome = run.outcome();
        EXPECT_EQ(outcome.end_state, TradingState::STOPPED_AWAITING_FUNDS);
        EXPECT_FALSE(outcome.pnl.has_value());
        EXPECT_FALSE(outcome.final_balance_failed);
        EXPECT_FALSE(run.listener().has("等待10秒查询最终余额。"));
    }
}

TEST_F(engine_test, reports_no_wait_takes_leave_the_book) {
    // Another copy's orders on the same account: their reports reach this
    // engine too and must not pile up for the length of a run.
    waits::set_scale(0.0001);  // ten minutes become 60 ms
    options_.trades_per_second = 0.01;
    sim().control({{"tokens", {{"ALPHA_202", "50"}}}});
    BinanceAPIClient other_copy(settings(1).REQUEST_HEADERS, zemrak::testing::simulator_deployment(sim()));
    EngineRun run(sim(), settings(1));
    run.start();
    ASSERT_TRUE(run.wait_for("交易状态机已启动。"));
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(other_copy.place_order("SELL", "ALPHA_202", "USDT", Decimal(1), Decimal(100)).first);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    run.bot().stop();
    ASSERT_TRUE(run.finish());
    EXPECT_LE(run.bot().unclaimed_report_orders(), 1u);
}

TEST_F(engine_test, final_sweep_retries_a_challenged_sell_without_answering) {
    options_.challenge_lifetime_ms = 300;
    auto engine = settings(1);
    engine.FIXED_DELAY_SECONDS = 2;             // 100 ms here, to set the challenge before the sweep
    engine.TOTP_SECRET = options_.totp_secret;  // present, yet the final sweep does not use it
    sim().control({{"tokens", {{"ALPHA_101", "5"}}}});
    EngineRun run(sim(), engine);
    run.start();
    ASSERT_TRUE(run.wait_for("等待延迟 2.00 秒后开始下一轮..."));
    sim().control({{"challenge_next", true}});
    ASSERT_TRUE(run.finish());
    auto& log = run.listener();
    EXPECT_TRUE(log.has("清扫卖单失败: 该操作需要安全认证，请完成身份验证，正在重试..."));
    EXPECT_FALSE(log.has_containing("检测到认证需求"));
    EXPECT_EQ(sim().state()["challenges"]["passed"], 0);
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS);
    expect_clean_account();
}

}  // namespace
