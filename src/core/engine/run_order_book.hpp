// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/engine/cycle_ledger.hpp"
#include "support/decimal.hpp"
#include "support/json_io.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zemrak {

// Every order this run placed, and what its reports told of it. Each report
// of a filed order is booked into the ledger when it arrives, whatever the
// engine is doing then: the ledger gets the change against what it already
// holds of that order, so a late, repeated or reordered report books each
// execution once, and a report older than what the book holds changes
// nothing. Reports of orders not (yet) filed are kept for a while: a report
// may come before the placement's answer, and other copies' orders share the
// account's stream.
class RunOrderBook {
public:
    using Clock = std::chrono::steady_clock;

    struct Placement {
        std::string order_id;
        LedgerFill::Side side = LedgerFill::Side::Buy;
        long long cycle = 0;  // the engine's cycle serial; the final sweep has its own
        Decimal quantity;
        Decimal price;
        Clock::time_point placed{};
    };

    // What the book knows of one order.
    struct Order {
        Placement placement;
        Decimal executed;  // the highest cumulative quantity reported
        Decimal quote;     // the highest cumulative quote reported
        bool final_report = false;
        Clock::time_point final_at{};
        // Its cancel was answered, or it was seen ended otherwise: no more
        // executions can come.
        bool cancel_answered = false;
        // What a balance read told it executed, while no final report came.
        std::optional<Decimal> balance_executed;
        // What the ledger holds of it.
        LedgerFill booked;
        // Filed from its reports (or the open-order list) after its
        // placement went unanswered.
        bool found_unanswered = false;

        // Over: its final report came, or its cancel was answered and a
        // balance read told what it executed.
        bool over() const { return final_report || (cancel_answered && balance_executed.has_value()); }
    };

    RunOrderBook(CycleLedger& ledger, std::string base_asset);

    // Files a placed order; reports that came before it are booked now
    // (the change booked is returned). An order already taken for an
    // unanswered placement becomes this placement's.
    std::optional<LedgerFill> file(const Placement& placement);
    // A placement the exchange did not answer (a time-out, a 5xx): the order
    // may stand. The first report of an unknown order of this token with the
    // same side, quantity and price is taken as it, and the order filed
    // (returns the change booked when a report already kept matches).
    std::optional<LedgerFill> expect_unanswered(Placement placement, const std::string& symbol);
    // An open order the exchange lists (orderId, side, origQty, price) of
    // the same shape as an unanswered placement is filed as it.
    std::optional<LedgerFill> claim_listed(const Json& listed);
    bool has_unanswered(long long cycle) const;
    // The cycle's orders that may stand on the exchange's book: not over,
    // no cancel answered.
    std::vector<std::string> cycle_orders_standing(long long cycle) const;
    // Books one report; returns the change booked into the ledger, if any.
    std::optional<LedgerFill> take_report(const Json& report, Clock::time_point now = Clock::now());
    void note_cancel_answered(const std::string& order_id);
    // A balance told how far the account's holding moved past what the
    // books expect (`unexplained`: held less expected). Attributed to the
    // orders not over whose cancel was answered, or that were placed by the
    // final sweep, in placement order; buys take gains, sells losses. A
    // difference below `tolerance` (one quantity step) is the estimates' own
    // rounding, not an execution. Returns the changes booked, each marked as
    // estimated.
    struct Estimate {
        std::string order_id;
        LedgerFill fill;  // what the order executed in all, as now booked
    };
    std::vector<Estimate> estimate_from_balance(Decimal unexplained, const Decimal& tolerance,
                                                bool include_live_orders = false);

    const Order* find(const std::string& order_id) const;
    bool is_over(const std::string& order_id) const;
    // Ids of orders that are not over, in placement order.
    std::vector<std::string> orders_not_over() const;
    // The last order the engine filed from a placement's answer (an order
    // found for an unanswered placement is not one a leg tracks).
    std::optional<std::string> last_placed() const;

    // What the cycle's buys brought in, net of the commission taken in the
    // token, less what its sells took out.
    Decimal cycle_to_sell(long long cycle) const;
    bool cycle_bought(long long cycle) const;
    bool cycle_sold_any(long long cycle) const;

    // The share of a trade the exchange keeps, as this run's reports showed
    // it (the usual rate before any did, or when one showed a rate no
    // exchange charges, as a tiny fill's rounded commission can).
    Decimal commission_rate(LedgerFill::Side side) const;

    // Orders not filed whose reports are kept.
    std::size_t unclaimed_orders() const { return unclaimed_.size(); }
    // How long the reports of an order not filed are kept.
    void set_unclaimed_lifetime(Clock::duration lifetime) { unclaimed_lifetime_ = lifetime; }

private:
    struct Execution {
        Decimal last_quantity;
        Decimal commission;
        std::string commission_asset;
    };
    struct Entry {
        Order order;
        // Executions by the cumulative quantity they brought the order to:
        // a repeated report names the same one.
        std::map<Decimal, Execution> executions;
    };
    struct Unclaimed {
        std::vector<Json> reports;
        Clock::time_point first{};
    };

    void apply(Entry& entry, const Json& report, Clock::time_point now);
    const std::vector<const Order*>& orders_of(long long cycle) const;
    bool cycle_executed(long long cycle, LedgerFill::Side side) const;
    bool matches_unanswered(const Placement& placement, const Json& report) const;
    std::optional<LedgerFill> file_found(Placement placement, const std::string& order_id);
    void adopt(Entry& entry, const Placement& answered);
    // Books the order's totals as they now stand: the change goes to the ledger.
    std::optional<LedgerFill> rebook(Entry& entry);
    LedgerFill totals(const Entry& entry) const;
    void learn_rates(const Entry& entry);

    CycleLedger& ledger_;
    std::string base_asset_;
    std::map<std::string, Entry> orders_;
    std::vector<std::string> placement_order_;
    // The orders of each cycle: the legs ask about their cycle at every
    // step, and a run of hours holds thousands of orders.
    std::map<long long, std::vector<const Order*>> by_cycle_;
    std::map<std::string, Unclaimed> unclaimed_;
    std::vector<Placement> unanswered_;
    std::string symbol_;  // the token's symbol in reports ("s")
    Clock::duration unclaimed_lifetime_ = std::chrono::minutes(10);
    std::optional<Decimal> buy_rate_;
    bool buy_commission_in_usdt_ = false;
    std::optional<Decimal> sell_rate_;
};

}  // namespace zemrak
