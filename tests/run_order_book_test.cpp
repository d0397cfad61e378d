// SPDX-License-Identifier: GPL-3.0-or-later
// The run's order book without an exchange: each report booked once, in
// whatever order and however late it comes, and what never comes told by a
// balance.
#include "core/engine/run_order_book.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

using namespace zemrak;

namespace zemrak {
// Readable decimals in failures.
inline void PrintTo(const Decimal& value, std::ostream* out) { *out << value.to_string(); }
}  // namespace zemrak

namespace {

Decimal d(const char* text) { return Decimal::parse(text); }

using Side = LedgerFill::Side;

struct Place {
    const char* id;
    Side side;
    const char* quantity;
    const char* price;
    long long cycle = 1;
};
struct Report {
    const char* id;
    const char* status;
    const char* executed;  // "z"
    const char* quote;     // "Z"
    const char* last;      // "l"
    const char* commission = "0";
    const char* asset = "";  // "N"
};
struct CancelAnswered {
    const char* id;
};
// A balance read: the holding beyond what the books expect.
struct Balance {
    const char* unexplained;
    bool include_live = false;
};
using Step = std::variant<Place, Report, CancelAnswered, Balance>;

Json report_json(const Report& r, Side side) {
    return Json{{"e", "executionReport"},
                {"i", std::stoll(r.id)},
                {"S", side == Side::Buy ? "BUY" : "SELL"},
                {"X", r.status},
                {"z", r.executed},
                {"Z", r.quote},
                {"l", r.last},
                {"n", r.commission},
                {"N", *r.asset ? Json(r.asset) : Json(nullptr)}};
}

struct Expected {
    const char* id;
    const char* quantity;
    const char* quote;
    const char* base_commission;
    const char* usdt_commission;
    bool estimated;
    bool over;
};

void play(RunOrderBook& book, const std::vector<Step>& steps, Side side_of_reports) {
    for (const Step& step : steps) {
        if (const auto* place = std::get_if<Place>(&step)) {
            book.file({place->id, place->side, place->cycle, d(place->quantity), d(place->price), {}});
        } else if (const auto* report = std::get_if<Report>(&step)) {
            book.take_report(report_json(*report, side_of_reports));
        } else if (const auto* cancel = std::get_if<CancelAnswered>(&step)) {
            book.note_cancel_answered(cancel->id);
        } else if (const auto* balance = std::get_if<Balance>(&step)) {
            book.estimate_from_balance(d(balance->unexplained), d("0.01"), balance->include_live);
        }
    }
}

TEST(run_order_book_test, every_report_is_booked_once_whenever_it_comes) {
    struct Case {
        const char* name;
        Side side;
        std::vector<Step> steps;
        Expected order;
        const char* holding_change;
    };
    const Case cases[] = {
        {"a buy filled at once, its commission in the token",
         Side::Buy,
         {Place{"1", Side::Buy, "10", "1"}, Report{"1", "FILLED", "10", "10", "10", "0.01", "ALPHA"}},
         {"1", "10", "10", "0.01", "0", false, true},
         "9.99"},
        {"the report comes before the placement's answer",
         Side::Buy,
         {Report{"1", "FILLED", "10", "10", "10", "0.01", "ALPHA"}, Place{"1", Side::Buy, "10", "1"}},
         {"1", "10", "10", "0.01", "0", false, true},
         "9.99"},
        {"a report sent twice counts once",
         Side::Buy,
         {Place{"1", Side::Buy, "10", "1"}, Report{"1", "PARTIALLY_FILLED", "4", "4", "4", "0.004", "ALPHA"},
          Report{"1", "PARTIALLY_FILLED", "4", "4", "4", "0.004", "ALPHA"},
          Report{"1", "FILLED", "10", "10", "6", "0.006", "ALPHA"},
          Report{"1", "FILLED", "10", "10", "6", "0.006", "ALPHA"}},
         {"1", "10", "10", "0.01", "0", false, true},
         "9.99"},
        {"an older report after the final one changes nothing",
         Side::Buy,
         {Place{"1", Side::Buy, "10", "1"}, Report{"1", "FILLED", "10", "10", "6", "0.006", "ALPHA"},
          Report{"1", "PARTIALLY_FILLED", "4", "4", "4", "0.004", "ALPHA"}, Report{"1", "NEW", "0", "0", "0"}},
         {"1", "10", "10", "0.01", "0", false, true},
         "9.99"},
        {"a partial report lost: its commission estimated at the order's own rate",
         Side::Buy,
         {Place{"1", Side::Buy, "9", "1"}, Report{"1", "PARTIALLY_FILLED", "3", "3", "3", "0.006", "ALPHA"},
          Report{"1", "FILLED", "9", "9", "3", "0.006", "ALPHA"}},
         {"1", "9", "9", "0.018", "0", true, true},
         "8.982"},
        {"a sale's lost partial: USDT commission on the missing part",
         Side::Sell,
         {Place{"2", Side::Sell, "9", "2"}, Report{"2", "PARTIALLY_FILLED", "3", "6", "3", "0.006", "USDT"},
          Report{"2", "FILLED", "9", "18", "3", "0.006", "USDT"}},
         {"2", "9", "18", "0", "0.018", true, true},
         "-9"},
        {"a cancel ends a partly filled order: its final report books the part",
         Side::Sell,
         {Place{"2", Side::Sell, "9", "2"}, CancelAnswered{"2"}, Report{"2", "CANCELED", "4", "8", "0"},
          Report{"2", "PARTIALLY_FILLED", "4", "8", "4", "0.008", "USDT"}},
         {"2", "4", "8", "0", "0.008", false, true},
         "-4"},
        {"no final report after the cancel: the balance tells, as an estimate",
         Side::Buy,
         {Place{"1", Side::Buy, "10", "1"}, CancelAnswered{"1"}, Balance{"4.995"}},
         {"1", "5", "5", "0.005", "0", true, true},
         "4.995"},
        {"the real report after the balance's estimate replaces it",
         Side::Buy,
         {Place{"1", Side::Buy, "10", "1"}, CancelAnswered{"1"}, Balance{"4.995"},
          Report{"1", "CANCELED", "6", "5.94", "6", "0.006", "ALPHA"}},
         {"1", "6", "5.94", "0.006", "0", false, true},
         "5.994"},
        {"a live order is not settled by a balance unless none is open",
         Side::Sell,
         {Place{"2", Side::Sell, "9", "2"}, Balance{"-9"}},
         {"2", "0", "0", "0", "0", false, false},
         "0"},
        {"with none open, a sale's lost report is told by what the balance lost",
         Side::Sell,
         {Place{"2", Side::Sell, "9", "2"}, Balance{"-9", true}},
         {"2", "9", "18", "0", "0.018", true, true},
         "-9"},
        {"a difference below one step is rounding: the order did nothing",
         Side::Buy,
         {Place{"1", Side::Buy, "10", "1"}, CancelAnswered{"1"}, Balance{"0.00000001"}},
         {"1", "0", "0", "0", "0", false, true},
         "0"},
        {"a balance that moved the wrong way says the order did nothing",
         Side::Sell,
         {Place{"2", Side::Sell, "9", "2"}, CancelAnswered{"2"}, Balance{"3"}},
         {"2", "0", "0", "0", "0", false, true},
         "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CycleLedger ledger;
        ledger.set_foreign_holding(Decimal(20));
        RunOrderBook book(ledger, "ALPHA");
        play(book, c.steps, c.side);
        const RunOrderBook::Order* order = book.find(c.order.id);
        ASSERT_NE(order, nullptr);
        EXPECT_EQ(order->booked.quantity, d(c.order.quantity));
        EXPECT_EQ(order->booked.quote, d(c.order.quote));
        EXPECT_EQ(order->booked.base_commission, d(c.order.base_commission));
        EXPECT_EQ(order->booked.usdt_commission, d(c.order.usdt_commission));
        EXPECT_EQ(order->booked.estimated, c.order.estimated);
        EXPECT_EQ(order->over(), c.order.over);
        // The ledger holds exactly what the book booked, once: the holding it
        // expects moved by it; a buy costs its quote, a sale of tokens that
        // were an earlier run's (20 at the start) credits nothing.
        EXPECT_EQ(*ledger.expected_holding(), Decimal(20) + d(c.holding_change));
        const Decimal cost = c.side == Side::Buy ? order->booked.quote + order->booked.usdt_commission : Decimal(0);
        EXPECT_EQ(ledger.own_result(), -cost);
    }
}

// A cycle's own tokens: what its buys brought in less what its sells took;
// other cycles' orders do not count.
TEST(run_order_book_test, a_cycle_sells_what_its_own_orders_brought) {
    CycleLedger ledger;
    RunOrderBook book(ledger, "ALPHA");
    book.file({"1", Side::Buy, 1, d("10"), d("1"), {}});
    book.take_report(report_json({"1", "FILLED", "10", "10", "10", "0.01", "ALPHA"}, Side::Buy));
    book.file({"2", Side::Sell, 1, d("9.99"), d("1"), {}});
    book.take_report(report_json({"2", "PARTIALLY_FILLED", "5", "5", "5", "0.005", "USDT"}, Side::Sell));
    book.file({"3", Side::Buy, 2, d("0.39"), d("25"), {}});
    EXPECT_EQ(book.cycle_to_sell(1), d("4.99"));
    EXPECT_TRUE(book.cycle_bought(1));
    EXPECT_FALSE(book.cycle_bought(2));
    EXPECT_EQ(book.orders_not_over(), (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(book.last_placed(), "3");
    // The rates seen stand for the reports that never come.
    EXPECT_EQ(book.commission_rate(Side::Buy), d("0.001"));
    EXPECT_EQ(book.commission_rate(Side::Sell), d("0.001"));
}

// A placement whose answer never came (a time-out) may have placed the
// order: its reports, matched by token, side, quantity and price, file it,
// whether they come before or after the unanswered call returns.
TEST(run_order_book_test, an_unanswered_placement_is_filed_by_its_reports) {
    for (const bool report_first : {false, true}) {
        SCOPED_TRACE(report_first ? "the report came first" : "the report came after");
        CycleLedger ledger;
        RunOrderBook book(ledger, "ALPHA");
        book.file({"1", Side::Buy, 1, d("10"), d("1"), {}});
        Json report = report_json({"5", "FILLED", "7.04", "7.04", "7.04", "0.00704", "ALPHA"}, Side::Buy);
        report["s"] = "ALPHAUSDT";
        report["q"] = "7.04";
        report["p"] = "1.00";
        Json other = report;  // another token's order of the same shape
        other["i"] = 6;
        other["s"] = "BETAUSDT";
        book.take_report(other);
        if (report_first) book.take_report(report);
        book.expect_unanswered({"", Side::Buy, 1, d("7.04"), d("1"), {}}, "ALPHAUSDT");
        if (!report_first) book.take_report(report);
        const RunOrderBook::Order* found = book.find("5");
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->booked.quantity, d("7.04"));
        EXPECT_TRUE(found->over());
        EXPECT_EQ(book.find("6"), nullptr);
        EXPECT_EQ(book.cycle_to_sell(1), d("7.03296"));
        // The legs go on tracking the order they placed.
        EXPECT_EQ(book.last_placed(), "1");
    }
}

// A placement went unanswered without reaching the exchange; the next one of
// the same shape was placed, and its report came before its answer: the
// answer takes the order back (the leg tracks it, in its own cycle), and the
// unanswered placement is still looked for, in the reports or in the
// exchange's list of open orders.
TEST(run_order_book_test, an_answered_placement_takes_back_the_order_its_report_gave_away) {
    CycleLedger ledger;
    RunOrderBook book(ledger, "ALPHA");
    book.file({"1", Side::Buy, 1, d("10"), d("1"), {}});
    book.take_report(report_json({"1", "FILLED", "10", "10", "10", "0.01", "ALPHA"}, Side::Buy));
    book.expect_unanswered({"", Side::Sell, 1, d("9.99"), d("1.01"), {}}, "ALPHAUSDT");
    Json placed = report_json({"2", "NEW", "0", "0", "0"}, Side::Sell);
    placed["s"] = "ALPHAUSDT";
    placed["q"] = "9.99";
    placed["p"] = "1.01";
    book.take_report(placed);
    ASSERT_TRUE(book.find("2")->found_unanswered);
    EXPECT_EQ(book.last_placed(), "1");
    EXPECT_FALSE(book.has_unanswered(1));

    book.file({"2", Side::Sell, 2, d("9.99"), d("1.01"), {}});
    EXPECT_FALSE(book.find("2")->found_unanswered);
    EXPECT_EQ(book.last_placed(), "2");
    EXPECT_EQ(book.find("2")->placement.cycle, 2);
    EXPECT_EQ(book.cycle_orders_standing(2), (std::vector<std::string>{"2"}));
    EXPECT_TRUE(book.cycle_orders_standing(1).empty());
    EXPECT_TRUE(book.has_unanswered(1));

    // The exchange lists an order of that shape: it is the unanswered one.
    // Orders of another shape, or already filed, are not taken.
    const Json listed[] = {
        {{"orderId", 2}, {"side", "SELL"}, {"origQty", "9.99"}, {"price", "1.01"}},
        {{"orderId", 3}, {"side", "SELL"}, {"origQty", "9.99"}, {"price", "1.02"}},
        {{"orderId", 4}, {"side", "BUY"}, {"origQty", "9.99"}, {"price", "1.01"}},
        {{"orderId", 5}, {"side", "SELL"}, {"origQty", "9.99"}, {"price", "1.01"}},
    };
    for (const Json& order : listed) book.claim_listed(order);
    EXPECT_EQ(book.find("3"), nullptr);
    EXPECT_EQ(book.find("4"), nullptr);
    ASSERT_NE(book.find("5"), nullptr);
    EXPECT_TRUE(book.find("5")->found_unanswered);
    EXPECT_EQ(book.cycle_orders_standing(1), (std::vector<std::string>{"5"}));
    EXPECT_FALSE(book.has_unanswered(1));
    EXPECT_EQ(book.last_placed(), "2");
    // Nothing sold yet: the cycle still holds what it bought.
    EXPECT_EQ(book.cycle_to_sell(1), d("9.99"));
}

TEST(run_order_book_test, reports_of_orders_never_filed_leave_after_a_while) {
    CycleLedger ledger;
    RunOrderBook book(ledger, "ALPHA");
    book.set_unclaimed_lifetime(std::chrono::seconds(60));
    const auto start = RunOrderBook::Clock::now();
    book.take_report(report_json({"7", "NEW", "0", "0", "0"}, Side::Sell), start);
    book.take_report(report_json({"8", "NEW", "0", "0", "0"}, Side::Sell), start + std::chrono::seconds(30));
    EXPECT_EQ(book.unclaimed_orders(), 2u);
    book.take_report(report_json({"9", "NEW", "0", "0", "0"}, Side::Sell), start + std::chrono::seconds(75));
    EXPECT_EQ(book.unclaimed_orders(), 2u);  // 7 left, 9 came
    EXPECT_EQ(ledger.own_result(), Decimal(0));
}

}  // namespace
