// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

namespace zemrak {

enum class TradingState {
    ATTEMPTING_BUY,
    TRACKING_BUY,
    CANCELLING_BUY,
    ATTEMPTING_SELL,
    TRACKING_SELL,
    CANCELLING_SELL,
    CHECK_AND_CLEANUP,
    STOPPED_SUCCESS,
    STOPPED_AWAITING_FUNDS,
    STOPPED_FATAL_ERROR,
    CYCLE_COMPLETE,
    PAUSED,
    FINAL_CLEANUP,
};

// The member's name as the transition line prints it.
std::string_view state_name(TradingState state);

}  // namespace zemrak
