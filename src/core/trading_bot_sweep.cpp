// The two sweeps: the diagnostic one after a failed leg, and the final one
// that cancels the token's open orders and sells what is left.
#include "core/report_fields.hpp"
#include "core/trading_bot.hpp"

namespace zemrak {

namespace asio = boost::asio;

namespace {
// In USDT: compared with a token balance multiplied by latest_price_.
const Decimal kSweepMinimumValue = Decimal::parse("0.2");
const Decimal DUST_VALUE_THRESHOLD = Decimal::parse("0.2");
const Decimal kCent = Decimal::parse("0.01");
}  // namespace

// Makes up to five passes, each starting from a fresh balance. A pass ends the state when little
// is left, when open orders were cancelled, or when a sell order was placed; failed queries and
// failed sales use up a pass. After the fifth the bot stops with a fatal error.
asio::awaitable<TradingState> TradingBot::_state_check_and_cleanup() {
    _log("启动最终诊断与清扫程序...", "ERROR");
    std::string last_state = "未能获取余额";
    for (int attempt = 1; attempt <= 5; ++attempt) {
        auto item = co_await query_token_balance();
        if (!item) {
            co_await sleep(3);
            continue;
        }
        Decimal amount = report_decimal(*item, "amount");
        Decimal locked = report_decimal(*item, "locked");
        Decimal free = report_decimal(*item, "free");
        std::vector<Json> all_orders = co_await open_orders();
        std::vector<Json> orders = token_orders(all_orders);
        _log("[清扫诊断 " + std::to_string(attempt) + "/5] amount=" + amount.to_string() + ", locked=" +
                 locked.to_string() + ", free=" + free.to_string() + ", 挂单数量=" + std::to_string(orders.size()),
             "DEBUG");
        // Kept outside the loop's scope so that the closing error can show the last balance read,
        // even if later queries fail.
        last_state = "amount=" + amount.to_string() + ", locked=" + locked.to_string() + ", free=" + free.to_string() +
                     ", open_orders=" + dump_compact(Json(all_orders));

        // With no open orders, less than one free token counts as done whatever its price.
        if (amount < settings_.DUST_THRESHOLD || (orders.empty() && free < Decimal(1))) {
            _log("诊断程序确认账户清理完毕或无操作价值。", "INFO");
            co_return TradingState::CYCLE_COMPLETE;
        }
        // Leaves the sweep without selling: the next state is a buy attempt, not another pass.
        if (!orders.empty()) {
            co_await cancel_token_orders(orders);
            _log("发现未成交挂单，已撤单，准备重挂...", "INFO");
            co_await sleep(2);
            co_return TradingState::ATTEMPTING_BUY;
        }
        // For example, 5 free tokens at 0.03 are worth 0.15 USDT, under the 0.2 minimum, so no
        // order is tried.
        Decimal value = free * latest_price_;
        if (value < kSweepMinimumValue) {
            _log("清扫发现可用余额 " + free.to_string() + " " + settings_.BASE_ASSET + " (价值 " + value.to_fixed(4) +
                     " USDT) 低于最低下单金额，视为粉尘。",
                 "INFO");
            co_return TradingState::CYCLE_COMPLETE;
        }
        // _state_cycle_complete skips a cycle whose flag is unset, so without this the sweep's
        // sale would not be counted or reported.
        is_cycle_trade_success_ = true;
        // Rounded down so that the order never asks for more than is free: with a precision of
        // 0.01, 12.349 becomes 12.34.
        Decimal quantity = free.quantize(settings_.QUANTITY_PRECISION, Decimal::Rounding::Down);
        auto [order_id, failure] = co_await place("SELL", quantity, latest_price_);
        if (order_id) {
            _log("清扫卖单已挂出 " + quantity.to_string() + " " + settings_.BASE_ASSET, "INFO");
            // An estimate at latest_price_, recorded when the order is placed and not when it
            // fills. _state_cycle_complete adds its Z to the cycle's sales.
            cycle_fills_.push_back(
                Json{{"S", "SELL"}, {"Z", value.quantize(kCent, Decimal::Rounding::HalfEven).to_fixed(2)}});
            co_await sleep(3);
            co_return TradingState::CYCLE_COMPLETE;
        }
        std::string error = _get_error_message_from_response(failure);
        _log("清扫卖单挂单失败: " + error, "WARNING");
        if (error.find("认证") != std::string::npos && verification_handler_) {
            auto outcome = co_await _handle_risk_challenge(ChallengeSite::Sweep, failure);
            // An outcome is the next state and ends the sweep; without one the next pass starts at
            // once, with no pause.
            if (outcome) co_return *outcome;
            continue;
        }
        _log("清扫时遇到未知错误，3秒后重试...", "INFO");
        co_await sleep(3);
    }
    _log("诊断程序多次尝试后仍未清扫干净，机器人停止。最后状态: " + last_state, "ERROR");
    co_return TradingState::STOPPED_FATAL_ERROR;
}

// Makes up to ten passes of cancelling, selling and checking. Success needs a balance that could
// be read and a free part worth less than 0.2 USDT; a failed query or a refused sale costs one
// pass.
asio::awaitable<TradingState> TradingBot::_state_final_cleanup() {
    _log("程序准备退出，启动最终清扫流程...", "SUMMARY");
    for (int attempt = 1; attempt <= 10; ++attempt) {
        // Only this token's orders: copies trading other tokens on the same
        // account keep theirs.
        std::vector<Json> all_orders = co_await open_orders();
        std::vector<Json> orders = token_orders(all_orders);
        // Cancelling comes before the balance is read, because tokens locked in an open sell order
        // are not part of the free amount sold below.
        if (!orders.empty()) {
            _log("清扫发现 " + std::to_string(orders.size()) + " 个未成交挂单，正在取消...", "INFO");
            co_await cancel_token_orders(orders);
            co_await sleep(2);
        }
        auto item = co_await query_token_balance();
        if (!item) {
            _log("🚨 清扫时无法获取余额，正在重试...", "WARNING");
            co_await sleep(5);
            continue;
        }
        Decimal free = report_decimal(*item, "free");
        // With nothing free there is no sale to place, and control drops to the closing balance
        // check.
        if (free > Decimal(0)) {
            Decimal value = free * latest_price_;
            if (value < DUST_VALUE_THRESHOLD) {
                _log("✅ 剩余余额 " + free.to_string() + " " + settings_.BASE_ASSET + " (价值 " + value.to_fixed(4) +
                         " USDT) 低于粉尘阈值，清扫完成。",
                     "SUMMARY");
                co_return TradingState::STOPPED_SUCCESS;
            }
            Decimal quantity = free.quantize(settings_.QUANTITY_PRECISION, Decimal::Rounding::Down);
            _log("清扫：正在挂出最终卖单，数量=" + quantity.to_string() + "...", "INFO");
            auto [order_id, failure] = co_await place("SELL", quantity, latest_price_);
            if (order_id) {
                _log("清扫卖单 " + *order_id + " 已挂出。", "INFO");
                const std::string sell_id = *order_id;
                // The wait's result is not used; the balance read afterwards decides whether this
                // pass succeeded.
                co_await _wait_for_order_update(sell_id, 5);
            } else {
                _log("清扫卖单失败: " + _get_error_message_from_response(failure) + "，正在重试...", "WARNING");
                co_await sleep(3);
                continue;
            }
        }
        auto check = co_await query_token_balance();
        // A failed query does not count as success: it leads to another pass.
        if (check && report_decimal(*check, "free") * latest_price_ < DUST_VALUE_THRESHOLD) {
            _log("✅ 最终清扫完成，账户已清理干净。", "SUMMARY");
            co_return TradingState::STOPPED_SUCCESS;
        }
        _log("清扫：第 " + std::to_string(attempt) + " 次尝试未完全清理，正在等待重试...", "INFO");
        co_await sleep(5);
    }
    _log("🚨 最终清扫失败，机器人将停止。请手动处理剩余持仓。", "ERROR");
    co_return TradingState::STOPPED_FATAL_ERROR;
}

}  // namespace zemrak
