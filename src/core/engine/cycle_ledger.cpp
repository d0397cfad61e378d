// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/cycle_ledger.hpp"

#include "core/engine/engine_constants.hpp"

#include <algorithm>

namespace zemrak {

// Splits each fill into the share that belongs to the run's own position and the rest, and derives
// results from those shares. add() moves own_position_ and appends an entry, crediting a sale only
// as far as that position reaches. close_books() totals and empties the open entries and carries
// their net result into closed_result_, which own_result() combines with the entries still open.
void CycleLedger::add(const LedgerFill& fill) {
    Entry entry{fill, Decimal(0), Decimal(0), Decimal(0)};
    if (fill.side == LedgerFill::Side::Buy) {
        entry.credited_commission = fill.usdt_commission;
        // Commission taken in the bought token reduces what arrives: 10 bought with 0.01
        // commission adds 9.99.
        entry.position_change = fill.quantity - fill.base_commission;
    } else {
        Decimal own = std::min(fill.quantity, std::max(own_position_, Decimal(0)));
        if (own == fill.quantity) {
            entry.credited_quote = fill.quote;
            entry.credited_commission = fill.usdt_commission;
        } else if (own > Decimal(0)) {
            // Credited pro rata: with 10 own tokens, a sale of 12 for 25.2 credits 25.2 * 10 / 12
            // = 21.
            entry.credited_quote = fill.quote * own / fill.quantity;
            entry.credited_commission = fill.usdt_commission * own / fill.quantity;
        }
        entry.position_change = -own;
        // The part not covered by the own position comes out of the foreign holding, floored at
        // zero; an absent holding stays absent.
        if (foreign_holding_) *foreign_holding_ = std::max(Decimal(0), *foreign_holding_ - (fill.quantity - own));
    }
    own_position_ += entry.position_change;
    open_.push_back(entry);
}

ClosedBooks CycleLedger::close_books() {
    ClosedBooks books;
    Decimal bought_quantity;
    Decimal sold_quantity;
    for (const Entry& entry : open_) {
        books.usdt_commission += entry.credited_commission;
        if (entry.fill.estimated) books.estimated = true;
        if (entry.fill.side == LedgerFill::Side::Buy) {
            books.bought_usdt += entry.fill.quote;
            bought_quantity += entry.fill.quantity;
        } else {
            books.sold_usdt += entry.fill.quote;
            sold_quantity += entry.fill.quantity;
            // A sale of tokens that were not the run's: its figure is not the cycle's.
            if (entry.credited_quote != entry.fill.quote) books.estimated = true;
        }
    }
    auto average = [](const Decimal& value, const Decimal& quantity) {
        if (quantity <= Decimal(0)) return Decimal(0);
        return (value / quantity).quantize(kEightPlaces, Decimal::Rounding::HalfEven);
    };
    books.average_buy_price = average(books.bought_usdt, bought_quantity);
    books.average_sell_price = average(books.sold_usdt, sold_quantity);
    Decimal credited_sales;
    for (const Entry& entry : open_) credited_sales += entry.credited_quote;
    // Counts credited sales only and leaves commissions out: 21 credited against 20 bought gives
    // 1, even if sold_usdt is 25.2.
    books.profit = (credited_sales - books.bought_usdt).quantize(kEightPlaces, Decimal::Rounding::HalfEven);
    open_.clear();
    // The rounded profit is carried on, so own_result() can shift by that rounding when the books
    // close.
    closed_result_ += books.profit - books.usdt_commission;
    return books;
}

Decimal CycleLedger::own_result() const {
    Decimal result = closed_result_;
    for (const Entry& entry : open_) {
        if (entry.fill.side == LedgerFill::Side::Buy) result -= entry.fill.quote;
        result += entry.credited_quote - entry.credited_commission;
    }
    return result;
}

std::optional<Decimal> CycleLedger::expected_holding() const {
    // Without a known foreign holding no total can be given.
    if (!foreign_holding_) return std::nullopt;
    return own_position_ + *foreign_holding_;
}

}  // namespace zemrak
