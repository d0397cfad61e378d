// SPDX-License-Identifier: GPL-3.0-or-later
// The run's books without an exchange: what counts as the run's own.
#include "core/engine/cycle_ledger.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

using namespace zemrak;

namespace {

// Amounts stay text until Decimal parses them, so a value such as 0.0798101 never passes through a
// binary double and the checks below can ask for exact equality.
Decimal d(const char* text) { return Decimal::parse(text); }
}  // namespace

namespace zemrak {
// Readable decimals in failures.
inline void PrintTo(const Decimal& value, std::ostream* out) { *out << value.to_string(); }
}  // namespace zemrak

namespace {

// The quantity is what was bought before commission: a buy of 10 with 0.01 taken in the token adds
// 9.99 to the position. Corrections use the same helper with negative texts.
LedgerFill buy(const char* quantity, const char* quote, const char* base_commission = "0", bool estimated = false) {
    return {LedgerFill::Side::Buy, d(quantity), d(quote), d(base_commission), Decimal(0), estimated};
}
// A sale's commission is in USDT, so it lowers the result and leaves the position alone.
LedgerFill sell(const char* quantity, const char* quote, const char* usdt_commission = "0") {
    return {LedgerFill::Side::Sell, d(quantity), d(quote), Decimal(0), d(usdt_commission), false};
}
// An empty marker in the list of steps: the loop closes the books where it stands, so one case can
// span several cycles.
struct Close {};
using Step = std::variant<LedgerFill, Close>;

TEST(money_rules_test, the_books_count_what_the_run_bought_and_sold_of_its_own) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Spans all books, closed and open, after USDT commissions. In the last case: -10 - 5 +
        // 4.4 - 0.0044 = -10.6044.
        const char* own_result;
        // Carries over closings too: two buys of 3.34 less 0.00334 each, minus sales of 3.33, 3.33
        // and 0.01, leave 0.00332.
        const char* own_position;
        // The last closed books.
        const char* profit;
        // Only the share for the run's own tokens: selling 4 while holding 2 counts half of 0.008,
        // which is 0.004.
        const char* usdt_commission;
        // Expected true also where no fill carries the flag, when a sale takes more than the run's
        // position.
        bool estimated;
    };
    const Case cases[] = {
        {"a clean cycle: the buy's token commission stays out of the sale",
         {buy("10", "10", "0.01"), sell("9.99", "10.0899", "0.0100899"), Close{}},
         "0.0798101",
         "0",
         "0.08990000",
         "0.0100899",
         false},
        {"remainders of rounded-down sales are sold by the final sweep and count",
         {buy("3.34", "3.34", "0.00334"), sell("3.33", "3.33", "0.00333"), Close{}, buy("3.34", "3.34", "0.00334"),
          sell("3.33", "3.33", "0.00333"), Close{}, sell("0.01", "0.01", "0.00001"), Close{}},
         "-0.01667",
         "0.00332",
         "0.01000000",
         "0.00001",
         false},
        {"an earlier run's leftovers: neither proceeds nor commission count",
         {sell("5", "10", "0.01"), Close{}},
         "0",
         "0",
         "0",
         "0",
         true},
        {"a sale beyond the run's position counts in proportion",
         {buy("2", "2"), sell("4", "8", "0.008"), Close{}},
         "1.996",
         "0",
         "2.00000000",
         "0.004",
         true},
        {"a correction lowers an estimated buy: the books hold the difference",
         {buy("10", "10.02", "0.01", true), buy("-1", "-1.02", "-0.001"), Close{}},
         "-9",
         "8.991",
         "-9.00000000",
         "0",
         true},
        {"a correction of a sale's price is credited as it comes",
         {buy("10", "10", "0.01"), sell("9.99", "9.99", "0.00999"), sell("0", "0.01", "0.00001"), Close{}},
         "-0.01",
         "0",
         "0.00000000",
         "0.01",
         false},
        {"open books count as they stand",
         {buy("10", "10", "0.01"), Close{}, buy("5", "5"), sell("4", "4.4", "0.0044")},
         "-10.6044",
         "10.99",
         "-10.00000000",
         "0",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CycleLedger ledger;
        ClosedBooks last;
        for (const Step& step : c.steps) {
            if (const auto* fill = std::get_if<LedgerFill>(&step)) ledger.add(*fill);
            // Each closing replaces the one before, so the profit, commission and flag checked
            // below belong to the last closed books alone.
            if (std::holds_alternative<Close>(step)) last = ledger.close_books();
        }
        EXPECT_EQ(ledger.own_result(), d(c.own_result));
        EXPECT_EQ(ledger.own_position(), d(c.own_position));
        // Profit leaves the USDT commission out: the first case has 10.0899 - 10 = 0.0899 here,
        // against 0.0798101 in the own result.
        EXPECT_EQ(last.profit, d(c.profit));
        EXPECT_EQ(last.usdt_commission, d(c.usdt_commission));
        EXPECT_EQ(last.estimated, c.estimated);
    }
}

// What the account should hold by the books: the run's position and what is
// left of an earlier run's tokens, which sales take after the run's own.
TEST(money_rules_test, the_expected_holding_follows_every_fill_once) {
    CycleLedger ledger;
    // Until the earlier run's holding is set there is no expectation at all, which differs from
    // expecting zero.
    EXPECT_FALSE(ledger.expected_holding().has_value());
    ledger.set_foreign_holding(d("5"));
    ledger.add(buy("10", "10", "0.01"));
    EXPECT_EQ(*ledger.expected_holding(), d("14.99"));
    ledger.add(sell("12", "12"));
    EXPECT_EQ(ledger.own_position(), Decimal(0));
    // The sale of 12 uses up the run's 9.99 first; the other 2.01 comes out of the earlier 5.
    EXPECT_EQ(*ledger.expected_holding(), d("2.99"));
    ledger.add(sell("4", "4"));
    // Selling 4 with 2.99 left stops at zero instead of going to -1.01.
    EXPECT_EQ(*ledger.expected_holding(), Decimal(0));
}

TEST(money_rules_test, closed_books_average_their_prices) {
    CycleLedger ledger;
    ledger.add(buy("3", "3.3"));
    ledger.add(buy("1", "1.2"));
    ledger.add(sell("2", "2.5"));
    ledger.add(sell("2", "2.3"));
    ClosedBooks books = ledger.close_books();
    EXPECT_EQ(books.bought_usdt, d("4.5"));
    // Weighted by quantity: 4.5 / 4 = 1.125, whereas the plain mean of the prices 1.1 and 1.2
    // would be 1.15.
    EXPECT_EQ(books.average_buy_price, d("1.12500000"));
    EXPECT_EQ(books.sold_usdt, d("4.8"));
    EXPECT_EQ(books.average_sell_price, d("1.20000000"));
    EXPECT_EQ(books.profit, d("0.30000000"));
    EXPECT_FALSE(ledger.books_open());
    // Nothing traded: no prices, no profit.
    ClosedBooks empty = ledger.close_books();
    // With no quantity to divide by, the average is zero; the earlier cycle's totals must not leak
    // into these books.
    EXPECT_EQ(empty.average_buy_price, Decimal(0));
    EXPECT_EQ(empty.profit, Decimal(0));
}

}  // namespace
