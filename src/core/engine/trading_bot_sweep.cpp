// The two sweeps: the diagnostic one after a failed leg, and the final one
// that cancels the token's open orders and sells what is left.
#include "core/engine/engine_constants.hpp"
#include "core/engine/report_fields.hpp"
#include "core/engine/trading_bot.hpp"

namespace zemrak {

namespace asio = boost::asio;

namespace {
constexpr int kDiagnosticAttempts = 5;
// Looks that found orders to cancel (or tokens still locked) cost no attempt,
// since nothing failed; this many of them at most, so the sweep still ends.
constexpr int kDiagnosticExtraLooks = 10;
constexpr int kFinalAttempts = 10;
}  // namespace

// The sweeps cancel the token's open orders before anything else and then
// look again, so a buy whose cancellation was refused is never left live
// while the cycle goes on, and tokens a cycle holds are sold before it ends.
asio::awaitable<TradingState> TradingBot::_state_check_and_cleanup() {
    _log("启动最终诊断与清扫程序...", "ERROR");
    // The tracked order may have ended while its cancellation was refused:
    // what it executed belongs to this cycle.
    if (tracking_order_id_) {
        if (auto report = take_final_report(*tracking_order_id_)) {
            if (report_text(*report, "S") == "BUY") is_cycle_trade_success_ = true;
        }
    }
    if (pending_sell_) take_final_report(pending_sell_->order_id);
    std::string last_state = "未能获取余额";
    int extra_looks = 0;
    // The patience runs for the whole sweep, from its first unanswered call.
    patience_.restart();
    for (int attempt = 1; attempt <= kDiagnosticAttempts; ++attempt) {
        // An exchange out of reach tells nothing: its silence is waited out
        // and costs no attempt while the patience lasts.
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
        auto listed = co_await fetch_open_orders();
        if (!listed.value && listed.unreachable) {
            if (co_await wait_for_exchange()) {
                --attempt;
                continue;
            }
            // Without the order list nothing can be concluded: a buy may stand.
            co_await sleep(3);
            continue;
        }
        std::vector<Json> all_orders = listed.value.value_or(std::vector<Json>{});
        std::vector<Json> orders = token_orders(all_orders);
        _log("[清扫诊断 " + std::to_string(attempt) + "/" + std::to_string(kDiagnosticAttempts) + "] amount=" +
                 amount.to_string() + ", locked=" + locked.to_string() + ", free=" + free.to_string() +
                 ", 挂单数量=" + std::to_string(orders.size()),
             "DEBUG");
        last_state = "amount=" + amount.to_string() + ", locked=" + locked.to_string() + ", free=" + free.to_string() +
                     ", open_orders=" + dump_compact(Json(all_orders));

        if (!orders.empty()) {
            co_await cancel_token_orders(orders);
            _log("发现未成交挂单，已撤单，准备重挂...", "INFO");
            co_await sleep(2);
            // What the cancelled orders executed before they ended counts for this cycle.
            for (const auto& order : orders) {
                auto report = take_final_report(json_id_text(order.value("orderId", Json(nullptr))));
                if (report && report_text(*report, "S") == "BUY" && report_decimal(*report, "z") > Decimal(0)) {
                    is_cycle_trade_success_ = true;
                }
            }
            if (++extra_looks <= kDiagnosticExtraLooks) --attempt;
            continue;
        }
        if (locked >= Decimal(1)) {
            // Tokens held by an order the list did not show (a failed query,
            // or the exchange not caught up yet): look again.
            co_await sleep(2);
            if (++extra_looks <= kDiagnosticExtraLooks) --attempt;
            continue;
        }
        account_for_unseen_buy(amount);
        account_for_unseen_sell(amount);
        if (amount < settings_.DUST_THRESHOLD || free < Decimal(1)) {
            _log("诊断程序确认账户清理完毕或无操作价值。", "INFO");
            co_return TradingState::CYCLE_COMPLETE;
        }
        Decimal value = free * latest_price_;
        if (value < DUST_VALUE_THRESHOLD) {
            _log("清扫发现可用余额 " + free.to_string() + " " + settings_.BASE_ASSET + " (价值 " + value.to_fixed(4) +
                     " USDT) 低于最低下单金额，视为粉尘。",
                 "INFO");
            co_return TradingState::CYCLE_COMPLETE;
        }
        is_cycle_trade_success_ = true;
        Decimal quantity = free.quantize(settings_.QUANTITY_PRECISION, Decimal::Rounding::Down);
        // The order's own price: the latest one may move while the call is on its way.
        const Decimal price = latest_price_;
        const std::optional<Decimal> holding = ledger_.expected_holding();
        auto [order_id, failure] = co_await place("SELL", quantity, price);
        if (order_id) {
            _log("清扫卖单已挂出 " + quantity.to_string() + " " + settings_.BASE_ASSET, "INFO");
            // The sweep sell is followed like any other: its report brings
            // what it sold; one still open is cancelled at the next look,
            // and one whose report never comes is told by the balance.
            const std::string sell_id = *order_id;
            remaining_sell_qty_ = amount;
            pending_sell_ = PendingSell{sell_id, price, holding};
            auto report = co_await _wait_for_order_update(sell_id, 3);
            if (report && report_text(*report, "X") == "FILLED") co_return TradingState::CYCLE_COMPLETE;
            continue;
        }
        std::string error = _get_error_message_from_response(failure);
        _log("清扫卖单挂单失败: " + error, "WARNING");
        if (placement_unreachable(failure) && co_await wait_for_exchange()) {
            --attempt;
            continue;
        }
        if (is_risk_challenge(error)) {
            auto outcome = co_await _handle_risk_challenge(ChallengeSite::Sweep, failure);
            if (outcome) co_return *outcome;
            continue;
        }
        _log("清扫时遇到未知错误，3秒后重试...", "INFO");
        co_await sleep(3);
    }
    _log("诊断程序多次尝试后仍未清扫干净，机器人停止。最后状态: " + last_state, "ERROR");
    co_return TradingState::STOPPED_FATAL_ERROR;
}

// Clean means nothing of the token is left worth a sale, free or locked,
// and none of its orders is open.
asio::awaitable<bool> TradingBot::token_is_swept(const Json& balance_item) {
    Decimal held = report_decimal(balance_item, "free") + report_decimal(balance_item, "locked");
    if (held * latest_price_ >= DUST_VALUE_THRESHOLD) co_return false;
    auto listed = co_await fetch_open_orders();
    co_return listed.value && token_orders(*listed.value).empty();
}

asio::awaitable<TradingState> TradingBot::_state_final_cleanup() {
    _log("程序准备退出，启动最终清扫流程...", "SUMMARY");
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
            _log("清扫发现 " + std::to_string(orders.size()) + " 个未成交挂单，正在取消...", "INFO");
            co_await cancel_token_orders(orders);
            co_await sleep(2);
        }
        auto balance = co_await fetch_token_balance();
        if (!balance.value) {
            if (balance.unreachable && co_await wait_for_exchange()) {
                --attempt;
                continue;
            }
            _log("🚨 清扫时无法获取余额，正在重试...", "WARNING");
            co_await sleep(5);
            continue;
        }
        const Json& item = *balance.value;
        Decimal free = report_decimal(item, "free");
        if (free > Decimal(0)) {
            Decimal value = free * latest_price_;
            if (value < DUST_VALUE_THRESHOLD) {
                if (co_await token_is_swept(item)) {
                    _log("✅ 剩余余额 " + free.to_string() + " " + settings_.BASE_ASSET + " (价值 " +
                             value.to_fixed(4) + " USDT) 低于粉尘阈值，清扫完成。",
                         "SUMMARY");
                    co_return TradingState::STOPPED_SUCCESS;
                }
            } else {
                Decimal quantity = free.quantize(settings_.QUANTITY_PRECISION, Decimal::Rounding::Down);
                _log("清扫：正在挂出最终卖单，数量=" + quantity.to_string() + "...", "INFO");
                auto [order_id, failure] = co_await place("SELL", quantity, latest_price_);
                if (!order_id) {
                    _log("清扫卖单失败: " + _get_error_message_from_response(failure) + "，正在重试...", "WARNING");
                    if (placement_unreachable(failure) && co_await wait_for_exchange()) {
                        --attempt;
                        continue;
                    }
                    co_await sleep(3);
                    continue;
                }
                _log("清扫卖单 " + *order_id + " 已挂出。", "INFO");
                const std::string sell_id = *order_id;
                co_await _wait_for_order_update(sell_id, 5);
            }
        }
        auto check = co_await fetch_token_balance();
        if (check.value && co_await token_is_swept(*check.value)) {
            _log("✅ 最终清扫完成，账户已清理干净。", "SUMMARY");
            co_return TradingState::STOPPED_SUCCESS;
        }
        if (!check.value && check.unreachable && co_await wait_for_exchange()) {
            --attempt;
            continue;
        }
        _log("清扫：第 " + std::to_string(attempt) + " 次尝试未完全清理，正在等待重试...", "INFO");
        co_await sleep(5);
    }
    _log("🚨 最终清扫失败，机器人将停止。请手动处理剩余持仓。", "ERROR");
    co_return TradingState::STOPPED_FATAL_ERROR;
}

}  // namespace zemrak
