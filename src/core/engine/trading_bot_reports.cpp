// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/trading_bot.hpp"

#include "core/engine/engine_constants.hpp"
#include "core/engine/engine_texts.hpp"
#include "core/engine/report_fields.hpp"
#include "core/engine/waits.hpp"

#include <algorithm>

// The engine's order reports: every report of the run's orders is booked by
// the order book as the stream brings it; the legs wait until the book says
// an order is over, and orders whose final report never came are settled
// against the token balance.
namespace zemrak {

namespace asio = boost::asio;
namespace text = engine_text;

asio::awaitable<void> TradingBot::_execution_report_processor() {
    while (running_) {
        Json report = co_await exchange_->execution_reports().pop();
        file_report(report);
    }
}

void TradingBot::file_report(const Json& report) {
    follow_booking(book_.take_report(report));
    report_filed_.notify();
}

void TradingBot::follow_booking(const std::optional<LedgerFill>& change) {
    if (!change) return;
    const bool buy = change->side == LedgerFill::Side::Buy;
    if (known_holding_) *known_holding_ += buy ? change->quantity - change->base_commission : -change->quantity;
    if (buy && change->quantity > Decimal(0)) holding_seen_clear_ = false;
}

asio::awaitable<QueryReply<Json>> TradingBot::settle_by_balance(bool include_live) {
    QueryReply<Json> balance = co_await fetch_token_balance();
    if (balance.value) settle_against(report_decimal(*balance.value, "amount"), include_live);
    co_return balance;
}

// What the balance holds beyond (or short of) what the booked fills explain
// was done by the orders whose final report did not come: booked as
// estimated, at their limit prices, and named.
void TradingBot::settle_against(const Decimal& held, bool include_live) {
    const std::optional<Decimal> expected = ledger_.expected_holding();
    if (!expected) {
        // The holding at the start is unknown: a balance cannot tell what
        // the orders did. They stay open in the book, their reports awaited.
        if (!book_.orders_not_over().empty()) {
            _log(text::kHoldingAtStartUnknown, "WARNING");
        }
        return;
    }
    for (const auto& estimate :
         book_.estimate_from_balance(held - *expected, settings_.QUANTITY_PRECISION, include_live)) {
        const bool buy = estimate.fill.side == LedgerFill::Side::Buy;
        std::string line = check_text::fill(buy ? text::kBuyEstimated : text::kSellEstimated, "quantity",
                                            estimate.fill.quantity.to_fixed(8));
        _log(check_text::fill(line, "id", estimate.order_id), "INFO");
    }
}

// The run's end: reports of orders still open in the book may be on their
// way; what never comes is told by the balance.
asio::awaitable<void> TradingBot::drain_run_orders() {
    if (book_.orders_not_over().empty() && !placed_any_) co_return;
    const double patience = std::max(0.0, settings_.EXCHANGE_PATIENCE_SECONDS);
    const auto limit = waits::scaled(std::chrono::duration<double>(std::min(10.0, patience)));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!book_.orders_not_over().empty() && std::chrono::steady_clock::now() < deadline) {
        end_if_session_expired();
        auto left = deadline - std::chrono::steady_clock::now();
        co_await report_filed_.wait_for(
            std::min<std::chrono::steady_clock::duration>(left, waits::scaled(std::chrono::milliseconds(100))));
    }
    auto balance = co_await fetch_token_balance();
    if (!balance.value) {
        if (!book_.orders_not_over().empty()) {
            _log(check_text::fill(text::kReportsMissingAtEnd, "count", std::to_string(book_.orders_not_over().size())),
                 "SUMMARY");
        }
        co_return;
    }
    const Decimal held = report_decimal(*balance.value, "amount");
    settle_against(held, true);
    const std::optional<Decimal> expected = ledger_.expected_holding();
    const Decimal difference = expected ? held - *expected : Decimal(0);
    if ((difference.is_negative() ? -difference : difference) >= settings_.QUANTITY_PRECISION) {
        std::string line = check_text::fill(text::kBalanceDiffersAtEnd, "held", held.to_string());
        line = check_text::fill(line, "expected", expected->to_string());
        line = check_text::fill(line, "difference", (held - *expected).to_string());
        _log(check_text::fill(line, "base", settings_.BASE_ASSET), "SUMMARY");
    }
}

asio::awaitable<bool> TradingBot::_wait_for_order_update(const std::string& order_id, int limit_seconds) {
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + waits::scaled(std::chrono::seconds(limit_seconds));
    for (;;) {
        end_if_session_expired();
        if (const RunOrderBook::Order* order = book_.find(order_id); order && order->over()) {
            if (order->final_report) {
                // From the report's arrival, or from the start of the wait when it came earlier.
                auto delay = std::chrono::steady_clock::now() - std::max(order->final_at, start);
                pickup_delays_.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(delay));
                if (pickup_delays_.size() > 1024) pickup_delays_.pop_front();
            }
            co_return true;
        }
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) co_return false;
        // A booked report wakes the wait at once; otherwise it looks every 0.1 s.
        co_await report_filed_.wait_for(
            std::min<std::chrono::steady_clock::duration>(left, waits::scaled(std::chrono::milliseconds(100))));
    }
}

}  // namespace zemrak
