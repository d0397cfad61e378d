// The sell leg: sell the bought quantity at the last trade price, track each
// order, cancel and post the rest again until less than the dust threshold is left.
#include "core/engine/trading_bot.hpp"

#include "core/engine/report_fields.hpp"

namespace zemrak {

namespace asio = boost::asio;

asio::awaitable<TradingState> TradingBot::_state_attempting_sell() {
    if (is_initial_sell_attempt_) {
        co_await sleep(0.5);
        // The buy that filled in this cycle: every path into the sell leg keeps it.
        if (!cycle_buy_report_) throw std::logic_error("卖单开始时没有本轮成交记录");
        remaining_sell_qty_ = sell_quantity_of_buy(*cycle_buy_report_);
        is_initial_sell_attempt_ = false;
    }
    Decimal price = latest_price_;
    Decimal quantity = remaining_sell_qty_.quantize(settings_.QUANTITY_PRECISION, Decimal::Rounding::Down);
    _log("准备使用最新市价 " + price.to_string() + " 挂出卖单 " + quantity.to_string() + "...", "INFO");
    auto [order_id, failure] = co_await place("SELL", quantity, price);
    if (order_id) {
        patience_.restart();
        tracking_order_id_ = *order_id;
        pending_sell_ = PendingSell{*order_id, price, ledger_.expected_holding()};
        co_return TradingState::TRACKING_SELL;
    }
    std::string error = _get_error_message_from_response(failure);
    _log("卖单失败: " + error, "WARNING");
    if (placement_unreachable(failure) && co_await wait_for_exchange()) co_return TradingState::ATTEMPTING_SELL;
    if (!placement_unreachable(failure)) patience_.restart();
    if (is_risk_challenge(error)) {
        auto outcome = co_await _handle_risk_challenge(ChallengeSite::Sell, failure);
        co_return outcome.value_or(TradingState::ATTEMPTING_SELL);
    }
    if (is_balance_failure(error) && sell_retry_count_ < 3) {
        ++sell_retry_count_;
        _log("轻量重试 " + std::to_string(sell_retry_count_) + "/3...", "INFO");
        co_await sleep(1);
        co_return TradingState::ATTEMPTING_SELL;
    }
    _log("遇到未知卖单错误或重试耗尽，放弃交易: " + error, "ERROR");
    co_return TradingState::CHECK_AND_CLEANUP;
}

// What a sell's final report says it sold in all its trades is off the
// rest; true (and said) when less than the dust threshold is left.
bool TradingBot::sold_all_after(const std::optional<Json>& final_report) {
    if (final_report) remaining_sell_qty_ -= report_decimal(*final_report, "z");
    if (remaining_sell_qty_ >= settings_.DUST_THRESHOLD) return false;
    _log("全部持仓已卖出。", "INFO");
    return true;
}

asio::awaitable<TradingState> TradingBot::_state_tracking_sell() {
    const std::string order_id = tracking_order_id_.value_or("");
    _log("跟踪卖单 " + order_id + " (超时5秒)...", "INFO");
    if (sold_all_after(co_await _wait_for_order_update(order_id, 5))) co_return TradingState::CYCLE_COMPLETE;
    _log("卖单超时，剩余 " + remaining_sell_qty_.to_fixed(2) + " 未成交，准备撤销重挂。", "INFO");
    co_return TradingState::CANCELLING_SELL;
}

asio::awaitable<TradingState> TradingBot::_state_cancelling_sell() {
    const std::string order_id = tracking_order_id_.value_or("");
    _log("正在撤销卖单 " + order_id + "...", "INFO");
    const CancelReply reply = co_await cancel(Json(order_id));
    if (reply == CancelReply::Unreachable && co_await wait_for_exchange()) {
        // The order may have ended while the exchange was away: the rest is posted again.
        if (auto report = take_final_report(order_id)) {
            co_return sold_all_after(report) ? TradingState::CYCLE_COMPLETE : TradingState::ATTEMPTING_SELL;
        }
        co_return TradingState::CANCELLING_SELL;
    }
    if (reply == CancelReply::Cancelled) {
        if (sold_all_after(co_await _wait_for_order_update(order_id, 5))) co_return TradingState::CYCLE_COMPLETE;
        _log("卖单撤销成功，重新尝试。", "INFO");
        co_await yield_once();
        co_return TradingState::ATTEMPTING_SELL;
    }
    _log("撤销卖单API失败，启动安全检查。", "ERROR");
    co_return TradingState::CHECK_AND_CLEANUP;
}

}  // namespace zemrak
