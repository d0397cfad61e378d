// SPDX-License-Identifier: GPL-3.0-or-later
// Every fill booked whenever it comes: the engine against the simulator on
// the paths where reports come late, twice, out of order or never, tokens
// priced above the trade amount and a sale the exchange's rules refuse (the
// decisions alone are engine_decisions_test's rows). Each run's own
// result is held against the simulator's cash flow for the token.
#include "engine_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

using namespace zemrak;
using zemrak::testing::engine_test;
using zemrak::testing::EngineRun;
using zemrak::testing::token_amount;

namespace {

// Once the run's log holds `occurrence` entries containing `after`: a
// control change, and the stop button when `stop` is set.
struct Trigger {
    const char* after;
    // Counted from the start of the run, not from the previous trigger, so an entry logged before
    // the wait began counts too.
    int occurrence;
    // An empty object sends nothing, which lets a row press stop without changing the simulator.
    Json control;
    bool stop = false;
    // Posted again every 100 ms until the run ends (a price published before
    // the stream's subscription would be lost).
    bool repeat = false;
};

// Polls the listener's whole log and counts entries containing `part`; an entry holding it twice
// counts once. Sleeps at most 6000 times 5 ms, so it gives up after a little over 30 s.
bool wait_for_count(EngineRun& run, const std::string& part, int occurrence) {
    for (int i = 0; i < 6000; ++i) {
        const auto texts = run.listener().texts();
        const auto seen = std::count_if(texts.begin(), texts.end(),
                                        [&](const std::string& t) { return t.find(part) != std::string::npos; });
        // At least, not exactly: several entries may arrive between two polls, and an exact match
        // could be missed for good.
        if (seen >= occurrence) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(engine_test, every_fill_is_booked_whenever_its_report_comes) {
    const Json never = {{"fill_mode", "never"}};
    const Json immediate = {{"fill_mode", "immediate"}};
    struct Case {
        const char* name;
        std::function<void(zsim::SimulatorOptions&)> options;
        Json before;  // simulator changes before the run starts
        std::function<void(EngineSettings&)> settings;
        std::vector<Trigger> triggers;
        TradingState end;
        long long cycles;       // counted; -1: not checked
        const char* line;       // an entry containing this; empty: none checked
        const char* tolerance;  // own result against the cash flow
        bool clean = true;      // what is left can be sold by no order, or is dust
    };
    auto cycles = [](long long n) { return [n](EngineSettings& s) { s.TOTAL_CYCLES = n; }; };
    const Case cases[] = {
        {"the final sweep's sale fills after its wait",
         {},
         Json::object(),
         [](EngineSettings& s) {
             s.TOTAL_CYCLES = 3;
             s.STOP_GRACE_SECONDS = 0;
         },
         {{"完全成交。", 2, never},
          {"跟踪卖单", 2, Json::object(), true},
          {"已挂出。", 1, {{"fill_delay_ms", 400}, {"fill_mode", "delayed"}}}},
         TradingState::STOPPED_SUCCESS,
         1,
         "",
         "0.02"},
        {"a buy of less than one token: its sale's report is waited for",
         {},
         {{"price", {{"ALPHA_101", "25"}}}},
         cycles(2),
         {{"完全成交。", 1, never}, {"跟踪卖单", 2, immediate}},
         TradingState::STOPPED_SUCCESS,
         2,
         "",
         "0.02"},
        {"a token above 20 USDT: the remainder below one step is dust",
         {},
         {{"price", {{"ALPHA_101", "25"}}}},
         cycles(1),
         {},
         TradingState::STOPPED_SUCCESS,
         1,
         "不足一个数量单位 (0.01)，无法卖出，视为粉尘，清扫完成。",
         "0.02"},
        {"a buy cut by its cancel whose final report is lost",
         [](zsim::SimulatorOptions& o) {
             o.fill_mode = zsim::FillMode::Partial;
             o.partial_parts = 4;
             o.partial_interval_ms = 120;
         },
         Json::object(),
         cycles(2),
         {{"跟踪买单", 1, {{"drop_streams", true}}}, {"正在撤销买单", 1, immediate}},
         TradingState::STOPPED_SUCCESS,
         2,
         "",
         "0.02"},
        {"a buy's partial reports lost: commissions estimated at the rate the run saw",
         [](zsim::SimulatorOptions& o) {
             o.market.commission_asset = zsim::CommissionAsset::Usdt;
             o.fill_mode = zsim::FillMode::Partial;
             o.partial_parts = 3;
             o.partial_interval_ms = 50;
         },
         Json::object(),
         cycles(2),
         {{"    🌀 第 1/2 轮完成 🌀", 1, {{"outage", {{"ms", 120}, {"after", "BUY"}, {"lose_reports", true}}}}}},
         TradingState::STOPPED_SUCCESS,
         2,
         "",
         "0.0001"},
        {"a sale filled while cancelled, its report lost, is not sold again",
         {},
         {{"tokens", {{"ALPHA_101", "5"}}}},
         cycles(1),
         {{"完全成交。", 1, never},
          {"正在撤销卖单", 1, {{"drop_streams", true}, {"faults", {{"fill_races_cancel", 1}}}}},
          {"卖单撤销成功", 1, immediate}},
         TradingState::STOPPED_SUCCESS,
         1,
         "按余额推算已卖出 ",
         "0.02"},
        {"a stop as the sell fills still counts the cycle",
         [](zsim::SimulatorOptions& o) {
             o.fill_mode = zsim::FillMode::Delayed;
             o.fill_delay_ms = 60;
         },
         Json::object(),
         [](EngineSettings& s) {
             s.TOTAL_CYCLES = 5;
             s.STOP_GRACE_SECONDS = 0;
         },
         {{"完全成交。", 1, {{"fill_delay_ms", 200}}}, {"跟踪卖单", 1, Json::object(), true}},
         TradingState::STOPPED_SUCCESS,
         1,
         "    🌀 第 1/5 轮完成 🌀",
         "0.02"},
        {"leftovers before any price are sold once a price comes",
         [](zsim::SimulatorOptions& o) { o.trades_per_second = 0.01; },
         {{"tokens", {{"ALPHA_101", "5"}}}},
         cycles(1),
         {{"交易状态机已启动。", 1, Json::object(), true},
          {"程序准备退出", 1, {{"price", {{"ALPHA_101", "0.5"}}}}, false, true}},
         TradingState::STOPPED_SUCCESS,
         -1,
         "清扫：正在挂出最终卖单，数量=5.00...",
         "0.02"},
        {"a sale the exchange's rules refuse: the run stops instead of piling up tokens",
         {},
         {{"rules", {{"ALPHA_101", {{"min_order_usdt", "9.99"}}}}}},
         cycles(3),
         {},
         TradingState::STOPPED_FATAL_ERROR,
         1,
         "无法卖出，按此金额无法继续交易。停止交易并清扫。",
         "0.02",
         false},
        {"reports sent twice and out of order, fills in parts",
         [](zsim::SimulatorOptions& o) {
             o.fill_mode = zsim::FillMode::Partial;
             o.partial_parts = 3;
             o.partial_interval_ms = 30;
         },
         {{"duplicate_reports", 0.5}, {"reorder_reports_ms", 60}},
         cycles(3),
         {},
         TradingState::STOPPED_SUCCESS,
         3,
         "",
         "0.00000005"},
    };
    const zsim::SimulatorOptions base = options_;
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_.reset();
        options_ = base;
        options_.work_dir = base.work_dir / ("row" + std::to_string(row++));
        if (c.options) c.options(options_);
        if (!c.before.empty()) sim().control(c.before);
        EngineSettings engine = settings(1);
        if (c.settings) c.settings(engine);
        EngineRun run(sim(), engine);
        run.start();
        std::optional<Json> repeated;
        for (const Trigger& trigger : c.triggers) {
            ASSERT_TRUE(wait_for_count(run, trigger.after, trigger.occurrence)) << trigger.after;
            if (!trigger.control.empty()) sim().control(trigger.control);
            if (trigger.stop) run.bot().stop();
            if (trigger.repeat) repeated = trigger.control;
        }
        std::atomic<bool> ended{false};
        std::thread repeater([&] {
            while (repeated && !ended) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (!ended) sim().control(*repeated);
            }
        });
        const bool finished = run.finish();
        ended = true;
        repeater.join();
        ASSERT_TRUE(finished);
        auto& log = run.listener();
        std::string lines;
        for (const auto& text : log.texts()) lines += text + "\n";
        EXPECT_EQ(run.bot().current_state(), c.end) << lines;
        if (c.cycles >= 0) {
            EXPECT_EQ(run.bot().completed_cycles(), c.cycles) << lines;
        }
        if (*c.line) {
            EXPECT_TRUE(log.has_containing(c.line)) << lines;
        }
        const Json state = sim().state();
        const Json flow = state["cash_flow"].value("ALPHA_101", Json{{"net_usdt", "0"}});
        // An earlier run's tokens sold by this one are not its own: their
        // proceeds (at the run's average sale price, less the commission)
        // leave the cash flow.
        Decimal leftovers_proceeds;
        if (c.before.contains("tokens")) {
            Decimal sold, sold_quantity;
            for (const Json& order : state["orders"]) {
                if (order["side"] != "SELL") continue;
                sold += Decimal::parse(order["cummulativeQuoteQty"].get<std::string>());
                sold_quantity += Decimal::parse(order["executedQty"].get<std::string>());
            }
            if (sold_quantity > Decimal(0)) {
                leftovers_proceeds = Decimal::parse(c.before["tokens"]["ALPHA_101"].get<std::string>()) * sold /
                                     sold_quantity * Decimal::parse("0.999");
            }
        }
        Decimal difference =
            run.bot().own_trade_result() - (Decimal::parse(flow["net_usdt"].get<std::string>()) - leftovers_proceeds);
        if (difference.is_negative()) difference = -difference;
        EXPECT_LE(difference, Decimal::parse(c.tolerance))
            << "own " << run.bot().own_trade_result().to_string() << ", cash flow " << flow.dump() << "\n"
            << lines;
        // Clean: no open order, and what is left cannot be sold or is dust.
        EXPECT_TRUE(state["open_orders"].empty()) << state["open_orders"].dump();
        if (!c.clean) continue;
        const Decimal left = token_amount(state, "ALPHA_101");
        const Decimal price = Decimal::parse(state["prices"]["ALPHA_101"].get<std::string>());
        EXPECT_TRUE(left < Decimal::parse("0.01") || left * price < Decimal::parse("0.2")) << left.to_string();
    }
}

}  // namespace
