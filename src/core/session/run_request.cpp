// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/session/run_request.hpp"

#include "core/session/setting_numbers.hpp"

namespace zemrak {
namespace {

// Turns a run's typed form into figures in two passes: cycles, amount and delay are first parsed
// and written to the settings one by one, then their ranges and the two limits are judged. Each
// refusal returns at once with a fixed text and no request. Nothing is rolled back, so a figure
// refused for its range has already been written.
RunFormCheck refused(const char* text) { return RunFormCheck{std::nullopt, text}; }

}  // namespace

RunFormCheck check_run_form(const RunForm& form, BotConfig& config) {
    const std::optional<long long> cycles = parse_whole_number_setting(form.cycles);
    if (!cycles) return refused(kCyclesUnreadableRefusal);
    config.set(&BotSettings::TOTAL_CYCLES, *cycles);
    const std::optional<Decimal> amount = parse_decimal_setting(form.amount);
    if (!amount) return refused(kAmountUnreadableRefusal);
    config.set(&BotSettings::TRADE_AMOUNT_USDT, *amount);
    const std::optional<double> delay = parse_float_setting(form.delay);
    if (!delay) return refused(kDelayUnreadableRefusal);
    config.set(&BotSettings::FIXED_DELAY_SECONDS, *delay);
    config.set(&BotSettings::RANDOM_DELAY_ENABLED, form.random_delay);
    config.set(&BotSettings::AMOUNT_FLOAT_ENABLED, form.amount_float);

    if (*cycles < 1) return refused(kCyclesBelowOneRefusal);
    if (*amount <= Decimal(0)) return refused(kAmountNotPositiveRefusal);
    if (*amount > Decimal(kLargestAmountUsdt)) return refused(kAmountTooLargeRefusal);
    if (amount->to_fixed(2) == "0.00") return refused(kAmountBelowCentRefusal);
    if (*delay < 0) return refused(kDelayNegativeRefusal);
    if (*delay > kLongestDelaySeconds) return refused(kDelayTooLongRefusal);
    const RunLimitSetting loss_limit = parse_run_limit_setting(form.loss_limit);
    const RunLimitSetting target_volume = parse_run_limit_setting(form.target_volume);
    if (!loss_limit.valid || !target_volume.valid) return refused(kRunLimitsRefusal);
    config.update([&](BotSettings& s) {
        s.LOSS_LIMIT_USDT = loss_limit.amount;
        s.TARGET_VOLUME_USDT = target_volume.amount;
    });
    return RunFormCheck{RunRequest{*cycles, *amount, *delay, form.random_delay, form.amount_float, loss_limit.amount,
                                   target_volume.amount},
                        nullptr};
}

}  // namespace zemrak
