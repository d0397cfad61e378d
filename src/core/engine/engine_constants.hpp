// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/decimal.hpp"

namespace zemrak {

// Numbers the engine's states share.
inline const Decimal kCent = Decimal::parse("0.01");
inline const Decimal kEightPlaces = Decimal::parse("0.00000001");
// A balance or sale worth less than this (USDT) is dust.
inline const Decimal DUST_VALUE_THRESHOLD = Decimal::parse("0.2");
// The exchange's usual commission rate, for trades whose reports were lost
// before this run saw any rate of its own.
inline const Decimal kDefaultCommissionRate = Decimal::parse("0.001");
// An exchange out of reach this long (engine seconds) is told to whoever
// watches the run: the operator may want to look.
inline constexpr double kLongOutageSeconds = 60;

}  // namespace zemrak
