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

inline constexpr const char* kBadNumbersRefusal = "交易参数格式不正确，必须是数字。";
// An amount of 0 or less would be refused by the exchange on every buy,
// without end; a negative pause is no pause the operator meant.
inline constexpr const char* kAmountNotPositiveRefusal = "交易金额必须大于0。";
inline constexpr const char* kDelayNegativeRefusal = "交易延迟不能为负数。";

// Checks a run's form and takes it into `config`, in this order:
// - cycles (whole number), amount (decimal), delay (floating point), each
//   written right after it is read; the first that cannot be read refuses
//   with kBadNumbersRefusal, the ones before it stay written;
// - the two flags are written;
// - the amount must be above 0, the delay 0 or more;
// - the loss limit and the volume target must each be blank or a number
//   above 0 (kRunLimitsRefusal); both are written once both pass.
RunFormCheck check_run_form(const RunForm& form, BotConfig& config);

// The start confirmation's figures (cycles × amount × 4, amount × 1.5) are
// within the decimal range; a request beyond it is refused with
// kBadNumbersRefusal. The window asks just before it writes the
// confirmation (after its own checks), the runner right after the form.
bool confirmation_figures_computable(const RunRequest& request);

}  // namespace zemrak
