// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/engine/trading_state.hpp"
#include "support/decimal.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zemrak {

// How a run ended, as the window and the runner show it.
struct RunOutcome {
    TradingState end_state = TradingState::STOPPED_FATAL_ERROR;
    // The funding wallet's change: present after STOPPED_SUCCESS when the
    // final balance query answered.
    std::optional<Decimal> pnl;
    // The funding wallet's USDT after the run, when the final query answered.
    std::optional<Decimal> final_usdt_balance;
    // STOPPED_SUCCESS, but the final balance query failed: no PnL can be told.
    bool final_balance_failed = false;
    // A failure that escaped the engine; empty when there was none.
    std::string failure;
    // The run ended on a 401: the session has expired.
    bool session_expired = false;
    // The exchange asked for a risk challenge and no authenticator key was set.
    bool challenge_without_key = false;
    // The run got past its starting balance; a run that did not has nothing
    // of its own to tell but why.
    bool trading_started = false;
    // The loss limit or the volume target stopped the run.
    bool stopped_on_limit = false;
    // The exchange's rules refuse every buy of the run (an amount that buys
    // less than one quantity step, or below the smallest order).
    bool amount_refused_by_rules = false;
};

// A run that ended without a PnL for another reason than the final balance
// query: it broke (a fatal stop or a failure). Nothing was measured, so its
// PnL shows "-" with this line, never 0.
inline constexpr const char* kPnlNotMeasuredLine = "⚠️ 运行异常结束，未计算盈亏。";
bool pnl_not_measured(const RunOutcome& outcome);

// The lines that follow the PnL: the run's own result (its cycles' profits
// less its commissions in USDT, four places with sign) and, when it traded,
// the cost per 1000 USDT of volume.
std::vector<std::string> own_result_lines(const Decimal& own_result, const Decimal& volume);

}  // namespace zemrak
