// SPDX-License-Identifier: GPL-3.0-or-later
// Cycle completion: count the cycle, report it, wait the pacing delay.
#include "core/engine/engine_constants.hpp"
#include "core/engine/engine_texts.hpp"
#include "core/engine/report_fields.hpp"
#include "core/engine/trading_bot.hpp"
#include "core/engine/waits.hpp"

#include <cstdio>

namespace zemrak {

namespace asio = boost::asio;
namespace text = engine_text;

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
    CycleRecord record{
        settings_.BASE_ASSET,     cycle,        books.bought_usdt, books.average_buy_price, books.sold_usdt,
        books.average_sell_price, books.profit, books.estimated,   books.usdt_commission};
    // The run goes on without the row; the end of the run tells how many.
    if (auto failure = journal_->append(record)) {
        ++journal_failures_;
        journal_failure_ = *failure;
        if (journal_failures_ == 1) _log(text::kJournalFailed + *failure, "WARNING");
    }
}

void TradingBot::close_remaining_books() {
    if (!ledger_.books_open()) return;
    const ClosedBooks books = ledger_.close_books();
    total_trade_usdt_ += books.bought_usdt;
    std::string line = check_text::fill(text::kUncountedFills, "bought", books.bought_usdt.to_fixed(2));
    _log(check_text::fill(line, "sold", books.sold_usdt.to_fixed(2)), "INFO");
    journal_books(0, books);
}

std::optional<std::string> TradingBot::limit_reached_line() const {
    const Decimal own_result = own_trade_result();
    if (settings_.LOSS_LIMIT_USDT && own_result <= -*settings_.LOSS_LIMIT_USDT) {
        std::string line = check_text::fill(text::kLossLimitReached, "loss", (-own_result).to_fixed(4));
        return check_text::fill(line, "limit", settings_.LOSS_LIMIT_USDT->to_string());
    }
    if (settings_.TARGET_VOLUME_USDT && total_trade_usdt_ >= *settings_.TARGET_VOLUME_USDT) {
        std::string line = check_text::fill(text::kTargetVolumeReached, "volume", total_trade_usdt_.to_fixed(2));
        return check_text::fill(line, "target", settings_.TARGET_VOLUME_USDT->to_string());
    }
    return std::nullopt;
}

asio::awaitable<TradingState> TradingBot::_state_cycle_complete() {
    if (!book_.cycle_bought(cycle_serial_)) {
        _log(text::kCycleUnbought, "INFO");
        is_new_cycle_ = true;
        // Buys refused for lack of balance lead here through the sweep: a
        // run that cannot buy stops instead of trying for ever.
        if (++unbought_cycles_in_a_row_ >= kMostUnboughtCycles && !stopping()) {
            _log(check_text::fill(text::kUnboughtCyclesStop, "count", std::to_string(kMostUnboughtCycles)), "SUMMARY");
            stop_for(StopReason::GaveUp);
        }
        co_return TradingState::ATTEMPTING_BUY;
    }
    unbought_cycles_in_a_row_ = 0;
    ++completed_cycles_;
    is_new_cycle_ = true;

    const ClosedBooks books = ledger_.close_books();
    total_trade_usdt_ += books.bought_usdt;
    if (gui_emitter_ != nullptr) {
        gui_emitter_->cycle_summary(completed_cycles_, settings_.TOTAL_CYCLES, total_trade_usdt_, own_trade_result());
    }
    journal_books(completed_cycles_, books);

    _log(text::kSummaryRule, "SUMMARY");
    std::string title = check_text::fill(text::kSummaryTitle, "done", std::to_string(completed_cycles_));
    _log(check_text::fill(title, "total", std::to_string(settings_.TOTAL_CYCLES)), "SUMMARY");
    _log(check_text::fill(text::kSummaryBought, "usdt", books.bought_usdt.to_fixed(2)), "SUMMARY");
    _log(check_text::fill(text::kSummaryBuyPrice, "price", books.average_buy_price.to_fixed(8)), "SUMMARY");
    _log(check_text::fill(text::kSummarySellPrice, "price", books.average_sell_price.to_fixed(8)), "SUMMARY");
    _log(check_text::fill(text::kSummaryProfit, "profit", books.profit.to_fixed(8, true)), "SUMMARY");
    // Commission paid in USDT is not in the profit above: shown beside it so
    // that the cycles add up to the run's own result.
    if (!books.usdt_commission.is_zero()) {
        _log(check_text::fill(text::kSummaryCommission, "commission", books.usdt_commission.to_fixed(8)), "SUMMARY");
    }
    _log(check_text::fill(text::kSummaryVolume, "usdt", total_trade_usdt_.to_fixed(2)), "SUMMARY");
    _log(check_text::fill(text::kSummaryFourfold, "usdt", (total_trade_usdt_ * Decimal(4)).to_fixed(2)), "SUMMARY");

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
        _log(check_text::fill(text::kNextCycleDelay, "seconds", two_places(delay)), "INFO");
        if (delay > 0) co_await stop_wakeup_.wait_for(waits::scaled(std::chrono::duration<double>(delay)));
    }
    if (stopping()) co_return TradingState::FINAL_CLEANUP;

    if (completed_cycles_ >= settings_.TOTAL_CYCLES) {
        _log(text::kAllCyclesReached, "SUMMARY");
        co_return TradingState::FINAL_CLEANUP;
    }
    co_return TradingState::ATTEMPTING_BUY;
}

}  // namespace zemrak
