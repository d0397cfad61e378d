#include "config/bot_config.hpp"

namespace zemrak {

BotSettings BotConfig::snapshot() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

EngineSettings BotConfig::engine_copy() const {
    std::lock_guard lock(mutex_);
    const BotSettings& s = settings_;
    return EngineSettings{s.BASE_ASSET,         s.QUOTE_ASSET,        s.CANCEL_ID,
                          s.TRADE_AMOUNT_USDT,  s.TOTAL_CYCLES,       s.RANDOM_DELAY_ENABLED,
                          s.FIXED_DELAY_SECONDS, s.AMOUNT_FLOAT_ENABLED, s.PRICE_PRECISION,
                          s.QUANTITY_PRECISION, s.DUST_THRESHOLD,     s.REQUEST_HEADERS,
                          s.LISTEN_KEY,         s.PUBLIC_STREAM_NAME, s.TOTP_SECRET,
                          s.EXCHANGE_PATIENCE_SECONDS, s.STOP_GRACE_SECONDS, s.LOSS_LIMIT_USDT,
                          s.TARGET_VOLUME_USDT, s.SYMBOL};
}

BotConfig& bot_config() {
    static BotConfig instance;
    return instance;
}

}  // namespace zemrak
