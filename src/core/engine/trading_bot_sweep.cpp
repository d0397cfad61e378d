// SPDX-License-Identifier: GPL-3.0-or-later
// The two sweeps: the diagnostic one after a failed leg, and the final one
// that cancels the token's open orders and sells what is left.
#include "core/engine/engine_constants.hpp"
#include "core/engine/engine_texts.hpp"
#include "core/engine/report_fields.hpp"
#include "core/engine/trading_bot.hpp"
#include "core/engine/waits.hpp"

namespace zemrak {

namespace asio = boost::asio;
namespace text = engine_text;

namespace {
constexpr int kDiagnosticAttempts = 5;
// Looks that found orders to cancel (or tokens still locked) cost no attempt,
// since nothing failed; this many of them at most, so the sweep still ends.
constexpr int kDiagnosticExtraLooks = 10;
// Sweep sells the market did not (wholly) take in their wait are posted
// again at the new price without costing an attempt, this many at most.
constexpr int kSweepSellReposts = 30;
constexpr int kFinalAttempts = 10;
}  // namespace

// The sweeps cancel the token's open orders before anything else and then
// look again, so a buy whose cancellation was refused is never left live
// while the cycle goes on, and tokens a cycle holds are sold before it ends.
asio::awaitable<TradingState> TradingBot::_state_check_and_cleanup() {
    _log(text::kDiagnosticStart, "ERROR");
    std::string last_state = text::kBalanceNotRead;
    int extra_looks = 0;
    int reposts = 0;
    std::optional<std::string> sweep_sell;
    // The patience runs for the whole sweep, from its first unanswered call.
    patience_.restart();
    for (int attempt = 1; attempt <= kDiagnosticAttempts; ++attempt) {
        // An exchange out of reach tells nothing: its silence is waited out
        // and costs no attempt while the patience lasts.
        auto listed = co_await fetch_open_orders();
        if (!listed.value) {
            if (listed.unreachable && co_await wait_for_exchange()) {
                --attempt;
                continue;
            }
            // Without the order list nothing can be concluded: a buy may stand.
            co_await sleep(3);
            continue;
        }
        std::vector<Json> all_orders = *listed.value;
        std::vector<Json> orders = token_orders(all_orders);
        if (!orders.empty()) {
            co_await cancel_token_orders(orders);
            _log(text::kOrdersCancelledRepost, "INFO");
            co_await sleep(2);
            if (++extra_looks <= kDiagnosticExtraLooks) --attempt;
            continue;
        }
        auto balance = co_await fetch_token_balance();
        if (!balance.value) {
            if (balance.unreachable && co_await wait_for_exchange()) {
                --attempt;
                continue;
            }
            co_await sleep(3);
            continue;
        }
        const Json& item = *balance.value;
        Decimal amount = report_decimal(item, "amount");
        Decimal locked = report_decimal(item, "locked");
        Decimal free = report_decimal(item, "free");
        std::string look = check_text::fill(text::kDiagnosticLook, "attempt", std::to_string(attempt));
        look = check_text::fill(look, "attempts", std::to_string(kDiagnosticAttempts));
        look = check_text::fill(look, "amount", amount.to_string());
        look = check_text::fill(look, "locked", locked.to_string());
        _log(check_text::fill(look, "free", free.to_string()), "DEBUG");
        last_state = check_text::fill(text::kAccountState, "amount", amount.to_string());
        last_state = check_text::fill(last_state, "locked", locked.to_string());
        last_state = check_text::fill(last_state, "free", free.to_string());
        last_state = check_text::fill(last_state, "orders", dump_for_log(Json(all_orders)));
        if (!below_one_step(locked)) {
            // Tokens held by an order the list did not show (the exchange
            // not caught up yet): look again.
            co_await sleep(2);
            if (++extra_looks <= kDiagnosticExtraLooks) --attempt;
            continue;
        }
        // None of the token's orders is open and nothing is locked: every
        // order of the run has ended, and what their lost reports did shows
        // in the balance.
        settle_against(amount, true);
        // Only what is the cycle's own is sold here; an earlier run's tokens
        // wait for the final sweep.
        const Decimal left = std::min(book_.cycle_to_sell(cycle_serial_), free);
        Decimal value = left * latest_price_;
        if (below_one_step(left) || (left < settings_.DUST_THRESHOLD && value < DUST_VALUE_THRESHOLD)) {
            _log(text::kDiagnosticClean, "INFO");
            co_return TradingState::CYCLE_COMPLETE;
        }
        if (value < DUST_VALUE_THRESHOLD) {
            std::string line = check_text::fill(text::kSweepDust, "quantity", left.to_string());
            line = check_text::fill(line, "value", value.to_fixed(4));
            _log(check_text::fill(line, "base", settings_.BASE_ASSET), "INFO");
            co_return TradingState::CYCLE_COMPLETE;
        }
        Decimal quantity = left.quantize(settings_.QUANTITY_PRECISION, Decimal::Rounding::Down);
        if (!co_await wait_for_price_within_patience()) {
            // The final sweep tries once more, and names what it could not sell.
            std::string line = check_text::fill(text::kSweepNoPrice, "quantity", quantity.to_string());
            _log(check_text::fill(line, "base", settings_.BASE_ASSET), "SUMMARY");
            stop_for(StopReason::GaveUp);
            co_return TradingState::FINAL_CLEANUP;
        }
        auto [order_id, failure] = co_await place("SELL", quantity, latest_price_);
        if (order_id) {
            std::string line = check_text::fill(text::kSweepSellPlaced, "quantity", quantity.to_string());
            _log(check_text::fill(line, "base", settings_.BASE_ASSET), "INFO");
            // The sweep sell is booked like any other; one still open after
            // its wait is cancelled here, and its final report awaited.
            sweep_sell = *order_id;
            if (!co_await _wait_for_order_update(*order_id, 5)) {
                if (co_await cancel(Json(*order_id)) == CancelReply::Cancelled) book_.note_cancel_answered(*order_id);
                co_await _wait_for_order_update(*order_id, 5);
            }
            if (cycle_sold(book_.cycle_to_sell(cycle_serial_))) co_return TradingState::CYCLE_COMPLETE;
            // A price the market left is no failure of the account: the rest
            // is posted again at the new price (within a bound of its own).
            if (++reposts <= kSweepSellReposts) --attempt;
            continue;
        }
        std::string error = _get_error_message_from_response(failure);
        _log(text::kSweepSellFailed + error, "WARNING");
        if (placement_unreachable(failure) && co_await wait_for_exchange()) {
            --attempt;
            continue;
        }
        if (is_risk_challenge(error)) {
            auto outcome = co_await _handle_risk_challenge(ChallengeSite::Sweep, failure);
            if (outcome) co_return *outcome;
            continue;
        }
        if (is_order_rule_refusal(error)) {
            std::string line = check_text::fill(text::kSweepSellRefused, "quantity", quantity.to_string());
            line = check_text::fill(line, "base", settings_.BASE_ASSET);
            _log(check_text::fill(line, "err", error), "SUMMARY");
            co_return TradingState::CYCLE_COMPLETE;
        }
        _log(text::kSweepUnknownError, "INFO");
        co_await sleep(3);
    }
    // Giving up: the sweep's own sell does not stay open, and the state
    // named is the account's as it is now.
    if (sweep_sell && !book_.is_over(*sweep_sell)) {
        co_await cancel(Json(*sweep_sell));
        co_await _wait_for_order_update(*sweep_sell, 2);
    }
    if (auto balance = co_await fetch_token_balance(); balance.value) {
        auto listed = co_await fetch_open_orders();
        last_state =
            check_text::fill(text::kAccountState, "amount", report_decimal(*balance.value, "amount").to_string());
        last_state = check_text::fill(last_state, "locked", report_decimal(*balance.value, "locked").to_string());
        last_state = check_text::fill(last_state, "free", report_decimal(*balance.value, "free").to_string());
        const std::string orders = listed.value ? dump_for_log(Json(*listed.value)) : std::string(text::kOrdersUnknown);
        last_state = check_text::fill(last_state, "orders", orders);
    }
    _log(text::kDiagnosticGaveUp + last_state, "ERROR");
    co_return TradingState::STOPPED_FATAL_ERROR;
}

// Clean means nothing of the token is left that could be sold, free or
// locked, and none of its orders is open: less than one quantity step, or
// worth less than the smallest sale at a known price.
asio::awaitable<bool> TradingBot::token_is_swept(const Json& balance_item) {
    Decimal held = report_decimal(balance_item, "free") + report_decimal(balance_item, "locked");
    const bool worthless = !latest_price_.is_zero() && held * latest_price_ < DUST_VALUE_THRESHOLD;
    if (!below_one_step(held) && !worthless) co_return false;
    co_return co_await token_has_no_open_orders();
}

asio::awaitable<bool> TradingBot::wait_for_price_within_patience() {
    if (price_is_fresh()) co_return true;
    auto& prices = exchange_->prices();
    const auto deadline =
        std::chrono::steady_clock::now() +
        waits::scaled(std::chrono::duration<double>(std::max(0.0, settings_.EXCHANGE_PATIENCE_SECONDS)));
    if (!latest_price_.is_zero()) _log(text::kWaitingForPrice, "SUMMARY");
    for (;;) {
        // The price consumer may have ended: the queue is looked at too.
        if (auto price = prices.try_pop()) note_price(*price);
        if (price_is_fresh()) co_return true;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) co_return false;
        co_await price_seen_.wait_for(
            std::min<std::chrono::steady_clock::duration>(left, waits::scaled(std::chrono::milliseconds(100))));
    }
}

asio::awaitable<TradingState> TradingBot::_state_final_cleanup() {
    _log(text::kFinalSweepStart, "SUMMARY");
    // The sweep's orders are books of their own, apart from any cycle.
    begin_cycle();
    const TradingState end = co_await final_sweep();
    co_await drain_run_orders();
    // A run that ended because it could not trade is a failure after its sweep.
    co_return stop_reason_ >= StopReason::GaveUp ? TradingState::STOPPED_FATAL_ERROR : end;
}

asio::awaitable<TradingState> TradingBot::final_sweep() {
    patience_.restart();
    for (int attempt = 1; attempt <= kFinalAttempts; ++attempt) {
        // Only this token's orders: copies trading other tokens on the same
        // account keep theirs. An exchange out of reach is waited out
        // without costing an attempt while the patience lasts.
        auto listed = co_await fetch_open_orders();
        if (!listed.value && listed.unreachable && co_await wait_for_exchange()) {
            --attempt;
            continue;
        }
        std::vector<Json> orders = token_orders(listed.value.value_or(std::vector<Json>{}));
        if (!orders.empty()) {
            _log(check_text::fill(text::kFinalOrdersFound, "count", std::to_string(orders.size())), "INFO");
            co_await cancel_token_orders(orders);
            co_await sleep(2);
        }
        auto balance = co_await fetch_token_balance();
        if (!balance.value) {
            if (balance.unreachable && co_await wait_for_exchange()) {
                --attempt;
                continue;
            }
            _log(text::kFinalBalanceUnreadable, "WARNING");
            co_await sleep(5);
            continue;
        }
        const Json& item = *balance.value;
        Decimal free = report_decimal(item, "free");
        if (free > Decimal(0) && below_one_step(free)) {
            if (co_await token_is_swept(item)) {
                std::string line = check_text::fill(text::kFinalBelowOneStep, "quantity", free.to_string());
                line = check_text::fill(line, "step", settings_.QUANTITY_PRECISION.to_string());
                _log(check_text::fill(line, "base", settings_.BASE_ASSET), "SUMMARY");
                co_return TradingState::STOPPED_SUCCESS;
            }
        } else if (free > Decimal(0)) {
            // A value nobody measured is not below any line; the last price
            // known values it, a fresh one sells it.
            bool valued = !latest_price_.is_zero();
            if (!valued) valued = co_await wait_for_price_within_patience();
            if (!valued) {
                std::string line = check_text::fill(text::kFinalNoPriceToValue, "quantity", free.to_string());
                _log(check_text::fill(line, "base", settings_.BASE_ASSET), "SUMMARY");
                co_return TradingState::STOPPED_FATAL_ERROR;
            }
            Decimal value = free * latest_price_;
            if (value < DUST_VALUE_THRESHOLD) {
                if (co_await token_is_swept(item)) {
                    std::string line = check_text::fill(text::kFinalDust, "quantity", free.to_string());
                    line = check_text::fill(line, "value", value.to_fixed(4));
                    _log(check_text::fill(line, "base", settings_.BASE_ASSET), "SUMMARY");
                    co_return TradingState::STOPPED_SUCCESS;
                }
            } else {
                Decimal quantity = free.quantize(settings_.QUANTITY_PRECISION, Decimal::Rounding::Down);
                if (!co_await wait_for_price_within_patience()) {
                    std::string line = check_text::fill(text::kFinalNoPriceToSell, "quantity", free.to_string());
                    _log(check_text::fill(line, "base", settings_.BASE_ASSET), "SUMMARY");
                    co_return TradingState::STOPPED_FATAL_ERROR;
                }
                _log(check_text::fill(text::kFinalSellPlacing, "quantity", quantity.to_string()), "INFO");
                auto [order_id, failure] = co_await place("SELL", quantity, latest_price_);
                if (!order_id) {
                    const std::string error = _get_error_message_from_response(failure);
                    _log(check_text::fill(text::kFinalSellFailed, "err", error), "WARNING");
                    if (placement_unreachable(failure) && co_await wait_for_exchange()) {
                        --attempt;
                        continue;
                    }
                    if (is_order_rule_refusal(error) && co_await token_has_no_open_orders()) {
                        std::string line = check_text::fill(text::kFinalSellRefused, "quantity", free.to_string());
                        line = check_text::fill(line, "value", value.to_fixed(4));
                        _log(check_text::fill(line, "base", settings_.BASE_ASSET), "SUMMARY");
                        co_return TradingState::STOPPED_SUCCESS;
                    }
                    co_await sleep(3);
                    continue;
                }
                _log(check_text::fill(text::kFinalSellPlaced, "id", *order_id), "INFO");
                co_await _wait_for_order_update(*order_id, 5);
            }
        }
        auto check = co_await fetch_token_balance();
        if (check.value && co_await token_is_swept(*check.value)) {
            _log(text::kFinalSweepDone, "SUMMARY");
            co_return TradingState::STOPPED_SUCCESS;
        }
        if (!check.value && check.unreachable && co_await wait_for_exchange()) {
            --attempt;
            continue;
        }
        _log(check_text::fill(text::kFinalSweepRetry, "attempt", std::to_string(attempt)), "INFO");
        co_await sleep(5);
    }
    _log(text::kFinalSweepFailed, "ERROR");
    co_return TradingState::STOPPED_FATAL_ERROR;
}

asio::awaitable<bool> TradingBot::token_has_no_open_orders() {
    auto listed = co_await fetch_open_orders();
    co_return listed.value&& token_orders(*listed.value).empty();
}

}  // namespace zemrak
