// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/bot_config.hpp"
#include "support/decimal.hpp"

#include <optional>
#include <string>

namespace zemrak {

// What the operator gave for a run, as typed: the window's form or the
// runner's arguments. An empty limit is none.
struct RunForm {
    std::string cycles;
    std::string amount;
    std::string delay;
    bool random_delay = true;
    bool amount_float = true;
    std::string loss_limit;
    std::string target_volume;
};

// A run's figures once its form has passed every check.
struct RunRequest {
    long long cycles = 0;
    Decimal amount;
    double delay = 0;
    bool random_delay = true;
    bool amount_float = true;
    std::optional<Decimal> loss_limit;
    std::optional<Decimal> target_volume;
};

// check_run_form's answer: the request, or the refusal's text.
struct RunFormCheck {
    std::optional<RunRequest> request;
    const char* refusal = nullptr;
};

// Each unreadable field is named.
inline constexpr const char* kCyclesUnreadableRefusal = "交易次数格式不正确，必须是整数。";
inline constexpr const char* kAmountUnreadableRefusal = "交易金额格式不正确，必须是数字。";
inline constexpr const char* kDelayUnreadableRefusal = "轮次间隔格式不正确，必须是数字。";
// Figures no operator means: no cycle at all, an amount that shows (and
// buys) nothing, or beyond any wallet, a pause longer than an hour.
inline constexpr const char* kCyclesBelowOneRefusal = "交易次数必须至少为 1。";
inline constexpr const char* kAmountNotPositiveRefusal = "交易金额必须大于0。";
inline constexpr const char* kAmountBelowCentRefusal = "交易金额至少为 0.01 USDT。";
inline constexpr const char* kAmountTooLargeRefusal = "交易金额不能超过 1000000 USDT。";
inline constexpr const char* kDelayNegativeRefusal = "交易延迟不能为负数。";
inline constexpr const char* kDelayTooLongRefusal = "轮次间隔不能超过 3600 秒。";
inline constexpr long long kLargestAmountUsdt = 1000000;
inline constexpr double kLongestDelaySeconds = 3600;

// Checks a run's form and takes it into `config`, in this order:
// - cycles (whole number), amount (decimal), delay (floating point), each
//   written right after it is read; the first that cannot be read refuses,
//   naming its field, the ones before it stay written;
// - the two flags are written;
// - cycles at least 1; the amount above 0, at least 0.01 (it is shown and
//   confirmed at two places), at most kLargestAmountUsdt (the wallet itself
//   is known only once the run reads it, and the run refuses an amount its
//   free USDT cannot cover); the delay from 0 to kLongestDelaySeconds;
// - the loss limit and the volume target must each be blank or a number
//   above 0 (kRunLimitsRefusal); both are written once both pass.
RunFormCheck check_run_form(const RunForm& form, BotConfig& config);

}  // namespace zemrak
