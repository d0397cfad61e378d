// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The engine tests' fixture: a simulator per test, waits scaled down, the
// process log kept, and checks of the account and of each counted cycle.
#include "core/engine/waits.hpp"
#include "helpers/engine_run.hpp"
#include "support/process_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <unistd.h>

namespace zemrak::testing {

inline constexpr double kWaitScale = 0.05;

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
        Decimal commission =
            asset == zsim::CommissionAsset::Usdt ? Decimal(0) : Decimal::parse(buy["commission"].get<std::string>());
        return (filled - commission).quantize(Decimal::parse("0.01"), Decimal::Rounding::Down);
    }

    zsim::SimulatorOptions options_;
    std::unique_ptr<zsim::ExchangeSimulator> sim_;
    std::vector<std::size_t> cycle_order_counts_;
    std::vector<Decimal> cycle_token_amounts_;
    std::mutex log_mutex_;
    std::vector<std::string> process_lines_;
};

}  // namespace zemrak::testing
