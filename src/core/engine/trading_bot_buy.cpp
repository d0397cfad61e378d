// SPDX-License-Identifier: GPL-3.0-or-later
// The buy leg: place a limit buy a little above the last trade, track it,
// cancel and place again until it fills.
#include "core/engine/engine_constants.hpp"
#include "core/engine/engine_texts.hpp"
#include "core/engine/report_fields.hpp"
#include "core/engine/trading_bot.hpp"
#include "core/engine/waits.hpp"

namespace zemrak {

namespace asio = boost::asio;
namespace text = engine_text;

namespace {
const Decimal kBuyPriceFactor = Decimal::parse("1.002");
const Decimal kFallbackAmountShare = Decimal::parse("0.95");
constexpr int kBalanceSweepAttempts = 5;
// Unknown buy errors in a row before the run stops: an error the engine has
// no remedy for does not go away by asking again.
constexpr int kMostUnknownBuyErrors = 10;
// Buys placed in one cycle before it is given up as unbought (three such
// cycles in a row stop the run): a price the market never meets.
constexpr int kMostBuyPlacements = 100;
}  // namespace

Decimal TradingBot::draw_buy_amount() {
    const Decimal& base = settings_.TRADE_AMOUNT_USDT;
    if (!settings_.AMOUNT_FLOAT_ENABLED) return base;
    double factor = std::clamp(std::normal_distribution<double>(1.0, 0.02)(random_), 0.9, 1.1);
    double noise = std::uniform_real_distribution<double>(-0.05, 0.05)(random_);
    Decimal amount = (base * Decimal::from_double(factor) + Decimal::from_double(noise))
                         .quantize(kCent, Decimal::Rounding::HalfEven);
    if (amount <= Decimal(0)) amount = (base * kFallbackAmountShare).quantize(kCent, Decimal::Rounding::HalfEven);
    return amount;
}

// A fresh price, from the price consumer (which takes every price the stream
// sends). A stop ends the wait, so a run whose stream never delivers can
// still be stopped; so does the patience, so a run nobody watches does not
// wait for ever.
asio::awaitable<bool> TradingBot::wait_for_fresh_price() {
    if (price_is_fresh()) co_return true;
    const auto deadline =
        std::chrono::steady_clock::now() +
        waits::scaled(std::chrono::duration<double>(std::max(0.0, settings_.EXCHANGE_PATIENCE_SECONDS)));
    if (!latest_price_.is_zero()) _log(text::kWaitingForPrice, "SUMMARY");
    for (;;) {
        if (stopping()) co_return false;
        if (price_is_fresh()) co_return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            std::string line = check_text::fill(text::kNoPriceToBuy, "seconds",
                                                Decimal::from_double(settings_.EXCHANGE_PATIENCE_SECONDS).to_string());
            _log(check_text::fill(line, "base", settings_.BASE_ASSET), "SUMMARY");
            stop_for(StopReason::GaveUp);
            co_return false;
        }
        co_await price_seen_.wait_for(std::min<std::chrono::steady_clock::duration>(
            deadline - std::chrono::steady_clock::now(), waits::scaled(std::chrono::milliseconds(100))));
    }
}

namespace {
// The smallest USDT amount that buys one quantity step at this price, in cents.
Decimal smallest_buying_amount(const Decimal& step, const Decimal& price) {
    const Decimal exact = step * price;
    Decimal cents = exact.quantize(kCent, Decimal::Rounding::Down);
    if (cents < exact) cents += kCent;
    return cents;
}
}  // namespace

asio::awaitable<TradingState> TradingBot::_state_attempting_buy() {
    if (stopping()) co_return TradingState::FINAL_CLEANUP;
    if (pause_requested_) co_return TradingState::PAUSED;
    if (completed_cycles_ >= settings_.TOTAL_CYCLES) {
        _log(text::kAllCyclesDone, "SUMMARY");
        co_return TradingState::FINAL_CLEANUP;
    }
    if (is_new_cycle_) {
        begin_cycle();
        is_new_cycle_ = false;
    }
    if (cycle_.buy_placements >= kMostBuyPlacements) {
        // What the cycle did buy (a late fill) is sold, not left.
        if (book_.cycle_bought(cycle_serial_)) co_return TradingState::ATTEMPTING_SELL;
        _log(check_text::fill(text::kBuysGivenUp, "count", std::to_string(kMostBuyPlacements)), "SUMMARY");
        co_return TradingState::CYCLE_COMPLETE;
    }
    if (!co_await wait_for_fresh_price()) co_return TradingState::FINAL_CLEANUP;
    Decimal amount = draw_buy_amount();
    Decimal price = (latest_price_ * kBuyPriceFactor).quantize(settings_.PRICE_PRECISION, Decimal::Rounding::Down);
    Decimal quantity = (amount / price).quantize(settings_.QUANTITY_PRECISION, Decimal::Rounding::Down);
    if (quantity.is_zero()) {
        // No order can buy nothing: asking again would fail the same way.
        std::string line = check_text::fill(text::kBuyBelowOneStep, "amount", amount.to_string());
        line = check_text::fill(line, "price", price.to_string());
        line = check_text::fill(line, "step", settings_.QUANTITY_PRECISION.to_string());
        _log(check_text::fill(line, "minimum", smallest_buying_amount(settings_.QUANTITY_PRECISION, price).to_string()),
             "SUMMARY");
        stop_for(StopReason::RulesRefused);
        co_return TradingState::FINAL_CLEANUP;
    }

    auto [order_id, failure] = co_await place("BUY", quantity, price);
    if (order_id) {
        ++cycle_.buy_placements;
        patience_.restart();
        buy_fail_count_ = 0;
        unknown_buy_errors_ = 0;
        co_return TradingState::TRACKING_BUY;
    }
    std::string error = _get_error_message_from_response(failure);
    _log(text::kBuyFailed + error, "WARNING");
    // Silence or "not now" (a rate limit) is waited out within the patience
    // and costs no attempt; beyond it the diagnostic sweep looks at the account.
    if (placement_unreachable(failure)) {
        if (co_await wait_for_exchange()) co_return TradingState::ATTEMPTING_BUY;
        _log(text::kBuyUnreachable, "ERROR");
        co_return TradingState::CHECK_AND_CLEANUP;
    }
    patience_.restart();
    if (is_risk_challenge(error)) {
        auto outcome = co_await _handle_risk_challenge(ChallengeSite::Buy, failure);
        co_return outcome.value_or(TradingState::ATTEMPTING_BUY);
    }
    if (is_order_rule_refusal(error)) {
        _log(check_text::fill(text::kBuyRefusedByRules, "err", error), "SUMMARY");
        stop_for(StopReason::RulesRefused);
        co_return TradingState::FINAL_CLEANUP;
    }
    if (is_balance_failure(error)) {
        if (++buy_fail_count_ >= 2) {
            _log(text::kBuysFailedCheck, "INFO");
            buy_fail_count_ = 0;
            co_return TradingState::CHECK_AND_CLEANUP;
        }
        co_await sleep(2);
        co_return TradingState::ATTEMPTING_BUY;
    }
    if (++unknown_buy_errors_ >= kMostUnknownBuyErrors) {
        std::string line = check_text::fill(text::kBuysFailedStop, "count", std::to_string(kMostUnknownBuyErrors));
        _log(check_text::fill(line, "err", error), "SUMMARY");
        unknown_buy_errors_ = 0;
        stop_for(StopReason::GaveUp);
        co_return TradingState::FINAL_CLEANUP;
    }
    _log(text::kUnknownBuyError + error, "INFO");
    co_await sleep(2);
    co_return TradingState::ATTEMPTING_BUY;
}

// The cycle has bought: the sell leg sells what the book says the cycle
// holds. A buy cut short by its cancellation counts for what it executed.
TradingState TradingBot::take_bought(const std::string& order_id) {
    const RunOrderBook::Order* order = book_.find(order_id);
    const Decimal executed = order != nullptr ? order->booked.quantity : Decimal(0);
    if (order != nullptr && executed == order->placement.quantity) {
        _log(check_text::fill(text::kBuyFilled, "id", order_id), "INFO");
    } else {
        std::string line = check_text::fill(text::kBuyPartlyFilled, "quantity", executed.to_string());
        _log(check_text::fill(line, "id", order_id), "INFO");
    }
    return TradingState::ATTEMPTING_SELL;
}

namespace {
bool executed_something(const RunOrderBook::Order* order) {
    return order != nullptr && order->booked.quantity > Decimal(0);
}
}  // namespace

asio::awaitable<TradingState> TradingBot::_state_tracking_buy() {
    const std::string order_id = book_.last_placed().value_or("");
    _log(check_text::fill(text::kTrackingBuy, "id", order_id), "INFO");
    const bool over = co_await _wait_for_order_update(order_id, 3);
    if (over && executed_something(book_.find(order_id))) co_return take_bought(order_id);
    _log(check_text::fill(text::kBuyTimedOut, "id", order_id), "INFO");
    co_return TradingState::CANCELLING_BUY;
}

asio::awaitable<TradingState> TradingBot::_state_cancelling_buy() {
    const std::string order_id = book_.last_placed().value_or("");
    _log(check_text::fill(text::kCancellingBuy, "id", order_id), "INFO");
    const CancelReply reply = co_await cancel(Json(order_id));
    if (reply == CancelReply::Unreachable && co_await wait_for_exchange()) {
        // The order may have ended while the exchange was away.
        if (book_.is_over(order_id)) {
            if (executed_something(book_.find(order_id))) co_return take_bought(order_id);
            co_return TradingState::ATTEMPTING_BUY;
        }
        co_return TradingState::CANCELLING_BUY;
    }
    if (reply == CancelReply::Cancelled) {
        book_.note_cancel_answered(order_id);
        // The buy may have filled, wholly or in part, while the cancellation
        // was on its way: its final report says how much, or else the balance.
        for (;;) {
            if (co_await _wait_for_order_update(order_id, 5)) break;
            auto balance = co_await settle_by_balance(false);
            if (balance.value) break;
            if (!balance.unreachable || !co_await wait_for_exchange()) {
                _log(check_text::fill(text::kBuyCancelUnsettled, "id", order_id), "ERROR");
                co_return TradingState::CHECK_AND_CLEANUP;
            }
        }
        if (executed_something(book_.find(order_id))) co_return take_bought(order_id);
        _log(text::kBuyCancelled, "INFO");
        co_await yield_once();
        co_return TradingState::ATTEMPTING_BUY;
    }
    _log(text::kBuyCancelFailed, "ERROR");
    co_await balance_sweep_after_refused_cancel();
    co_return TradingState::CHECK_AND_CLEANUP;
}

// The buy's cancel was refused: it has ended on the exchange. Its report, or
// else the balance, tells whether the cycle bought; what it holds is offered.
asio::awaitable<void> TradingBot::balance_sweep_after_refused_cancel() {
    if (auto order_id = book_.last_placed()) book_.note_cancel_answered(*order_id);
    for (int attempt = 1; attempt <= kBalanceSweepAttempts; ++attempt) {
        auto balance = co_await settle_by_balance(false);
        if (balance.value && book_.cycle_bought(cycle_serial_)) {
            const Decimal amount = report_decimal(*balance.value, "amount");
            _log(check_text::fill(text::kRefusedCancelBought, "amount", amount.to_string()), "INFO");
            const Decimal free = report_decimal(*balance.value, "free");
            const Decimal quantity = std::min(book_.cycle_to_sell(cycle_serial_), free)
                                         .quantize(settings_.QUANTITY_PRECISION, Decimal::Rounding::Down);
            if (quantity <= Decimal(0)) co_return;
            const bool priced = co_await wait_for_price_within_patience();
            if (!priced) co_return;
            auto [order_id, failure] = co_await place("SELL", quantity, latest_price_);
            // Followed by the diagnostic sweep that comes next.
            if (order_id) {
                std::string line = check_text::fill(text::kSweepSellPlaced, "quantity", quantity.to_string());
                _log(check_text::fill(line, "base", settings_.BASE_ASSET), "INFO");
            }
            co_return;
        }
        co_await sleep(2);
    }
}

}  // namespace zemrak
