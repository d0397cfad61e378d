// The trading engine against the exchange simulator, with waits scaled down.
#include "core/engine/waits.hpp"
#include "helpers/engine_run.hpp"
#include "support/process_log.hpp"
#include "support/type_name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace zemrak;
using zemrak::testing::EngineRun;
using zemrak::testing::filled_buy_quote;
using zemrak::testing::simulator_engine_settings;
using zemrak::testing::token_amount;

namespace {

constexpr double kWaitScale = 0.05;

class engine_test : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        waits::set_scale(kWaitScale);
        process_log::set_sink([this](std::string_view line) {
            std::lock_guard lock(log_mutex_);
            process_lines_.emplace_back(line);
        });
        options_.seed = 7;
        options_.trades_per_second = 20;
        options_.volatility = 0.0002;
        options_.log_level = zsim::SimLogLevel::Error;
        options_.work_dir = std::filesystem::temp_directory_path() /
                            ("zemrak-engine-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    }
    void TearDown() override {
        sim_.reset();
        waits::set_scale(1);
        process_log::reset_sink();
        std::filesystem::remove_all(options_.work_dir);
    }

    zsim::ExchangeSimulator& sim() {
        if (!sim_) sim_ = std::make_unique<zsim::ExchangeSimulator>(options_);
        return *sim_;
    }
    EngineSettings settings(long long cycles) { return simulator_engine_settings(sim(), cycles); }
    bool process_logged(const std::string& part) {
        std::lock_guard lock(log_mutex_);
        return std::any_of(process_lines_.begin(), process_lines_.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
    // The account holds no open order and less than one token.
    void expect_clean_account() {
        Json state = sim().state();
        EXPECT_TRUE(state["open_orders"].empty()) << state["open_orders"].dump();
        EXPECT_LT(token_amount(state, "ALPHA_101"), Decimal(1));
    }

    // Records, at each counted cycle, the simulator's orders so far and the
    // token balance (free + locked) the cycle leaves.
    void audit_cycles(EngineRun& run) {
        run.listener().on_cycle([this](long long) {
            Json state = sim().state();
            cycle_order_counts_.push_back(state["orders"].size());
            cycle_token_amounts_.push_back(token_amount(state, "ALPHA_101"));
        });
    }
    // Every counted cycle ended holding less than one token, and its profit
    // line equals what the exchange executed for the orders of that cycle.
    void expect_cycles_match_the_exchange(EngineRun& run) {
        Json orders = sim().state()["orders"];
        auto profits = run.listener().cycle_profits();
        ASSERT_EQ(profits.size(), cycle_order_counts_.size());
        std::size_t begin = 0;
        for (std::size_t cycle = 0; cycle < profits.size(); ++cycle) {
            EXPECT_LT(cycle_token_amounts_[cycle], Decimal(1)) << "cycle " << cycle + 1;
            Decimal executed;
            for (std::size_t i = begin; i < cycle_order_counts_[cycle]; ++i) {
                Decimal quote = Decimal::parse(orders[i]["cummulativeQuoteQty"].get<std::string>());
                executed += orders[i]["side"] == "SELL" ? quote : -quote;
            }
            EXPECT_EQ(profits[cycle], executed.quantize(Decimal::parse("0.00000001"), Decimal::Rounding::HalfEven))
                << "cycle " << cycle + 1;
            begin = cycle_order_counts_[cycle];
        }
    }
    // What the first sell of a cycle must offer for this buy order: its
    // executed quantity less every commission it paid in the token.
    static Decimal net_of_commission(const Json& buy, zsim::CommissionAsset asset) {
        Decimal filled = Decimal::parse(buy["executedQty"].get<std::string>());
        Decimal commission = asset == zsim::CommissionAsset::Usdt ? Decimal(0)
                                                                  : Decimal::parse(buy["commission"].get<std::string>());
        return (filled - commission).quantize(Decimal::parse("0.01"), Decimal::Rounding::Down);
    }

    zsim::SimulatorOptions options_;
    std::unique_ptr<zsim::ExchangeSimulator> sim_;
    std::vector<std::size_t> cycle_order_counts_;
    std::vector<Decimal> cycle_token_amounts_;
    std::mutex log_mutex_;
    std::vector<std::string> process_lines_;
};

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
    for (const char* line : {"───────────────────", "    🌀 第 1/2 轮完成 🌀", "    🌀 第 2/2 轮完成 🌀",
                             "等待延迟 0.00 秒后开始下一轮...", "已达到总轮次，准备执行最终清扫...",
                             "程序准备退出，启动最终清扫流程...", "✅ 已完成所有任务并成功停止。"}) {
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
        if (state["orders"][i]["side"] == "SELL") commissions += Decimal::parse(state["orders"][i]["commission"].get<std::string>());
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

TEST_F(engine_test, funding_check_at_start) {
    struct Case {
        const char* usdt;
        TradingState end;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // Exactly 1.2 times the amount starts; zero cycles go straight to the final sweep.
        {"12", TradingState::STOPPED_SUCCESS, {"✅ USDT余额充足: 12.00 (最低要求 12.00 USDT)", "所有交易轮次已完成。"}},
        {"11.99",
         TradingState::STOPPED_AWAITING_FUNDS,
         {"⚠️ USDT余额不满足最低启动金额: 11.99", "🚨 最低要求: 12.00 USDT (建议补充至 15.00 USDT)",
          "🚨 请至少再转入 0.01 USDT 到资金账户"}},
    };
    for (const auto& c : cases) {
        sim().control({{"usdt", c.usdt}});
        EngineRun run(sim(), settings(0));
        run.start();
        ASSERT_TRUE(run.finish());
        EXPECT_EQ(run.bot().current_state(), c.end) << c.usdt;
        for (const auto& line : c.lines) EXPECT_TRUE(run.listener().has(line)) << line;
        EXPECT_FALSE(run.listener().has_containing("ATTEMPTING_BUY -> TRACKING_BUY"));
    }
    EXPECT_TRUE(sim().state()["orders"].empty());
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
    Decimal rest = Decimal::parse(cut["origQty"].get<std::string>()) - Decimal::parse(cut["executedQty"].get<std::string>());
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
    EXPECT_LT(position("买单失败: 该操作需要安全认证，请完成身份验证"), position("检测到认证需求或风控事件，准备处理..."));
    EXPECT_LT(position("检测到认证需求或风控事件，准备处理..."), position("开始第 1/3 次验证..."));
    EXPECT_LT(position("开始第 1/3 次验证..."), position("验证成功，5秒后重试下单..."));
    EXPECT_TRUE(run.listener().has("卖单时检测到认证需求或风控事件，准备处理..."));
    EXPECT_TRUE(run.listener().has("✅ 验证码处理器已成功初始化。"));
    EXPECT_TRUE(process_logged("自动提交谷歌验证码: ******"));
    EXPECT_GE(sim().state()["challenges"]["passed"].get<int>(), 2);
    expect_clean_account();
}

TEST_F(engine_test, wrong_secret_stops_after_three_verifications) {
    auto engine = settings(1);
    engine.TOTP_SECRET = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    sim().control({{"challenge_next", true}});
    EngineRun run(sim(), engine);
    run.start();
    ASSERT_TRUE(run.finish());
    auto& log = run.listener();
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_FATAL_ERROR);
    EXPECT_EQ(log.count("第 1 次验证失败。") + log.count("第 2 次验证失败。") + log.count("第 3 次验证失败。"), 3);
    EXPECT_TRUE(log.has("连续 3 次验证失败，机器人将停止。"));
    EXPECT_TRUE(log.has("❌ 机器人因发生严重错误已停止。"));
    EXPECT_FALSE(log.has("程序准备退出，启动最终清扫流程..."));
    EXPECT_EQ(sim().state()["challenges"]["failed_verifications"], 3);
}

TEST_F(engine_test, two_balance_refusals_go_to_the_diagnostic_sweep) {
    options_.trades_per_second = 0.01;  // no price until the account is emptied
    EngineRun run(sim(), settings(3));
    run.start();
    ASSERT_TRUE(run.wait_for("✅ USDT余额充足"));
    sim().control({{"usdt", "0"}, {"trades_per_second", 20}});
    ASSERT_TRUE(run.wait_for("本轮没有买单成功，跳过计数。"));
    run.bot().stop();
    ASSERT_TRUE(run.finish());
    auto& log = run.listener();
    EXPECT_GE(log.count("买单失败: Order failed: insufficient balance"), 2);
    EXPECT_TRUE(log.has("连续买单失败，启动安全检查..."));
    EXPECT_TRUE(log.has("启动最终诊断与清扫程序..."));
    EXPECT_TRUE(log.has("诊断程序确认账户清理完毕或无操作价值。"));
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS);
    EXPECT_EQ(run.bot().completed_cycles(), 0);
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

TEST_F(engine_test, a_price_that_rounds_to_zero_is_fatal) {
    options_.trades_per_second = 0.01;
    EngineRun run(sim(), settings(1));
    run.start();
    ASSERT_TRUE(run.wait_for("交易状态机已启动。"));
    // Trades at that price until the engine takes one (the stream drops its
    // first message, and may not be subscribed yet).
    for (int i = 0; i < 400 && !run.listener().has("❌ 状态机遇到严重错误:"); ++i) {
        sim().control({{"price", {{"ALPHA_101", "0.000000001"}}}});
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_FATAL_ERROR);
    EXPECT_TRUE(run.listener().has("❌ 状态机遇到严重错误:"));
    EXPECT_TRUE(process_logged("zemrak::DecimalError: "));
    EXPECT_FALSE(run.listener().has("程序准备退出，启动最终清扫流程..."));
}

TEST_F(engine_test, balances_that_never_come_stop_the_diagnostic_sweep) {
    options_.fill_mode = zsim::FillMode::Never;
    sim().control({{"faults", {{"refuse_cancels", 1}, {"server_error_share", 1.0}, {"endpoints", {"balance"}}}}});
    EngineSettings run_settings = settings(1);
    run_settings.EXCHANGE_PATIENCE_SECONDS = 5;  // 0.25 s at this scale
    EngineRun run(sim(), run_settings);
    run.start();
    ASSERT_TRUE(run.finish());
    auto& log = run.listener();
    EXPECT_TRUE(log.has("撤销买单API失败，启动清扫检查余额..."));
    // The 503s are waited out first; once the patience is used up they count.
    EXPECT_TRUE(log.has("⏳ 交易所暂时无法访问，1 秒后重试（已等待 0 秒）。"));
    EXPECT_TRUE(log.has("诊断程序多次尝试后仍未清扫干净，机器人停止。最后状态: 未能获取余额"));
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_FATAL_ERROR);
    EXPECT_EQ(sim().state()["open_orders"].size(), 1u);  // left as it is
    // No balance was ever read, and the buy is still open: the end says so.
    EXPECT_TRUE(log.has("🚨 无法确认持仓已清空：ALPHA_101 可能仍有约 数量未知 个（约 - USDT）未卖出或挂单未撤，请到网站检查并手动处理。"));
    EXPECT_FALSE(run.outcome().pnl.has_value());
    EXPECT_TRUE(pnl_not_measured(run.outcome()));
}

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
        EXPECT_TRUE(log.has_containing("⏳ 交易所暂时无法访问，"));
        // Said by the first answer, in the leg the outage hit: before its cycle ends.
        const auto texts = log.texts();
        auto starting = [&](const char* prefix, std::vector<std::string>::const_iterator from) {
            return std::find_if(from, texts.end(), [&](const std::string& t) { return t.starts_with(prefix); });
        };
        const auto waited = starting("⏳ 交易所暂时无法访问，", texts.begin());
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
            if (order["commissionAsset"] == "USDT") commissions += Decimal::parse(order["commission"].get<std::string>());
        }
        Decimal wallet_change = Decimal::parse(state["usdt"]["free"].get<std::string>()) - usdt_before;
        Decimal left = token_amount(state, "ALPHA_101") * Decimal::parse(state["prices"]["ALPHA_101"].get<std::string>());
        Decimal difference = run.bot().own_trade_result() - wallet_change;
        if (difference.is_negative()) difference = -difference;
        EXPECT_LE(difference, Decimal::parse("0.05") + commissions + left)
            << "own " << run.bot().own_trade_result().to_string() << ", wallet " << wallet_change.to_string();
        // A lost report never turns into a profit.
        for (const Decimal& profit : log.cycle_profits()) EXPECT_LT(profit, Decimal::parse("0.05")) << profit.to_string();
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
    EXPECT_TRUE(log.has_containing("⏳ 交易所暂时无法访问，"));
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

TEST_F(engine_test, leftovers_of_an_earlier_run_are_named_before_the_first_buy) {
    sim().control({{"tokens", {{"ALPHA_101", "20"}}}});
    EngineSettings with_symbol = settings(1);
    with_symbol.SYMBOL = "ZETA";  // the operator knows the token by its symbol
    EngineRun run(sim(), with_symbol);
    run.start();
    ASSERT_TRUE(run.finish());
    auto& log = run.listener();
    const std::string named =
        "⚠️ 发现上次运行遗留：0 个挂单，20 个 ZETA (ALPHA_101)。本次结束时的清扫会一并处理，钱包盈亏将包含它们。";
    auto texts = log.texts();
    auto found = std::find(texts.begin(), texts.end(), named);
    ASSERT_NE(found, texts.end());
    EXPECT_LT(found - texts.begin(), std::find(texts.begin(), texts.end(), "交易状态机已启动。") - texts.begin());
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS);
    expect_clean_account();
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
    EXPECT_TRUE(log.has_containing("挂出卖单 " + net_of_commission(orders[0], zsim::CommissionAsset::Base).to_string() + "..."));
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
        Json before_arming;     // simulator changes made at the first pause between cycles
        bool account_clean;     // the run may end knowing the account clean
    };
    const Case cases[] = {
        {"before the first buy", "", 3, 0, Json::object(), true},
        {"while a buy works", "跟踪买单", 3, 0, Json::object(), false},
        {"while a sell works", "跟踪卖单", 3, 0, Json::object(), false},
        {"between cycles", "等待延迟 20.00 秒", 3, 20, Json::object(), false},
        // Tokens to sell and a sale that never fills keep the sweep at work.
        {"in the final sweep", "清扫：正在挂出最终卖单", 1, 20, Json{{"tokens", {{"ALPHA_101", "5"}}}, {"fill_mode", "never"}},
         false},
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
        const std::string sold = estimate.substr(estimate.rfind(' ') + 1, estimate.size() - estimate.rfind(' ') - 1 - 3);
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
            EXPECT_LE(difference, Decimal::parse("0.000001")) << "own " << run.bot().own_trade_result().to_string()
                                                              << ", wallet " << change.to_string();
        }
        expect_clean_account();
        sim_.reset();
    }
}

// A rate limit is "not now": the leg waits at least what the exchange asks
// (within the patience), the call costs no attempt, the run ends clean.
TEST_F(engine_test, rate_limits_are_waited_out) {
    sim().control({{"rate_limit", {{"share", 0.25}, {"retry_after_s", 2}}}});
    EngineRun run(sim(), settings(3));
    run.start();
    ASSERT_TRUE(run.finish());
    auto& log = run.listener();
    EXPECT_GT(sim().state()["rate_limited"].get<long long>(), 0);
    EXPECT_TRUE(log.has_containing("⏳ 交易所暂时无法访问，2 秒后重试")) << "a pause shorter than the Retry-After";
    EXPECT_FALSE(log.has_containing("⏳ 交易所暂时无法访问，1 秒后重试"));
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS);
    EXPECT_EQ(run.bot().completed_cycles(), 3);
    sim().control({{"rate_limit", {{"share", 0.0}}}});
    expect_clean_account();
}

// A starting balance nobody could read is not an empty wallet: waited out
// within the patience, then the run ends unstarted and says why.
TEST_F(engine_test, an_unreadable_starting_balance_is_not_an_empty_wallet) {
    sim().control({{"faults", {{"server_error_share", 1.0}, {"endpoints", {"wallet"}}}}});
    auto engine = settings(1);
    engine.EXCHANGE_PATIENCE_SECONDS = 3;
    EngineRun run(sim(), engine);
    run.start();
    ASSERT_TRUE(run.finish());
    auto& log = run.listener();
    EXPECT_TRUE(log.has_containing("⏳ 交易所暂时无法访问"));
    EXPECT_TRUE(log.has_containing("🚨 无法查询资金账户余额，未开始交易：HTTP 503"));
    EXPECT_FALSE(log.has_containing("USDT余额不满足最低启动金额"));
    EXPECT_FALSE(log.has_containing("记录到初始USDT余额"));
    EXPECT_FALSE(log.has_containing("无法确认持仓已清空"));
    EXPECT_EQ(run.outcome().end_state, TradingState::STOPPED_FATAL_ERROR);
    EXPECT_TRUE(sim().state()["orders"].empty());
}

TEST_F(engine_test, run_routine_ends_every_run) {
    // A stop asked before the loop runs is kept: no buy at all.
    {
        EngineRun run(sim(), settings(3));
        run.bot().stop();
        run.start();
        ASSERT_TRUE(run.finish());
        EXPECT_EQ(run.listener().states(), (std::vector<std::string>{"ATTEMPTING_BUY", "FINAL_CLEANUP", "STOPPED_SUCCESS"}));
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

TEST_F(engine_test, negative_delay_draws_without_waiting) {
    // -2 s with random delay on: the draw lies between -3 and -1, the
    // cycle does not wait, and the run ends normally.
    auto engine = settings(2);
    engine.FIXED_DELAY_SECONDS = -2;
    engine.RANDOM_DELAY_ENABLED = true;
    EngineRun run(sim(), engine);
    run.start();
    ASSERT_TRUE(run.finish());
    int delays = 0;
    for (const auto& text : run.listener().texts()) {
        if (text.rfind("等待延迟 ", 0) != 0) continue;
        double value = std::stod(text.substr(std::string("等待延迟 ").size()));
        EXPECT_GE(value, -3.0);
        EXPECT_LE(value, -1.0);
        ++delays;
    }
    EXPECT_EQ(delays, 2);
    EXPECT_EQ(run.bot().current_state(), TradingState::STOPPED_SUCCESS);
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
    EXPECT_LE(run.bot().order_reports_size(), 1u);
}

TEST_F(engine_test, final_sweep_retries_a_challenged_sell_without_answering) {
    options_.challenge_lifetime_ms = 300;
    auto engine = settings(1);
    engine.FIXED_DELAY_SECONDS = 2;  // 100 ms here, to set the challenge before the sweep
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

TEST(engine_rules_test, waits_are_clamped_and_type_names_readable) {
    struct Case {
        double seconds;
        double expected;
    };
    const Case cases[] = {
        {2.5, 2.5},
        {-4, 0},                                           // a negative wait does not wait
        {std::numeric_limits<double>::quiet_NaN(), 0},     // nor does one that is not a number
        {1e300, waits::kLongestWait.count()},              // a huge one waits a day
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
