// SPDX-License-Identifier: GPL-3.0-or-later
// Cycle completion: count the cycle, report it, wait the pacing delay.
#include "core/engine/engine_constants.hpp"
#include "core/engine/report_fields.hpp"
#include "core/engine/trading_bot.hpp"
#include "core/engine/waits.hpp"

#include <cstdio>

namespace zemrak {

namespace asio = boost::asio;

namespace {
constexpr int kMostUnboughtCycles = 3;

std::string two_places(double value) {
    char text[400];  // the largest double has 309 digits before the point
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}
}  // namespace

void TradingBot::journal_books(long long cycle, const ClosedBooks& books) {
    if (!journal_) return;
    CycleRecord record{settings_.BASE_ASSET, cycle,          books.bought_usdt,
                       books.average_buy_price, books.sold_usdt, books.average_sell_price,
                       books.profit,         books.estimated, books.usdt_commission};
    // The run goes on without the row; the end of the run tells how many.
    if (auto failure = journal_->append(record)) {
        ++journal_failures_;
        journal_failure_ = *failure;
        if (journal_failures_ == 1) _log("⚠️ 写入交易记录失败: " + *failure, "WARNING");
    }
}

void TradingBot::close_remaining_books() {
    if (!ledger_.books_open()) return;
    const ClosedBooks books = ledger_.close_books();
    total_trade_usdt_ += books.bought_usdt;
    _log("未计入轮次的成交（中断的一轮或最终清扫卖出本次运行的余量）：买入 " + books.bought_usdt.to_fixed(2) +
             " USDT，卖出 " + books.sold_usdt.to_fixed(2) + " USDT，已记入交易记录第 0 轮。",
         "INFO");
    journal_books(0, books);
}

std::optional<std::string> TradingBot::limit_reached_line() const {
    const Decimal own_result = own_trade_result();
    if (settings_.LOSS_LIMIT_USDT && own_result <= -*settings_.LOSS_LIMIT_USDT) {
        return "🛑 本次运行亏损 " + (-own_result).to_fixed(4) + " USDT，已达到止损额度 " +
               settings_.LOSS_LIMIT_USDT->to_string() + " USDT，停止交易并清扫。";
    }
    if (settings_.TARGET_VOLUME_USDT && total_trade_usdt_ >= *settings_.TARGET_VOLUME_USDT) {
        return "🎯 已达到目标交易量 " + total_trade_usdt_.to_fixed(2) + " USDT（目标 " +
               settings_.TARGET_VOLUME_USDT->to_string() + " USDT），停止交易并清扫。";
    }
    return std::nullopt;
}

asio::awaitable<TradingState> TradingBot::_state_cycle_complete() {
    if (!book_.cycle_bought(cycle_serial_)) {
        _log("本轮没有买单成功，跳过计数。", "INFO");
        is_new_cycle_ = true;
        sell_retry_count_ = 0;
        // Buys refused for lack of balance lead here through the sweep: a
        // run that cannot buy stops instead of trying for ever.
        if (++unbought_cycles_in_a_row_ >= kMostUnboughtCycles && !stopping()) {
            _log("🚨 连续 " + std::to_string(kMostUnboughtCycles) + " 轮没有买单成功，停止交易并清扫。", "SUMMARY");
            stop_for(StopReason::GaveUp);
        }
        co_return TradingState::ATTEMPTING_BUY;
    }
    unbought_cycles_in_a_row_ = 0;
    ++completed_cycles_;
    is_new_cycle_ = true;
    sell_retry_count_ = 0;

    const ClosedBooks books = ledger_.close_books();
    total_trade_usdt_ += books.bought_usdt;
    if (gui_emitter_ != nullptr) {
        gui_emitter_->cycle_summary(completed_cycles_, settings_.TOTAL_CYCLES, total_trade_usdt_, own_trade_result());
    }
    journal_books(completed_cycles_, books);

    _log("───────────────────", "SUMMARY");
    _log("    🌀 第 " + std::to_string(completed_cycles_) + "/" + std::to_string(settings_.TOTAL_CYCLES) + " 轮完成 🌀",
         "SUMMARY");
    _log("   本轮买入: " + books.bought_usdt.to_fixed(2) + " USDT", "SUMMARY");
    _log("   买入价格: " + books.average_buy_price.to_fixed(8) + " USDT", "SUMMARY");
    _log("   卖出价格: " + books.average_sell_price.to_fixed(8) + " USDT", "SUMMARY");
    _log("   本轮利润: " + books.profit.to_fixed(8, true) + " USDT", "SUMMARY");
    // Commission paid in USDT is not in the profit above: shown beside it so
    // that the cycles add up to the run's own result.
    if (!books.usdt_commission.is_zero()) {
        _log("   本轮手续费: " + books.usdt_commission.to_fixed(8) + " USDT", "SUMMARY");
    }
    _log("   累计交易: " + total_trade_usdt_.to_fixed(2) + " USDT", "SUMMARY");
    _log("   ALPHA*4: " + (total_trade_usdt_ * Decimal(4)).to_fixed(2) + " USDT", "SUMMARY");

    // The cycle count ends the run first when it comes first; a limit
    // reached stops the run as the stop button does, without the pause.
    if (completed_cycles_ < settings_.TOTAL_CYCLES) {
        if (auto line = limit_reached_line()) {
            _log(*line, "SUMMARY");
            stop_for(StopReason::Limit);
            co_return TradingState::FINAL_CLEANUP;
        }
    }

    double delay = settings_.FIXED_DELAY_SECONDS;
    if (settings_.RANDOM_DELAY_ENABLED) {
        // a + (b - a)·u holds for any range, also one whose ends are swapped
        // (a negative delay) or huge, where the library's draw would not.
        double low = 0.5 * delay;
        double high = 1.5 * delay;
        delay = low + (high - low) * std::uniform_real_distribution<double>(0.0, 1.0)(random_);
    }
    // Python's "%.2f" rounds the double's exact value half-even, as printf does.
    // A stop asked for, before or during the pause, ends it: the final sweep
    // comes next.
    if (!stopping()) {
        _log("等待延迟 " + two_places(delay) + " 秒后开始下一轮...", "INFO");
        if (delay > 0) co_await stop_wakeup_.wait_for(waits::scaled(std::chrono::duration<double>(delay)));
    }
    if (stopping()) co_return TradingState::FINAL_CLEANUP;

    if (completed_cycles_ >= settings_.TOTAL_CYCLES) {
        _log("已达到总轮次，准备执行最终清扫...", "SUMMARY");
        co_return TradingState::FINAL_CLEANUP;
    }
    co_return TradingState::ATTEMPTING_BUY;
}

}  // namespace zemrak
