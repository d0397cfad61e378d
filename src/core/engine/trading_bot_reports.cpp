#include "core/engine/trading_bot.hpp"

#include "core/engine/engine_constants.hpp"
#include "core/engine/report_fields.hpp"
#include "core/engine/waits.hpp"

#include <algorithm>

// The engine's order reports: filed as the order stream brings them, taken
// by the waits of the legs, and the cycle's fills counted from them (or,
// for a report that never came, from the balances).
namespace zemrak {

namespace asio = boost::asio;

asio::awaitable<void> TradingBot::_execution_report_processor() {
    while (running_) {
        Json report = co_await websocket_manager_->execution_report_queue.pop();
        file_report(std::move(report));
    }
}

void TradingBot::file_report(Json report) {
    std::string order_id = report.is_object() ? json_id_text(report.value("i", Json(nullptr))) : "";
    if (order_id.empty()) return;
    auto now = std::chrono::steady_clock::now();
    // Reports of orders no wait asks for (other copies' orders on the same
    // account stream) leave the book after a while, so a long run stays small.
    auto lifetime = waits::scaled(kReportLifetime);
    std::erase_if(order_reports_, [&](const auto& entry) { return now - entry.second.filed > lifetime; });
    std::erase_if(executions_, [&](const auto& entry) { return now - entry.second.seen > lifetime; });
    note_execution(order_id, report);
    order_reports_[order_id] = {std::move(report), now};
    report_filed_.notify();
}

void TradingBot::note_execution(const std::string& order_id, const Json& report) {
    OrderExecutions& order = executions_[order_id];
    order.seen = std::chrono::steady_clock::now();
    // Each execution raises "z"; a report that does not is a repeat or
    // carries no execution, and its commission is not counted again.
    Decimal executed = report_decimal(report, "z");
    if (executed <= order.executed) return;
    order.executed = executed;
    std::string asset = report_text(report, "N");
    if (asset == settings_.BASE_ASSET) order.base_commission += report_decimal(report, "n");
    if (asset == "USDT") order.usdt_commission += report_decimal(report, "n");
}

LedgerFill TradingBot::fill_of_report(const Json& report) const {
    LedgerFill fill;
    fill.side = report_text(report, "S") == "BUY" ? LedgerFill::Side::Buy : LedgerFill::Side::Sell;
    fill.quantity = report_decimal(report, "z");
    fill.quote = report_decimal(report, "Z");
    auto order = executions_.find(json_id_text(report.value("i", Json(nullptr))));
    if (order != executions_.end() && order->second.executed == fill.quantity) {
        fill.base_commission = order->second.base_commission;
        fill.usdt_commission = order->second.usdt_commission;
        return fill;
    }
    // Executions not all seen (a report lost to a reconnect): the report's own.
    const std::string asset = report_text(report, "N");
    if (asset == settings_.BASE_ASSET) fill.base_commission = report_decimal(report, "n");
    if (asset == "USDT") fill.usdt_commission = report_decimal(report, "n");
    if (order != executions_.end()) fill.usdt_commission = std::max(fill.usdt_commission, order->second.usdt_commission);
    return fill;
}

void TradingBot::add_cycle_fill(const Json& report) {
    if (!executed_something(report)) return;
    const LedgerFill fill = fill_of_report(report);
    const bool buy = fill.side == LedgerFill::Side::Buy;
    if (buy) {
        // A real buy report replaces the stand-in the balance sweep added for it.
        ledger_.drop_estimated_buys();
        if (fill.quantity > Decimal(0) && !fill.quote.is_zero()) {
            if (fill.base_commission > Decimal(0)) {
                seen_buy_commission_rate_ = fill.base_commission / fill.quantity;
                buy_commission_in_usdt_ = false;
            } else if (fill.usdt_commission > Decimal(0)) {
                seen_buy_commission_rate_ = fill.usdt_commission / fill.quote;
                buy_commission_in_usdt_ = true;
            }
        }
        holding_seen_clear_ = false;
    } else if (!fill.quote.is_zero() && fill.usdt_commission > Decimal(0)) {
        seen_sell_commission_rate_ = fill.usdt_commission / fill.quote;
    }
    if (known_holding_) *known_holding_ += buy ? fill.quantity - fill.base_commission : -fill.quantity;
    ledger_.add(fill);
}

Decimal TradingBot::buy_commission_rate() const { return seen_buy_commission_rate_.value_or(kDefaultCommissionRate); }

std::optional<Json> TradingBot::take_final_report(const std::string& order_id) {
    auto found = order_reports_.find(order_id);
    if (found == order_reports_.end()) return std::nullopt;
    std::string status = report_text(found->second.report, "X");
    if (status != "FILLED" && status != "CANCELED") return std::nullopt;
    Json report = std::move(found->second.report);
    order_reports_.erase(found);
    add_cycle_fill(report);
    forget_pending(order_id);
    return report;
}

void TradingBot::forget_pending(const std::string& order_id) {
    if (pending_sell_ && pending_sell_->order_id == order_id) pending_sell_.reset();
    if (pending_buy_ && pending_buy_->order_id == order_id) pending_buy_.reset();
}

// A sell of this cycle ended without its final report reaching us (the
// order stream was down): what the token balance lost since is what it
// sold, at its limit price.
void TradingBot::account_for_unseen_sell(const Decimal& held) {
    // A report that came while the sweep looked is the truth.
    if (pending_sell_) take_final_report(pending_sell_->order_id);
    if (!pending_sell_) return;
    PendingSell sell = *pending_sell_;
    pending_sell_.reset();
    // What the balance lost since the order was placed; the order's own
    // quantity less what is held when nothing was known then.
    Decimal sold = sell.holding_before ? *sell.holding_before - held : remaining_sell_qty_ - held;
    if (sold <= Decimal(0)) {
        _log("卖单 " + sell.order_id + " 的成交回报未收到，余额未减少（下单时 " +
                 (sell.holding_before ? sell.holding_before->to_string() : "未知") + "，现在 " + held.to_string() +
                 "），不计卖出。",
             "INFO");
        return;
    }
    if (sold > remaining_sell_qty_) sold = remaining_sell_qty_;
    remaining_sell_qty_ -= sold;
    _log("卖单 " + sell.order_id + " 的成交回报未收到，按余额推算已卖出 " + sold.to_string() + "。", "INFO");
    // Sales pay their commission in USDT: counted at the rate this run's
    // reports showed, so that the proceeds are not overstated.
    Decimal quote = sold * sell.price;
    Decimal commission = quote * seen_sell_commission_rate_.value_or(kDefaultCommissionRate);
    ledger_.add({LedgerFill::Side::Sell, sold, quote, Decimal(0), commission, true});
}

// The cycle's buy ended without its final report reaching us, and the
// account holds tokens: the buy added them, at most its own quantity, at
// its limit price (a limit buy pays no more than that), with the commission
// the exchange kept at the rate this run's reports showed, so that the cost
// is never understated. A real report arriving later replaces it.
void TradingBot::account_for_unseen_buy(const Decimal& held) {
    if (pending_buy_) {
        if (auto report = take_final_report(pending_buy_->order_id)) {
            if (executed_something(*report)) is_cycle_trade_success_ = true;
            return;
        }
    }
    if (!pending_buy_) return;
    // What the balance gained since the buy was placed (all it holds when
    // nothing was known then).
    const Decimal gained = pending_buy_->holding_before ? held - *pending_buy_->holding_before : held;
    if (gained < settings_.DUST_THRESHOLD) return;
    // Every path that files a buy's final report forgets it as pending, so
    // none of this buy is in the books.
    PendingBuy buy = *pending_buy_;
    pending_buy_.reset();
    const Decimal rate = buy_commission_rate();
    LedgerFill fill{LedgerFill::Side::Buy, Decimal(0), Decimal(0), Decimal(0), Decimal(0), true};
    if (buy_commission_in_usdt_) {
        fill.quantity = std::min(gained, buy.quantity);
        fill.quote = fill.quantity * buy.price;
        fill.usdt_commission = fill.quote * rate;
    } else {
        fill.quantity = std::min(gained / (Decimal(1) - rate), buy.quantity);
        fill.quote = fill.quantity * buy.price;
        fill.base_commission = fill.quantity * rate;
    }
    _log("买单 " + buy.order_id + " 的成交回报未收到，按余额推算已买入 " + fill.quantity.to_string() + "。", "INFO");
    is_cycle_trade_success_ = true;
    ledger_.drop_estimated_buys();
    ledger_.add(fill);
}

Decimal TradingBot::sell_quantity_of_buy(const Json& report) const {
    const LedgerFill fill = fill_of_report(report);
    return fill.quantity - fill.base_commission;
}

asio::awaitable<std::optional<Json>> TradingBot::_wait_for_order_update(const std::string& order_id,
                                                                         int limit_seconds) {
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + waits::scaled(std::chrono::seconds(limit_seconds));
    while (std::chrono::steady_clock::now() < deadline) {
        end_if_session_expired();
        auto found = order_reports_.find(order_id);
        if (found != order_reports_.end()) {
            Json report = std::move(found->second.report);
            // From the report's arrival, or from the start of the wait when it came earlier.
            auto delay = std::chrono::steady_clock::now() - std::max(found->second.filed, start);
            order_reports_.erase(found);
            std::string status = report_text(report, "X");
            add_cycle_fill(report);
            if (status == "FILLED" || status == "CANCELED") {
                forget_pending(order_id);
                pickup_delays_.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(delay));
                if (pickup_delays_.size() > 1024) pickup_delays_.pop_front();
                co_return report;
            }
            continue;
        }
        // A filed report wakes the wait at once; otherwise it looks every 0.1 s.
        auto left = deadline - std::chrono::steady_clock::now();
        co_await report_filed_.wait_for(std::min<std::chrono::steady_clock::duration>(
            left, waits::scaled(std::chrono::milliseconds(100))));
    }
    co_return std::nullopt;
}

}  // namespace zemrak
