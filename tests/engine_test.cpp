// SPDX-License-Identifier: GPL-3.0-or-later
// The trading engine against the exchange simulator, with waits scaled down:
// cycles, copies side by side, fills, challenges, stops and pauses.
#include "engine_fixture.hpp"

#include "support/type_name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

using namespace zemrak;
using zemrak::testing::engine_test;
using zemrak::testing::EngineRun;
using zemrak::testing::filled_buy_quote;
using zemrak::testing::simulator_engine_settings;
using zemrak::testing::token_amount;

namespace {

TEST_F(engine_test, clean_cycles_end_swept_and_count_what_was_bought) {
    EngineRun run(sim(), settings(2));
    run.bot().set_journal(TradeJournal(options_.work_dir, "ALPHA_101"));
    audit_cycles(run);
    run.start();
    ASSERT_TRUE(run.finish());
    auto& log = run.listener();
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS);
    auto states = log.states();
    std::vector<std::string> first_cycle(states.begin(), states.begin() + 6);
    EXPECT_EQ(first_cycle, (std::vector<std::string>{"ATTEMPTING_BUY", "TRACKING_BUY", "ATTEMPTING_SELL",
                                                     "TRACKING_SELL", "CYCLE_COMPLETE", "ATTEMPTING_BUY"}));
    EXPECT_EQ(states.back(), "STOPPED_SUCCESS");
    for (const char* line :
         {"───────────────────", "    🌀 第 1/2 轮完成 🌀", "    🌀 第 2/2 轮完成 🌀", "等待延迟 0.00 秒后开始下一轮...",
          "已达到总轮次，准备执行最终清扫...", "程序准备退出，启动最终清扫流程...", "✅ 已完成所有任务并成功停止。"}) {
        EXPECT_TRUE(log.has(line)) << line;
    }
    EXPECT_EQ(log.count("全部持仓已卖出。"), 2);
    Json state = sim().state();
    EXPECT_EQ(run.bot().total_trade_usdt(), filled_buy_quote(state));
    ASSERT_EQ(log.summaries().size(), 2u);
    EXPECT_EQ(log.summaries().back().second, run.bot().total_trade_usdt());
    EXPECT_TRUE(log.has("   累计交易: " + run.bot().total_trade_usdt().to_fixed(2) + " USDT"));
    // A buy is placed at 1.002 times the last trade, rounded down to 1E-8,
    // for 10 USDT rounded down to 0.01 tokens.
    const Json& first_buy = state["orders"][0];
    Decimal price = Decimal::parse(first_buy["price"].get<std::string>());
    Decimal quantity = Decimal::parse(first_buy["origQty"].get<std::string>());
    EXPECT_EQ(quantity, (Decimal(10) / price).quantize(Decimal::parse("0.01"), Decimal::Rounding::Down));
    expect_cycles_match_the_exchange(run);
    expect_clean_account();

    // The run's own result: its cycles' profits less the commissions its
    // sells paid in USDT (buys pay theirs in the token here).
    Decimal commissions;
    for (std::size_t i = 0; i < cycle_order_counts_.back(); ++i) {
        if (state["orders"][i]["side"] == "SELL")
            commissions += Decimal::parse(state["orders"][i]["commission"].get<std::string>());
    }
    auto profits = log.cycle_profits();
    EXPECT_EQ(run.bot().own_trade_result(), profits[0] + profits[1] - commissions);

    // The journal: a header and one line per cycle, with the summary's figures.
    std::ifstream journal(options_.work_dir / "journal_ALPHA_101.csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(journal, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "time,token,cycle,bought_usdt,average_buy_price,sold_usdt,average_sell_price,profit,estimated,"
              "usdt_commission");
    // The cycles' USDT commissions together are the run's.
    Decimal journaled_commissions;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        journaled_commissions += Decimal::parse(lines[i].substr(lines[i].rfind(',') + 1));
    }
    EXPECT_EQ(journaled_commissions, commissions);
    auto texts = log.texts();
    for (int cycle = 1; cycle <= 2; ++cycle) {
        const std::string& line = lines[static_cast<std::size_t>(cycle)];
        auto header = std::find(texts.begin(), texts.end(), "    🌀 第 " + std::to_string(cycle) + "/2 轮完成 🌀");
        ASSERT_NE(header, texts.end());
        auto after = [&](int offset, const char* label) {
            std::string text = *(header + offset);
            return text.substr(std::string(label).size(), text.size() - std::string(label).size() - 5);
        };
        // The journal keeps every digit of the USDT amounts; the summary shows cents.
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
        ASSERT_EQ(fields.size(), 10u) << line;
        EXPECT_EQ(fields[1], "ALPHA_101");
        EXPECT_EQ(fields[2], std::to_string(cycle));
        EXPECT_EQ(Decimal::parse(fields[3]).to_fixed(2), after(1, "   本轮买入: ")) << line;
        EXPECT_EQ(fields[4], after(2, "   买入价格: ")) << line;
        EXPECT_EQ(fields[6], after(3, "   卖出价格: ")) << line;
        EXPECT_EQ(fields[7], after(4, "   本轮利润: ")) << line;
        EXPECT_EQ(fields[8], "no");
    }
}

// Two copies side by side on one account, one token each: each copy's own
// result is what the exchange executed for its own token's cycle orders,
// less the USDT commissions of those orders, although the copies' trades
// interleave (the wallet difference mixes both).
TEST_F(engine_test, two_copies_each_count_their_own_result) {
    struct Copy {
        std::string base_asset;
        std::unique_ptr<EngineRun> run;
        std::vector<std::size_t> cycle_order_counts;  // the token's orders at each counted cycle
        std::atomic<int> completed{0};
    };
    auto token_orders = [](const Json& state, const std::string& base_asset) {
        std::vector<Json> orders;
        for (const Json& order : state["orders"]) {
            if (order["baseAsset"] == base_asset) orders.push_back(order);
        }
        return orders;
    };
    std::vector<Copy> copies(2);
    copies[0].base_asset = "ALPHA_101";
    copies[1].base_asset = "ALPHA_202";
    for (Copy& copy : copies) {
        EngineSettings copy_settings = settings(3);
        copy_settings.BASE_ASSET = copy.base_asset;
        copy_settings.CANCEL_ID = copy.base_asset + "USDT";
        std::string stream = copy_settings.CANCEL_ID;
        std::transform(stream.begin(), stream.end(), stream.begin(), [](unsigned char c) { return std::tolower(c); });
        copy_settings.PUBLIC_STREAM_NAME = stream + "@aggTrade";
        copy.run = std::make_unique<EngineRun>(sim(), copy_settings);
    }
    // Each copy waits after its first cycle until the other has counted one,
    // so each copy's later orders come after the other's first cycle.
    for (std::size_t i = 0; i < copies.size(); ++i) {
        Copy& copy = copies[i];
        Copy& other = copies[1 - i];
        copy.run->listener().on_cycle([this, &copy, &other, token_orders](long long completed) {
            copy.cycle_order_counts.push_back(token_orders(sim().state(), copy.base_asset).size());
            ++copy.completed;
            for (int wait = 0; completed == 1 && other.completed.load() == 0 && wait < 6000; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    for (Copy& copy : copies) copy.run->start();
    for (Copy& copy : copies) ASSERT_TRUE(copy.run->finish()) << copy.base_asset;

    const Json state = sim().state();
    EXPECT_TRUE(state["open_orders"].empty()) << state["open_orders"].dump();
    // The copies' orders interleave: each copy placed an order before the
    // other's last one.
    std::vector<std::string> bases;
    for (const Json& order : state["orders"]) bases.push_back(order["baseAsset"].get<std::string>());
    auto first_of = [&](const std::string& base) { return std::find(bases.begin(), bases.end(), base); };
    auto last_of = [&](const std::string& base) { return std::find(bases.rbegin(), bases.rend(), base).base(); };
    EXPECT_LT(first_of("ALPHA_101"), last_of("ALPHA_202"));
    EXPECT_LT(first_of("ALPHA_202"), last_of("ALPHA_101"));
    for (Copy& copy : copies) {
        EXPECT_EQ(copy.run->bot().current_state(), TradingState::STOPPED_SUCCESS) << copy.base_asset;
        EXPECT_LT(token_amount(state, copy.base_asset), Decimal(1)) << copy.base_asset;
        ASSERT_EQ(copy.cycle_order_counts.size(), 3u) << copy.base_asset;
        const std::vector<Json> orders = token_orders(state, copy.base_asset);
        Decimal expected;
        std::size_t begin = 0;
        for (std::size_t end : copy.cycle_order_counts) {
            Decimal executed;
            for (std::size_t i = begin; i < end; ++i) {
                Decimal quote = Decimal::parse(orders[i]["cummulativeQuoteQty"].get<std::string>());
                executed += orders[i]["side"] == "SELL" ? quote : -quote;
                if (orders[i]["commissionAsset"] == "USDT") {
                    expected -= Decimal::parse(orders[i]["commission"].get<std::string>());
                }
            }
            expected += executed.quantize(Decimal::parse("0.00000001"), Decimal::Rounding::HalfEven);
            begin = end;
        }
        EXPECT_EQ(copy.run->bot().own_trade_result(), expected) << copy.base_asset;
    }
}

TEST(engine_rules_test, own_result_lines_and_journal_names) {
    EXPECT_EQ(own_result_lines(Decimal::parse("-0.06005"), Decimal(20)),
              (std::vector<std::string>{"📊 本次运行成交盈亏: -0.0600 USDT", "📊 每千U交易磨损: 3.0025 USDT"}));
    EXPECT_EQ(own_result_lines(Decimal(0), Decimal(0)), (std::vector<std::string>{"📊 本次运行成交盈亏: +0.0000 USDT"}));
    EXPECT_EQ(journal_file_name("alpha_303"), "journal_alpha_303.csv");
    EXPECT_EQ(journal_file_name("../x/y"), "journal____x_y.csv");
}

TEST_F(engine_test, partial_fills_are_counted_by_the_final_report) {
    // Every order fills in three trades. A buy's commission taken in the token
    // is the sum over its three executions, not the last report's alone.
    for (auto commission : {zsim::CommissionAsset::Usdt, zsim::CommissionAsset::Base}) {
        SCOPED_TRACE(commission == zsim::CommissionAsset::Usdt ? "commission in USDT" : "commission in the token");
        options_.fill_mode = zsim::FillMode::Partial;
        options_.partial_parts = 3;
        options_.partial_interval_ms = 20;
        options_.market.commission_asset = commission;
        sim_.reset();
        cycle_order_counts_.clear();
        cycle_token_amounts_.clear();
        EngineRun run(sim(), settings(2));
        audit_cycles(run);
        run.start();
        ASSERT_TRUE(run.finish());
        auto& log = run.listener();
        EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS);
        EXPECT_FALSE(log.has("撤销卖单API失败，启动安全检查。"));
        EXPECT_FALSE(log.has_containing("卖单失败"));
        EXPECT_EQ(run.bot().completed_cycles(), 2);
        EXPECT_EQ(run.bot().total_trade_usdt(), filled_buy_quote(sim().state()));
        Json first_buy = sim().state()["orders"][0];
        EXPECT_TRUE(log.has_containing("挂出卖单 " + net_of_commission(first_buy, commission).to_string() + "..."))
            << first_buy.dump();
        expect_cycles_match_the_exchange(run);
        expect_clean_account();
    }
}

TEST_F(engine_test, sell_cut_short_by_its_cancel_offers_only_the_rest) {
    // The buy fills at once; its sell fills half, times out and is cancelled:
    // the CANCELED report's "z" lowers what is left, so the next sell offers
    // only the rest, never tokens already sold.
    // What it sold before the cancellation counts as sold in the cycle.
    options_.market.commission_asset = zsim::CommissionAsset::Usdt;
    EngineRun run(sim(), settings(1));
    audit_cycles(run);
    run.start();
    ASSERT_TRUE(run.wait_for("完全成交。"));
    sim().control({{"fill_mode", "partial"}, {"partial_parts", 2}, {"partial_interval_ms", 150}});
    ASSERT_TRUE(run.wait_for("卖单超时，剩余"));
    sim().control({{"fill_mode", "immediate"}});
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS);
    Json orders = sim().state()["orders"];
    ASSERT_GE(orders.size(), 3u);
    const Json& cut = orders[1];  // the first sell
    ASSERT_EQ(cut["status"], "CANCELED");
    Decimal rest =
        Decimal::parse(cut["origQty"].get<std::string>()) - Decimal::parse(cut["executedQty"].get<std::string>());
    EXPECT_EQ(orders[2]["side"], "SELL");
    EXPECT_EQ(Decimal::parse(orders[2]["origQty"].get<std::string>()), rest);
    EXPECT_FALSE(run.listener().has_containing("轻量重试"));
    EXPECT_FALSE(run.listener().has_containing("CHECK_AND_CLEANUP"));
    expect_cycles_match_the_exchange(run);
    expect_clean_account();
}

TEST_F(engine_test, risk_challenges_are_answered_with_the_code) {
    options_.challenge_every = 2;  // the first cycle's sell
    auto engine = settings(1);
    engine.TOTP_SECRET = options_.totp_secret;
    sim().control({{"challenge_next", true}});  // and the first buy
    EngineRun run(sim(), engine);
    run.start();
    ASSERT_TRUE(run.finish());
    auto texts = run.listener().texts();
    auto position = [&](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) - texts.begin();
    };
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS);
    EXPECT_LT(position("买单失败: 该操作需要安全认证，请完成身份验证"),
              position("检测到认证需求或风控事件，准备处理..."));
    EXPECT_LT(position("检测到认证需求或风控事件，准备处理..."), position("开始第 1/3 次验证..."));
    EXPECT_LT(position("开始第 1/3 次验证..."), position("验证成功，5秒后重试下单..."));
    EXPECT_TRUE(run.listener().has("卖单时检测到认证需求或风控事件，准备处理..."));
    EXPECT_TRUE(run.listener().has("✅ 验证码处理器已成功初始化。"));
    EXPECT_TRUE(process_logged("自动提交谷歌验证码: ******"));
    EXPECT_GE(sim().state()["challenges"]["passed"].get<int>(), 2);
    expect_clean_account();
}

// A stop during the pause between cycles ends it: the final sweep comes
// next, without waiting out the pause or the stop's grace.
TEST_F(engine_test, a_stop_ends_the_pause_between_cycles) {
    auto engine = settings(3);
    engine.FIXED_DELAY_SECONDS = 3600;
    engine.RANDOM_DELAY_ENABLED = false;
    EngineRun run(sim(), engine);
    run.start();
    ASSERT_TRUE(run.wait_for("等待延迟 3600.00 秒后开始下一轮..."));
    run.bot().stop();
    ASSERT_TRUE(run.finish());
    auto states = run.listener().states();
    auto complete = std::find(states.begin(), states.end(), "CYCLE_COMPLETE");
    ASSERT_NE(complete, states.end());
    EXPECT_EQ(std::vector<std::string>(complete, states.end()),
              (std::vector<std::string>{"CYCLE_COMPLETE", "FINAL_CLEANUP", "STOPPED_SUCCESS"}));
    EXPECT_FALSE(run.listener().has_containing("停止请求后已等待"));
    EXPECT_EQ(run.bot().completed_cycles(), 1);
    expect_clean_account();
}

TEST_F(engine_test, stop_ends_the_wait_for_the_first_price) {
    options_.trades_per_second = 0.01;
    EngineRun run(sim(), settings(3));
    run.start();
    ASSERT_TRUE(run.wait_for("交易状态机已启动。"));
    run.bot().pause();
    run.bot().resume();  // before the machine looks: no pause at all
    run.bot().stop();
    ASSERT_TRUE(run.finish());
    auto& log = run.listener();
    EXPECT_EQ(log.states(), (std::vector<std::string>{"ATTEMPTING_BUY", "FINAL_CLEANUP", "STOPPED_SUCCESS"}));
    EXPECT_FALSE(log.has("机器人已暂停..."));
    EXPECT_TRUE(log.has("收到停止请求..."));
}

// A pause asked for before the loop runs (the window's pause during the
// clock check that precedes a run) holds the run, as a stop would end it.
TEST_F(engine_test, a_pause_before_the_start_is_kept) {
    EngineRun run(sim(), settings(3));
    run.bot().pause();
    run.start();
    ASSERT_TRUE(run.wait_for("机器人已暂停..."));
    EXPECT_EQ(run.bot().completed_cycles(), 0);
    run.bot().stop();
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.bot().completed_cycles(), 0);
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS);
}

TEST_F(engine_test, stop_while_paused_resumes_into_the_final_sweep) {
    EngineRun run(sim(), settings(5));
    run.start();
    ASSERT_TRUE(run.wait_for("交易状态机已启动。"));
    run.bot().pause();
    ASSERT_TRUE(run.wait_for("机器人已暂停..."));
    run.bot().stop();
    ASSERT_TRUE(run.finish());
    auto states = run.listener().states();
    auto paused = std::find(states.begin(), states.end(), "PAUSED");
    ASSERT_NE(paused, states.end());
    EXPECT_EQ(std::vector<std::string>(paused, states.end()),
              (std::vector<std::string>{"PAUSED", "ATTEMPTING_BUY", "FINAL_CLEANUP", "STOPPED_SUCCESS"}));
    EXPECT_TRUE(run.listener().has("机器人已恢复。"));
    EXPECT_LT(run.bot().completed_cycles(), 5);
    expect_clean_account();
}

TEST(engine_rules_test, waits_are_clamped_and_type_names_readable) {
    struct Case {
        double seconds;
        double expected;
    };
    const Case cases[] = {
        {2.5, 2.5},
        {-4, 0},                                        // a negative wait does not wait
        {std::numeric_limits<double>::quiet_NaN(), 0},  // nor does one that is not a number
        {1e300, waits::kLongestWait.count()},           // a huge one waits a day
        {std::numeric_limits<double>::infinity(), waits::kLongestWait.count()},
    };
    for (const auto& c : cases) {
        auto scaled = std::chrono::duration<double>(waits::scaled(std::chrono::duration<double>(c.seconds)));
        EXPECT_NEAR(scaled.count(), c.expected, 1e-6) << c.seconds;
    }
    EXPECT_EQ(readable_type_name(typeid(DecimalError)), "zemrak::DecimalError");
    EXPECT_EQ(readable_type_name(typeid(std::vector<int>)), "std::vector<int, std::allocator<int> >");
}

TEST(engine_rules_test, error_text_of_a_failed_placement) {
    auto failure = [](const char* body) {
        FailureResponse response;
        response.status = 200;
        response.text = body;
        return std::optional<FailureResponse>(response);
    };
    struct Case {
        std::optional<FailureResponse> response;
        const char* text;
    };
    const Case cases[] = {
        {std::nullopt, "网络请求失败或无响应"},  // no answer, or not JSON
        {failure(R"({"message":"余额不足","code":"1"})"), "余额不足"},
        {failure(R"({"code":"1"})"), R"({"code":"1"})"},  // no message: the whole body
        {failure(R"({"message":null})"), R"({"message":null})"},
        {failure(R"({"message":42})"), "42"},
        {failure("<html>busy</html>"), "<html>busy</html>"},
    };
    for (const auto& c : cases) EXPECT_EQ(TradingBot::_get_error_message_from_response(c.response), c.text);
}

}  // namespace
