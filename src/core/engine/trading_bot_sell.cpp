// SPDX-License-Identifier: GPL-3.0-or-later
// The sell leg: sell what the cycle bought at the last trade price, track
// each order, cancel and post the rest again until what is left cannot or
// need not be sold.
#include "core/engine/trading_bot.hpp"

#include "core/engine/engine_constants.hpp"
#include "core/engine/engine_texts.hpp"
#include "core/engine/report_fields.hpp"

namespace zemrak {

namespace asio = boost::asio;
namespace text = engine_text;

namespace {
// Sells placed in one cycle before the diagnostic sweep takes over: a market
// that never takes the rest at its last price.
constexpr int kMostSellPlacements = 100;
}  // namespace

bool TradingBot::below_one_step(const Decimal& quantity) const {
    return quantity.quantize(settings_.QUANTITY_PRECISION, Decimal::Rounding::Down) <= Decimal(0);
}

bool TradingBot::cycle_sold(const Decimal& left) {
    const bool dust = left < settings_.DUST_THRESHOLD && left * latest_price_ < DUST_VALUE_THRESHOLD;
    if (!below_one_step(left) && !dust) return false;
    _log(text::kAllSold, "INFO");
    return true;
}

asio::awaitable<TradingState> TradingBot::_state_attempting_sell() {
    Decimal left = book_.cycle_to_sell(cycle_serial_);
    std::optional<Decimal> free_balance;  // read before a re-post
    if (cycle_.initial_sell_attempt) {
        co_await sleep(0.5);
        cycle_.initial_sell_attempt = false;
        left = book_.cycle_to_sell(cycle_serial_);
    } else {
        // Posting again: the book and the balance must agree on what is still
        // the cycle's to sell, so that a sale whose report was lost is not
        // sold twice (out of an earlier run's tokens). Tokens an order of the
        // cycle still holds on the exchange's book are not sold: that order
        // is cancelled first.
        const CancelReply untracked = co_await cancel_untracked_orders();
        if (untracked != CancelReply::Cancelled) {
            if (untracked == CancelReply::Unreachable && co_await wait_for_exchange()) {
                co_return TradingState::ATTEMPTING_SELL;
            }
            _log(text::kSellCancelBlocked, "ERROR");
            co_return TradingState::CHECK_AND_CLEANUP;
        }
        auto balance = co_await settle_by_balance(false);
        if (!balance.value) {
            if (balance.unreachable && co_await wait_for_exchange()) co_return TradingState::ATTEMPTING_SELL;
            _log(text::kSellBalanceUnreadable, "ERROR");
            co_return TradingState::CHECK_AND_CLEANUP;
        }
        free_balance = report_decimal(*balance.value, "free");
        left = std::min(book_.cycle_to_sell(cycle_serial_), *free_balance);
    }
    if (cycle_sold(left)) co_return TradingState::CYCLE_COMPLETE;
    if (cycle_.sell_placements >= kMostSellPlacements) {
        _log(check_text::fill(text::kSellsGivenUp, "count", std::to_string(kMostSellPlacements)), "SUMMARY");
        co_return TradingState::CHECK_AND_CLEANUP;
    }
    // Earlier cycles' remainders below one step add up (to many USDT for a
    // token priced above the trade amount): the run's own position is
    // offered whole, not only this cycle's part of it.
    Decimal offer = std::max(left, ledger_.own_position());
    if (free_balance) offer = std::min(offer, *free_balance);
    if (!co_await wait_for_fresh_price()) co_return TradingState::FINAL_CLEANUP;
    Decimal price = latest_price_;
    Decimal quantity = offer.quantize(settings_.QUANTITY_PRECISION, Decimal::Rounding::Down);
    std::string placing = check_text::fill(text::kPlacingSell, "price", price.to_string());
    _log(check_text::fill(placing, "quantity", quantity.to_string()), "INFO");
    auto [order_id, failure] = co_await place("SELL", quantity, price);
    if (order_id) {
        ++cycle_.sell_placements;
        patience_.restart();
        co_return TradingState::TRACKING_SELL;
    }
    std::string error = _get_error_message_from_response(failure);
    _log(text::kSellFailed + error, "WARNING");
    if (placement_unreachable(failure) && co_await wait_for_exchange()) co_return TradingState::ATTEMPTING_SELL;
    if (!placement_unreachable(failure)) patience_.restart();
    if (is_risk_challenge(error)) {
        auto outcome = co_await _handle_risk_challenge(ChallengeSite::Sell, failure);
        co_return outcome.value_or(TradingState::ATTEMPTING_SELL);
    }
    if (is_order_rule_refusal(error)) {
        if (book_.cycle_sold_any(cycle_serial_)) {
            std::string line = check_text::fill(text::kSellRestRefused, "quantity", quantity.to_string());
            line = check_text::fill(line, "base", settings_.BASE_ASSET);
            _log(check_text::fill(line, "err", error), "SUMMARY");
        } else {
            // Nothing the cycle bought can be sold: every cycle would pile up
            // tokens the same way.
            std::string line = check_text::fill(text::kSellRefusedStop, "quantity", quantity.to_string());
            line = check_text::fill(line, "base", settings_.BASE_ASSET);
            _log(check_text::fill(line, "err", error), "SUMMARY");
            stop_for(StopReason::RulesRefused);
        }
        co_return TradingState::CYCLE_COMPLETE;
    }
    if (is_balance_failure(error) && cycle_.sell_retries < 3) {
        ++cycle_.sell_retries;
        _log(check_text::fill(text::kSellRetry, "count", std::to_string(cycle_.sell_retries)), "INFO");
        co_await sleep(1);
        co_return TradingState::ATTEMPTING_SELL;
    }
    _log(text::kSellGivenUp + error, "ERROR");
    co_return TradingState::CHECK_AND_CLEANUP;
}

asio::awaitable<CancelReply> TradingBot::cancel_untracked_orders() {
    if (book_.has_unanswered(cycle_serial_)) {
        // A placement without an answer may stand with its reports lost: the
        // exchange's list tells.
        auto listed = co_await fetch_open_orders();
        if (!listed.value) co_return listed.unreachable ? CancelReply::Unreachable : CancelReply::Refused;
        for (const Json& order : token_orders(*listed.value)) follow_booking(book_.claim_listed(order));
    }
    for (const std::string& order_id : book_.cycle_orders_standing(cycle_serial_)) {
        _log(check_text::fill(text::kCancellingUntracked, "id", order_id), "INFO");
        const CancelReply reply = co_await cancel(Json(order_id));
        if (reply == CancelReply::Unreachable) co_return reply;
        // Refused: it has ended already (filled, its report not here yet);
        // the balance read next tells what it did.
        book_.note_cancel_answered(order_id);
    }
    co_return CancelReply::Cancelled;
}

asio::awaitable<TradingState> TradingBot::_state_tracking_sell() {
    const std::string order_id = book_.last_placed().value_or("");
    _log(check_text::fill(text::kTrackingSell, "id", order_id), "INFO");
    if (co_await _wait_for_order_update(order_id, 5)) {
        // Over (filled, or ended elsewhere): the rest, if any, is posted again.
        if (cycle_sold(book_.cycle_to_sell(cycle_serial_))) co_return TradingState::CYCLE_COMPLETE;
        co_return TradingState::ATTEMPTING_SELL;
    }
    const RunOrderBook::Order* order = book_.find(order_id);
    const Decimal unfilled = order != nullptr ? order->placement.quantity - order->booked.quantity : Decimal(0);
    _log(check_text::fill(text::kSellTimedOut, "unfilled", unfilled.to_fixed(2)), "INFO");
    co_return TradingState::CANCELLING_SELL;
}

asio::awaitable<TradingState> TradingBot::_state_cancelling_sell() {
    const std::string order_id = book_.last_placed().value_or("");
    _log(check_text::fill(text::kCancellingSell, "id", order_id), "INFO");
    const CancelReply reply = co_await cancel(Json(order_id));
    if (reply == CancelReply::Unreachable && co_await wait_for_exchange()) {
        // The order may have ended while the exchange was away: the rest is posted again.
        if (book_.is_over(order_id)) {
            co_return cycle_sold(book_.cycle_to_sell(cycle_serial_)) ? TradingState::CYCLE_COMPLETE
                                                                     : TradingState::ATTEMPTING_SELL;
        }
        co_return TradingState::CANCELLING_SELL;
    }
    if (reply == CancelReply::Cancelled) {
        book_.note_cancel_answered(order_id);
        // A report still missing after the wait is settled against the
        // balance before anything is posted again.
        if (co_await _wait_for_order_update(order_id, 5) && cycle_sold(book_.cycle_to_sell(cycle_serial_))) {
            co_return TradingState::CYCLE_COMPLETE;
        }
        _log(text::kSellCancelled, "INFO");
        co_await yield_once();
        co_return TradingState::ATTEMPTING_SELL;
    }
    _log(text::kSellCancelFailed, "ERROR");
    co_return TradingState::CHECK_AND_CLEANUP;
}

}  // namespace zemrak
