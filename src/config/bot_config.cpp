// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/bot_config.hpp"

namespace zemrak {

// The returned copy is made before the lock is released, so its fields all belong to one state
// even while set() or update() waits on another thread.
BotSettings BotConfig::snapshot() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

// Leaves out PROXY_STRING and PROXY_TYPE, which EngineSettings does not have. A field added to
// EngineSettings but not listed here compiles and keeps its default, and the list must follow the
// declaration order there.
EngineSettings BotConfig::engine_copy() const {
    std::lock_guard lock(mutex_);
    const BotSettings& s = settings_;
    // By name: two neighbouring fields of one type cannot be swapped unseen.
    return EngineSettings{
        .BASE_ASSET = s.BASE_ASSET,
        .QUOTE_ASSET = s.QUOTE_ASSET,
        .CANCEL_ID = s.CANCEL_ID,
        .TRADE_AMOUNT_USDT = s.TRADE_AMOUNT_USDT,
        .TOTAL_CYCLES = s.TOTAL_CYCLES,
        .RANDOM_DELAY_ENABLED = s.RANDOM_DELAY_ENABLED,
        .FIXED_DELAY_SECONDS = s.FIXED_DELAY_SECONDS,
        .AMOUNT_FLOAT_ENABLED = s.AMOUNT_FLOAT_ENABLED,
        .PRICE_PRECISION = s.PRICE_PRECISION,
        .QUANTITY_PRECISION = s.QUANTITY_PRECISION,
        .DUST_THRESHOLD = s.DUST_THRESHOLD,
        .REQUEST_HEADERS = s.REQUEST_HEADERS,
        .LISTEN_KEY = s.LISTEN_KEY,
        .PUBLIC_STREAM_NAME = s.PUBLIC_STREAM_NAME,
        .TOTP_SECRET = s.TOTP_SECRET,
        .EXCHANGE_PATIENCE_SECONDS = s.EXCHANGE_PATIENCE_SECONDS,
        .STOP_GRACE_SECONDS = s.STOP_GRACE_SECONDS,
        .LOSS_LIMIT_USDT = s.LOSS_LIMIT_USDT,
        .TARGET_VOLUME_USDT = s.TARGET_VOLUME_USDT,
        .SYMBOL = s.SYMBOL,
    };
}

BotConfig& bot_config() {
    // Built on the first call; the language makes concurrent first calls wait for that one
    // construction.
    static BotConfig instance;
    return instance;
}

}  // namespace zemrak
