// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/decimal.hpp"
#include "support/json_io.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zsim {

using zemrak::Decimal;
using zemrak::Json;

// Which asset a buy's commission is taken in; sells always pay in USDT.
enum class CommissionAsset { Base, Usdt };

struct TokenSpec {
    std::string name;
    std::string symbol;
    std::string base_asset;
    Decimal start_price;
};

struct SimOrder {
    std::uint64_t id = 0;
    std::string base_asset;
    std::string side;  // "BUY" or "SELL"
    Decimal price;
    Decimal quantity;
    Decimal filled;
    Decimal filled_quote;
    Decimal commission;  // whole order
    std::string commission_asset;
    std::string status = "NEW";  // NEW, PARTIALLY_FILLED, FILLED, CANCELED
    Decimal locked;              // what the order still holds back: USDT for a buy, tokens for a sell
    bool fill_planned = false;

    bool is_open() const { return status == "NEW" || status == "PARTIALLY_FILLED"; }
};

// An exchange's order rules for one token: a placement that breaks them is
// refused with the exchange's error.
struct TokenRules {
    std::optional<Decimal> min_order_usdt;  // smallest quantity × price
    std::optional<Decimal> quantity_step;   // quantities must be multiples of it
};

struct TokenBalance {
    Decimal free;
    Decimal locked;
};

// One account of the exchange: the funding wallet's USDT, the token
// balances and the orders, with the rules that move money between them.
// Not thread-safe: the simulator uses it on its server thread only.
class Market {
public:
    struct Settings {
        CommissionAsset commission_asset = CommissionAsset::Base;
        Decimal commission_rate = Decimal::parse("0.001");
        bool chinese_balance_message = false;
        std::map<std::string, TokenRules> rules;  // by base asset
    };
    // Every execution report the account produces, in order.
    using ReportSink = std::function<void(const Json& report)>;

    Market(Settings settings, Decimal usdt, ReportSink sink);

    struct Placement {
        std::optional<std::uint64_t> order_id;
        std::string error;  // the refusal's message when there is no id
    };
    Placement place(const std::string& base_asset, const std::string& side, const Decimal& quantity,
                    const Decimal& price);
    // False for an unknown or finished order.
    bool cancel(std::uint64_t order_id);
    // Fills `quantity` (at most what is left) at the order's price.
    void execute(std::uint64_t order_id, Decimal quantity);

    // True when the order's limit meets the market: a buy at or above it, a sell at or below.
    static bool crosses(const SimOrder& order, const Decimal& market_price);

    SimOrder* find(std::uint64_t order_id);
    std::vector<SimOrder*> open_orders(const std::string& base_asset = "");
    const std::map<std::uint64_t, SimOrder>& orders() const { return orders_; }

    Decimal usdt_free() const { return usdt_free_; }
    Decimal usdt_locked() const { return usdt_locked_; }
    void set_usdt(Decimal free) { usdt_free_ = free; }
    void set_token(const std::string& base_asset, Decimal free) { tokens_[base_asset].free = free; }
    const std::map<std::string, TokenBalance>& tokens() const { return tokens_; }
    // USDT spent on buys that filled, in whole or in part.
    Decimal bought_usdt() const { return bought_usdt_; }

    Settings& settings() { return settings_; }
    // Balances, orders and fills as JSON for the control surface.
    Json snapshot() const;

private:
    void finish(SimOrder& order, const std::string& status);
    void report(const SimOrder& order, const std::string& execution_type, const Decimal& last_quantity,
                const Decimal& last_commission);
    std::string insufficient_message() const;

    Settings settings_;
    Decimal usdt_free_;
    Decimal usdt_locked_;
    std::map<std::string, TokenBalance> tokens_;
    std::map<std::uint64_t, SimOrder> orders_;
    std::vector<Json> fills_;
    Decimal bought_usdt_;
    // Per base asset: the USDT its buys paid, its sells brought, and the
    // commissions paid in USDT.
    struct CashFlow {
        Decimal bought;
        Decimal sold;
        Decimal usdt_commission;
    };
    std::map<std::string, CashFlow> cash_flow_;
    std::uint64_t next_order_id_ = 100000001;
    ReportSink sink_;
};

}  // namespace zsim
