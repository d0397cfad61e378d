// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/decimal.hpp"
#include "support/header_map.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace zemrak {

// The settings a process runs with. Field names are the ones the operator's
// documentation uses, hence upper case.
struct BotSettings {
    std::string SYMBOL;
    std::string TOTP_SECRET;
    std::string BASE_ASSET;
    std::string QUOTE_ASSET = "USDT";
    std::string CANCEL_ID;
    Decimal TRADE_AMOUNT_USDT = 10;
    long long TOTAL_CYCLES = 100;
    bool RANDOM_DELAY_ENABLED = true;
    double FIXED_DELAY_SECONDS = 2.0;
    bool AMOUNT_FLOAT_ENABLED = true;
    HeaderMap REQUEST_HEADERS;
    std::string LISTEN_KEY;
    std::string PUBLIC_STREAM_NAME;
    Decimal PRICE_PRECISION = Decimal::parse("0.00000001");
    Decimal QUANTITY_PRECISION = Decimal::parse("0.01");
    Decimal DUST_THRESHOLD = 1;
    std::string PROXY_STRING;
    std::string PROXY_TYPE = "none";
    // How long the sweeps wait for an exchange that cannot be reached before
    // its silence counts against their attempts.
    double EXCHANGE_PATIENCE_SECONDS = 600;
    // After a stop request, how long the leg at work may go on before the
    // run goes to its final sweep.
    double STOP_GRACE_SECONDS = 60;
    // A run stops through its final sweep once its own result is at or below
    // minus this, or once it has bought this much; none: no such stop.
    std::optional<Decimal> LOSS_LIMIT_USDT;
    std::optional<Decimal> TARGET_VOLUME_USDT;
};

// What a run copies when its engine is made.
struct EngineSettings {
    std::string BASE_ASSET;
    std::string QUOTE_ASSET;
    std::string CANCEL_ID;
    Decimal TRADE_AMOUNT_USDT;
    long long TOTAL_CYCLES = 0;
    bool RANDOM_DELAY_ENABLED = false;
    double FIXED_DELAY_SECONDS = 0;
    bool AMOUNT_FLOAT_ENABLED = false;
    Decimal PRICE_PRECISION;
    Decimal QUANTITY_PRECISION;
    Decimal DUST_THRESHOLD;
    HeaderMap REQUEST_HEADERS;
    std::string LISTEN_KEY;
    std::string PUBLIC_STREAM_NAME;
    std::string TOTP_SECRET;
    double EXCHANGE_PATIENCE_SECONDS = 600;
    double STOP_GRACE_SECONDS = 60;
    std::optional<Decimal> LOSS_LIMIT_USDT;
    std::optional<Decimal> TARGET_VOLUME_USDT;
    std::string SYMBOL;  // the token's symbol, for the operator's lines
};

// The process-wide settings record. One lock guards it; every read returns a
// copy and every write stores one, so no caller holds a reference past the lock.
class BotConfig {
public:
    template <typename T>
    T get(T BotSettings::*field) const {
        std::lock_guard lock(mutex_);
        return settings_.*field;
    }

    template <typename T, typename V>
    void set(T BotSettings::*field, V&& value) {
        std::lock_guard lock(mutex_);
        settings_.*field = std::forward<V>(value);
    }

    BotSettings snapshot() const;
    // Several fields in one piece (a token selection, a start).
    template <typename Fn>
    void update(Fn&& change) {
        std::lock_guard lock(mutex_);
        change(settings_);
    }

    // Several fields read in one piece; `read` must copy what it returns.
    template <typename Fn>
    auto read(Fn&& read) const {
        std::lock_guard lock(mutex_);
        return read(static_cast<const BotSettings&>(settings_));
    }

    EngineSettings engine_copy() const;

private:
    mutable std::mutex mutex_;
    BotSettings settings_;
};

// The one record of this process.
BotConfig& bot_config();

}  // namespace zemrak
