// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/run_order_book.hpp"

#include "core/engine/engine_constants.hpp"
#include "core/engine/report_fields.hpp"

#include <algorithm>

namespace zemrak {

namespace {

// Reports of one unknown order kept at most: a peer that floods the stream
// with one id cannot grow the book.
constexpr std::size_t kUnclaimedPerOrder = 64;

// No exchange keeps a tenth of a trade: a rate seen above that is a tiny
// fill's rounded commission, not the exchange's rate.
const Decimal kHighestRate = Decimal::parse("0.1");

// Statuses that set final_report in apply; with any other text, such as a partial fill or an empty
// status, the order stays open and may still grow.
bool is_final_status(const std::string& status) {
    return status == "FILLED" || status == "CANCELED" || status == "EXPIRED" || status == "REJECTED";
}

Decimal eight_places(const Decimal& value) { return value.quantize(kEightPlaces, Decimal::Rounding::HalfEven); }

// What has to be added to `before` to reach `now`. Parts may be negative: an estimated commission
// of 0.002 that a report corrects to 0.0015 gives -0.0005.
LedgerFill difference(const LedgerFill& now, const LedgerFill& before) {
    return {now.side,
            now.quantity - before.quantity,
            now.quote - before.quote,
            now.base_commission - before.base_commission,
            now.usdt_commission - before.usdt_commission,
            now.estimated};
}

// Looks at the amounts only. A change in the estimated mark alone counts as nothing, so rebook
// copies that mark over itself.
bool changes_nothing(const LedgerFill& change) {
    return change.quantity.is_zero() && change.quote.is_zero() && change.base_commission.is_zero() &&
           change.usdt_commission.is_zero();
}

}  // namespace

// The ledger is held by reference and has to outlive the book.
RunOrderBook::RunOrderBook(CycleLedger& ledger, std::string base_asset)
    : ledger_(ledger), base_asset_(std::move(base_asset)) {}

std::optional<LedgerFill> RunOrderBook::file(const Placement& placement) {
    // try_emplace makes a second filing of the same id harmless: the order is listed once, and
    // nothing is booked again.
    auto [found, inserted] = orders_.try_emplace(placement.order_id);
    if (!inserted) {
        if (found->second.order.found_unanswered) adopt(found->second, placement);
        return std::nullopt;
    }
    Entry& entry = found->second;
    entry.order.placement = placement;
    entry.order.booked.side = placement.side;
    placement_order_.push_back(placement.order_id);
    // The pointer stays good because a std::map does not move its nodes and no method erases from
    // orders_. Another container for orders_, or erasing from it, would break by_cycle_.
    by_cycle_[placement.cycle].push_back(&entry.order);
    auto waiting = unclaimed_.find(placement.order_id);
    if (waiting == unclaimed_.end()) return std::nullopt;
    // All kept reports are applied before the one rebook below, so the caller gets a single
    // change. They carry the time the first was kept, which becomes final_at if one of them is
    // final.
    for (const Json& report : waiting->second.reports) apply(entry, report, waiting->second.first);
    unclaimed_.erase(waiting);
    return rebook(entry);
}

// A report of an answered placement reached the book first and was taken
// for an unanswered one of the same shape: the order is the answered one
// (the leg tracks it, in its cycle), and the unanswered placement may still
// stand as an order of its own.
void RunOrderBook::adopt(Entry& entry, const Placement& answered) {
    Placement unanswered = entry.order.placement;
    // cycle_to_sell and the other cycle questions go through by_cycle_, so the order has to move
    // there along with its placement. Its booked figures stay as they are, and the ledger is not
    // touched.
    if (unanswered.cycle != answered.cycle) {
        std::erase(by_cycle_[unanswered.cycle], &entry.order);
        by_cycle_[answered.cycle].push_back(&entry.order);
    }
    entry.order.placement = answered;
    entry.order.found_unanswered = false;
    // The id belongs to the answered order. The placement waits again without one until file_found
    // gives it the id of its own order.
    unanswered.order_id.clear();
    unanswered_.push_back(std::move(unanswered));
}

// Needs symbol_, which expect_unanswered sets before any placement can wait. Quantity and price
// must be equal exactly; a field missing from the report counts as 0 or as empty text.
bool RunOrderBook::matches_unanswered(const Placement& placement, const Json& report) const {
    const bool buy = placement.side == LedgerFill::Side::Buy;
    return report_text(report, "s") == symbol_ && report_text(report, "S") == (buy ? "BUY" : "SELL") &&
           report_decimal(report, "q") == placement.quantity && report_decimal(report, "p") == placement.price;
}

// The flag is set after file, which starts a new entry with it off. It makes last_placed pass the
// order over, and lets a later file of the same id hand it to the answered placement through
// adopt.
std::optional<LedgerFill> RunOrderBook::file_found(Placement placement, const std::string& order_id) {
    placement.order_id = order_id;
    auto change = file(placement);
    orders_.at(order_id).order.found_unanswered = true;
    return change;
}

std::optional<LedgerFill> RunOrderBook::expect_unanswered(Placement placement, const std::string& symbol) {
    symbol_ = symbol;
    // Only the first kept report of each order is compared. If several orders match, the one whose
    // id sorts first as text is taken.
    for (const auto& [order_id, waiting] : unclaimed_) {
        if (!waiting.reports.empty() && matches_unanswered(placement, waiting.reports.front())) {
            // A copy: filing the order erases its entry here.
            const std::string found = order_id;
            return file_found(placement, found);
        }
    }
    // Waits without a time limit: only a matching report or a matching listed order removes it.
    unanswered_.push_back(std::move(placement));
    return std::nullopt;
}

// Tries three places in turn: an order already filed, a placement still unanswered, then the kept
// reports. Only the first two reach the ledger now.
std::optional<LedgerFill> RunOrderBook::take_report(const Json& report, Clock::time_point now) {
    const std::string order_id = report.is_object() ? json_id_text(report.value("i", Json(nullptr))) : "";
    if (order_id.empty()) return std::nullopt;
    auto found = orders_.find(order_id);
    if (found != orders_.end()) {
        apply(found->second, report, now);
        return rebook(found->second);
    }
    // The earliest entry of the list that matches wins and is then removed, so two placements of
    // the same shape are matched to two different orders.
    auto placed = std::find_if(unanswered_.begin(), unanswered_.end(),
                               [&](const Placement& placement) { return matches_unanswered(placement, report); });
    if (placed != unanswered_.end()) {
        // Copied first, because the erase ends the element that `placed` points to.
        Placement placement = *placed;
        unanswered_.erase(placed);
        file_found(placement, order_id);
        Entry& entry = orders_.at(order_id);
        apply(entry, report, now);
        return rebook(entry);
    }
    // Age counts from an order's first kept report, so newer ones do not extend it. Old entries go
    // only when another unknown report arrives, and until then unclaimed_orders still counts them.
    std::erase_if(unclaimed_, [&](const auto& item) { return now - item.second.first > unclaimed_lifetime_; });
    Unclaimed& waiting = unclaimed_[order_id];
    if (waiting.reports.empty()) waiting.first = now;
    if (waiting.reports.size() < kUnclaimedPerOrder) waiting.reports.push_back(report);
    return std::nullopt;
}

// Updates the order's figures only; the caller has to call rebook afterwards to bring the ledger
// into line.
void RunOrderBook::apply(Entry& entry, const Json& report, Clock::time_point now) {
    Order& order = entry.order;
    const Decimal executed = report_decimal(report, "z");
    const Decimal last = report_decimal(report, "l");
    if (last > Decimal(0) && executed > Decimal(0)) {
        // Fills of 3 and then 2 are stored under 3 and 5. A repeat of the second finds key 5 taken
        // and adds nothing, and the order of arrival does not matter.
        entry.executions.try_emplace(executed, Execution{last, report_decimal(report, "n"), report_text(report, "N")});
    }
    // Cumulative figures only grow: an older report lowers nothing.
    order.executed = std::max(order.executed, executed);
    order.quote = std::max(order.quote, report_decimal(report, "Z"));
    // The first final report fixes final_at; later ones do not move it, and nothing reopens the
    // order.
    if (!order.final_report && is_final_status(report_text(report, "X"))) {
        order.final_report = true;
        order.final_at = now;
    }
}

// Works out the whole order afresh from what is known, not just the latest step; rebook turns that
// into a change.
LedgerFill RunOrderBook::totals(const Entry& entry) const {
    const Order& order = entry.order;
    const Placement& placed = order.placement;
    LedgerFill fill{placed.side, order.executed, order.quote, Decimal(0), Decimal(0), false};
    // A balance read stands in for a final report that never came.
    if (!order.final_report && order.balance_executed && *order.balance_executed > order.executed) {
        // With 3 reported, 5 told by the balance and a price of 2, extra is 2 and the quote grows
        // by 4. The order's own price is used since no report gave the real one.
        const Decimal extra = *order.balance_executed - order.executed;
        fill.quantity += extra;
        fill.quote += eight_places(extra * placed.price);
        fill.estimated = true;
    }
    // Commissions of the executions seen; the rest estimated at the order's
    // own rate (the run's, or the usual one, when it showed none).
    Decimal seen_quantity;
    Decimal seen_base_quantity;
    Decimal seen_usdt_quantity;
    std::string asset;
    for (const auto& [cumulative, execution] : entry.executions) {
        // Counted whatever the commission's asset, so an execution charged in a third asset is not
        // taken for a missing one.
        seen_quantity += execution.last_quantity;
        if (execution.commission_asset == base_asset_) {
            fill.base_commission += execution.commission;
            seen_base_quantity += execution.last_quantity;
            asset = base_asset_;
        } else if (execution.commission_asset == "USDT") {
            fill.usdt_commission += execution.commission;
            seen_usdt_quantity += execution.last_quantity;
            asset = "USDT";
        }
    }
    // Quantity with no execution of its own, from a lost report or a balance read. If only the
    // report with a last fill of 2 and a total of 5 came, 3 are missing.
    const Decimal missing = fill.quantity - seen_quantity;
    if (missing <= Decimal(0)) return fill;
    fill.estimated = true;
    if (asset.empty()) {
        asset = placed.side == LedgerFill::Side::Buy && !buy_commission_in_usdt_ ? base_asset_ : "USDT";
    }
    Decimal rate = commission_rate(placed.side);
    std::optional<Decimal> own_rate;
    // A token commission is a share of the quantity, a USDT one a share of quantity times price,
    // so each rate is worked out on its own base. A commission of 0.003 on 3 tokens gives 0.001.
    if (asset == base_asset_ && seen_base_quantity > Decimal(0)) own_rate = fill.base_commission / seen_base_quantity;
    if (asset != base_asset_ && seen_usdt_quantity > Decimal(0) && !placed.price.is_zero()) {
        own_rate = fill.usdt_commission / (seen_usdt_quantity * placed.price);
    }
    // Replaces the run's rate only when plausible; otherwise the rate from commission_rate stays.
    if (own_rate && !own_rate->is_negative() && *own_rate < kHighestRate) rate = *own_rate;
    if (asset == base_asset_) {
        fill.base_commission += eight_places(missing * rate);
    } else {
        fill.usdt_commission += eight_places(missing * placed.price * rate);
    }
    return fill;
}

// Uses all executions of this one order, so the order rebooked last with a commission sets the
// rate for its side. A sell charged in the token teaches nothing.
void RunOrderBook::learn_rates(const Entry& entry) {
    Decimal base_quantity, base_commission, usdt_quote, usdt_commission;
    for (const auto& [cumulative, execution] : entry.executions) {
        if (execution.commission_asset == base_asset_) {
            base_quantity += execution.last_quantity;
            base_commission += execution.commission;
        } else if (execution.commission_asset == "USDT") {
            usdt_quote += execution.last_quantity * entry.order.placement.price;
            usdt_commission += execution.commission;
        }
    }
    const bool buy = entry.order.placement.side == LedgerFill::Side::Buy;
    if (buy && base_commission > Decimal(0)) {
        // The divisor is above zero, since apply stores only executions with a positive quantity.
        // The rate is kept as found; commission_rate screens it when it is read.
        buy_rate_ = base_commission / base_quantity;
        buy_commission_in_usdt_ = false;
    } else if (usdt_commission > Decimal(0)) {
        (buy ? buy_rate_ : sell_rate_) = usdt_commission / usdt_quote;
        if (buy) buy_commission_in_usdt_ = true;
    }
}

// The one place that writes to the ledger. Rates are learned first so that the totals can use
// them. With 3 booked and totals now at 5, the ledger gets 2; the same report again gives no
// change.
std::optional<LedgerFill> RunOrderBook::rebook(Entry& entry) {
    learn_rates(entry);
    const LedgerFill now = totals(entry);
    const LedgerFill change = difference(now, entry.order.booked);
    if (changes_nothing(change)) {
        entry.order.booked.estimated = now.estimated;
        return std::nullopt;
    }
    ledger_.add(change);
    // Has to match what the ledger was given, as the next difference is taken from it. Skipping
    // this would book the same change twice.
    entry.order.booked = now;
    return change;
}

// Does not end the order by itself: over() also wants a final report or a balance read. An unknown
// id is ignored.
void RunOrderBook::note_cancel_answered(const std::string& order_id) {
    auto found = orders_.find(order_id);
    if (found != orders_.end()) found->second.order.cancel_answered = true;
}

std::vector<RunOrderBook::Estimate> RunOrderBook::estimate_from_balance(Decimal unexplained, const Decimal& tolerance,
                                                                        bool include_live_orders) {
    std::vector<Estimate> estimates;
    // Zero does not end the work: the loop still runs, so that cancelled orders with nothing to
    // explain are settled too.
    if ((unexplained.is_negative() ? -unexplained : unexplained) < tolerance) unexplained = Decimal(0);
    for (const std::string& order_id : placement_order_) {
        Entry& entry = orders_.at(order_id);
        Order& order = entry.order;
        if (order.over() || (!order.cancel_answered && !include_live_orders)) continue;
        const bool buy = order.placement.side == LedgerFill::Side::Buy;
        // Starts from an earlier estimate if there was one, so a second balance read adds to it.
        // `room` keeps the total within the quantity placed.
        const Decimal known = std::max(order.executed, order.balance_executed.value_or(Decimal(0)));
        const Decimal room = std::max(Decimal(0), order.placement.quantity - known);
        Decimal taken;
        if (buy && unexplained > Decimal(0)) {
            // A buy adds its quantity less the commission taken in the token.
            const Decimal rate = buy_commission_in_usdt_ ? Decimal(0) : commission_rate(LedgerFill::Side::Buy);
            // At a rate of 0.001, a gain of 0.999 means 1 was bought. Rounding down keeps the net
            // quantity from exceeding the gain being explained.
            taken = std::min(room, (unexplained / (Decimal(1) - rate)).quantize(kEightPlaces, Decimal::Rounding::Down));
            unexplained -= taken * (Decimal(1) - rate);
        } else if (!buy && unexplained < Decimal(0)) {
            // With -3 unexplained and room for 2, this sell takes 2 and leaves -1 for the next
            // one.
            taken = std::min(room, -unexplained);
            unexplained += taken;
        }
        // Set even when nothing was taken: having a value here is what lets over() become true for
        // a cancelled order.
        order.balance_executed = known + taken;
        // Settled with none of the token's orders open: it has ended too.
        order.cancel_answered = true;
        const auto change = rebook(entry);
        if (taken > Decimal(0) && change) estimates.push_back({order_id, order.booked});
    }
    return estimates;
}

std::optional<LedgerFill> RunOrderBook::claim_listed(const Json& listed) {
    const std::string order_id = json_id_text(listed.value("orderId", Json(nullptr)));
    // An order already filed is passed over, so the same listing may be given again.
    if (order_id.empty() || orders_.contains(order_id)) return std::nullopt;
    const std::string side = report_text(listed, "side");
    auto placed = std::find_if(unanswered_.begin(), unanswered_.end(), [&](const Placement& placement) {
        // The symbol is not compared here, unlike in matches_unanswered, so the listing has to be
        // of this token's orders.
        return side == (placement.side == LedgerFill::Side::Buy ? "BUY" : "SELL") &&
               report_decimal(listed, "origQty") == placement.quantity &&
               report_decimal(listed, "price") == placement.price;
    });
    if (placed == unanswered_.end()) return std::nullopt;
    Placement placement = *placed;
    unanswered_.erase(placed);
    return file_found(placement, order_id);
}

bool RunOrderBook::has_unanswered(long long cycle) const {
    return std::any_of(unanswered_.begin(), unanswered_.end(),
                       [cycle](const Placement& placement) { return placement.cycle == cycle; });
}

std::vector<std::string> RunOrderBook::cycle_orders_standing(long long cycle) const {
    std::vector<std::string> ids;
    for (const Order* order : orders_of(cycle)) {
        // An order whose cancel was answered but whose executed quantity is still unknown is left
        // out here, yet orders_not_over includes it.
        if (!order->over() && !order->cancel_answered) ids.push_back(order->placement.order_id);
    }
    return ids;
}

const RunOrderBook::Order* RunOrderBook::find(const std::string& order_id) const {
    auto found = orders_.find(order_id);
    return found == orders_.end() ? nullptr : &found->second.order;
}

// False for an unknown id as well as for an open order; use find to tell them apart.
bool RunOrderBook::is_over(const std::string& order_id) const {
    const Order* order = find(order_id);
    return order != nullptr && order->over();
}

std::vector<std::string> RunOrderBook::orders_not_over() const {
    std::vector<std::string> ids;
    for (const std::string& order_id : placement_order_) {
        if (!orders_.at(order_id).order.over()) ids.push_back(order_id);
    }
    return ids;
}

std::optional<std::string> RunOrderBook::last_placed() const {
    for (auto order_id = placement_order_.rbegin(); order_id != placement_order_.rend(); ++order_id) {
        // An order that adopt handed to an answered placement has its flag cleared and counts
        // again, at the position where it was first filed.
        if (!orders_.at(*order_id).order.found_unanswered) return *order_id;
    }
    return std::nullopt;
}

const std::vector<const RunOrderBook::Order*>& RunOrderBook::orders_of(long long cycle) const {
    // Gives a cycle without orders something lasting to refer to, without adding an entry to
    // by_cycle_.
    static const std::vector<const Order*> none;
    auto found = by_cycle_.find(cycle);
    return found == by_cycle_.end() ? none : found->second;
}

// Buying 5 with a commission of 0.005 and selling 3 leaves 1.995. It reads the booked figures,
// estimates included, so it agrees with what the ledger was given.
Decimal RunOrderBook::cycle_to_sell(long long cycle) const {
    Decimal held;
    for (const Order* order : orders_of(cycle)) {
        const LedgerFill& booked = order->booked;
        if (booked.side == LedgerFill::Side::Buy) {
            held += booked.quantity - booked.base_commission;
        } else {
            held -= booked.quantity;
        }
    }
    return held;
}

bool RunOrderBook::cycle_executed(long long cycle, LedgerFill::Side side) const {
    const auto& orders = orders_of(cycle);
    return std::any_of(orders.begin(), orders.end(), [side](const Order* order) {
        // An order that was placed but has nothing booked does not count; a quantity estimated
        // from a balance does.
        return order->placement.side == side && order->booked.quantity > Decimal(0);
    });
}

bool RunOrderBook::cycle_bought(long long cycle) const { return cycle_executed(cycle, LedgerFill::Side::Buy); }

bool RunOrderBook::cycle_sold_any(long long cycle) const { return cycle_executed(cycle, LedgerFill::Side::Sell); }

Decimal RunOrderBook::commission_rate(LedgerFill::Side side) const {
    const auto& seen = side == LedgerFill::Side::Buy ? buy_rate_ : sell_rate_;
    // Also covers a rate learned from a tiny fill: 0.01 kept of 0.05 would be 0.2, so the usual
    // rate is used until a plausible one is learned.
    if (!seen || seen->is_negative() || *seen >= kHighestRate) return kDefaultCommissionRate;
    return *seen;
}

}  // namespace zemrak
