// Cycle completion: count the cycle, report it, wait the pacing delay.
#include "core/engine_constants.hpp"
#include "core/report_fields.hpp"
#include "core/trading_bot.hpp"

#include <cstdio>

namespace zemrak {

namespace asio = boost::asio;

namespace {
struct SideTotals {
    Decimal value;
    Decimal quantity;
    bool any = false;

    Decimal average_price() const {
        if (!any || quantity <= Decimal(0)) return Decimal(0);
        return (value / quantity).quantize(EIGHT_PLACES, Decimal::Rounding::HalfEven);
    }
};

std::string two_places(double value) {
    char text[400];  // the largest double has 309 digits before the point
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}
}  // namespace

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
    if (!is_cycle_trade_success_) {
        _log("本轮没有买单成功，跳过计数。", "INFO");
        is_new_cycle_ = true;
        sell_retry_count_ = 0;
        co_return TradingState::ATTEMPTING_BUY;
    }
    ++completed_cycles_;
    is_new_cycle_ = true;
    sell_retry_count_ = 0;

    SideTotals buys;
    SideTotals sells;
    bool estimated = false;
    for (const auto& fill : cycle_fills_) {
        std::string side = report_text(fill, "S");
        SideTotals* totals = side == "BUY" ? &buys : side == "SELL" ? &sells : nullptr;
        if (totals == nullptr) continue;
        totals->any = true;
        totals->value += report_decimal(fill, "Z");
        totals->quantity += report_decimal(fill, "q");
        if (fill.contains("estimated")) estimated = true;
    }
    // A sweep may sell more than the cycle bought (tokens an earlier run
    // left): the cycle's profit counts its sales only for what it bought,
    // and nothing of them when it bought nothing itself.
    Decimal sold_value = sells.value;
    if (!buys.any && sells.any) {
        sold_value = Decimal(0);
        estimated = true;
    } else if (buys.quantity > Decimal(0) && sells.quantity > buys.quantity) {
        sold_value = sells.value * buys.quantity / sells.quantity;
        estimated = true;
    }
    Decimal profit = (sold_value - buys.value).quantize(EIGHT_PLACES, Decimal::Rounding::HalfEven);
    total_trade_usdt_ += buys.value;
    is_cycle_trade_success_ = false;
    if (gui_emitter_ != nullptr) gui_emitter_->cycle_summary(completed_cycles_, settings_.TOTAL_CYCLES, total_trade_usdt_);

    cycle_profits_ += profit;
    if (journal_) {
        CycleRecord record{settings_.BASE_ASSET, completed_cycles_, buys.value,  buys.average_price(),
                           sells.value,          sells.average_price(), profit,          estimated,
                           usdt_commissions_ - usdt_commissions_journaled_};
        usdt_commissions_journaled_ = usdt_commissions_;
        auto failure = journal_->append(record);
        // Told once; the run goes on without its journal lines.
        if (failure && !journal_failure_reported_) {
            journal_failure_reported_ = true;
            _log("⚠️ 写入交易记录失败: " + *failure, "WARNING");
        }
    }

    _log("───────────────────", "SUMMARY");
    _log("    🌀 第 " + std::to_string(completed_cycles_) + "/" + std::to_string(settings_.TOTAL_CYCLES) + " 轮完成 🌀",
         "SUMMARY");
    _log("   本轮买入: " + buys.value.to_fixed(2) + " USDT", "SUMMARY");
    _log("   买入价格: " + buys.average_price().to_fixed(8) + " USDT", "SUMMARY");
    _log("   卖出价格: " + sells.average_price().to_fixed(8) + " USDT", "SUMMARY");
    _log("   本轮利润: " + profit.to_fixed(8, true) + " USDT", "SUMMARY");
    _log("   累计交易: " + total_trade_usdt_.to_fixed(2) + " USDT", "SUMMARY");
    _log("   ALPHA*4: " + (total_trade_usdt_ * Decimal(4)).to_fixed(2) + " USDT", "SUMMARY");

    // The cycle count ends the run first when it comes first; a limit
    // reached stops the run as the stop button does, without the pause.
    if (completed_cycles_ < settings_.TOTAL_CYCLES) {
        if (auto line = limit_reached_line()) {
            _log(*line, "SUMMARY");
            stop_requested_ = true;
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
    _log("等待延迟 " + two_places(delay) + " 秒后开始下一轮...", "INFO");
    co_await sleep(delay);

    if (completed_cycles_ >= settings_.TOTAL_CYCLES) {
        _log("已达到总轮次，准备执行最终清扫...", "SUMMARY");
        co_return TradingState::FINAL_CLEANUP;
    }
    co_return TradingState::ATTEMPTING_BUY;
}

}  // namespace zemrak
