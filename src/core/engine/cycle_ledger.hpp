// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/decimal.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zemrak {

// One execution of this run's orders as the books take it.
struct LedgerFill {
    enum class Side { Buy, Sell };
    Side side = Side::Buy;
    Decimal quantity;         // executed, commission included
    Decimal quote;            // its USDT value
    Decimal base_commission;  // paid in the token (a buy's)
    Decimal usdt_commission;  // paid in USDT
    // Told by a balance, not by the order's own report.
    bool estimated = false;
};

// One cycle's books (or the final sweep's), as the summary and the journal
// show them. `profit` is sold less bought; the commissions are apart.
struct ClosedBooks {
    Decimal bought_usdt;
    Decimal average_buy_price;
    Decimal sold_usdt;
    Decimal average_sell_price;
    Decimal profit;
    Decimal usdt_commission;
    bool estimated = false;
};

// What this run bought and sold. The run's own position is the tokens its
// buys brought less those its sales took; a sale covers that position first
// and only that part counts (its proceeds and its commission): tokens an
// earlier run left are sold too, but they are not this run's. The fills
// since the last close are the open books (the cycle under way).
class CycleLedger {
public:
    // Adds a fill, or the change to an order's fills already added (a
    // correction may lower a quantity: it is credited as it comes).
    void add(const LedgerFill& fill);

    bool books_open() const { return !open_.empty(); }
    // Closes the open books: their totals, prices to 8 places (half-even).
    ClosedBooks close_books();

    // Every credited sale less every buy and every counted USDT commission:
    // the closed books' profits (as rounded) less their commissions, and the
    // open books as they stand.
    Decimal own_result() const;
    Decimal own_position() const { return own_position_; }

    // The tokens on the account before the run that are not its own (an
    // earlier run's leftovers); sales take from them after the run's own.
    void set_foreign_holding(const Decimal& tokens) { foreign_holding_ = tokens; }
    // What the account should hold of the token by the fills booked: the
    // run's position and what is left of the foreign tokens; absent while
    // the holding at the start is unknown. Each fill counts once, so unlike a
    // balance read followed by reports this never counts a trade twice.
    std::optional<Decimal> expected_holding() const;

private:
    struct Entry {
        LedgerFill fill;
        Decimal credited_quote;       // the part of a sale that counts
        Decimal credited_commission;  // the part of its USDT commission that counts
        Decimal position_change;
    };
    std::vector<Entry> open_;
    Decimal own_position_;
    Decimal closed_result_;
    std::optional<Decimal> foreign_holding_;
};

}  // namespace zemrak
