// SPDX-License-Identifier: GPL-3.0-or-later
#include "market.hpp"

#include <chrono>

namespace zsim {

namespace {

// Keeps one simulated account: place() checks an order and moves its funds from free to locked,
// execute() turns locked funds into the other asset, and cancel() or the last fill calls finish()
// to return what is left. Whatever is added to or taken from an order's locked amount is matched
// in the account's locked balance, and a change to one must keep the other in step. Balances and
// status change before report() hands the event to the sink, so the sink sees the new state.
const Decimal kCommissionStep = Decimal::parse("0.00000001");

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Rounds down to eight places: 0.00001234 at a rate of 0.001 is 0.00000001234 and becomes
// 0.00000001. An amount too small for one step costs nothing.
Decimal commission_of(const Decimal& amount, const Decimal& rate) {
    return (amount * rate).quantize(kCommissionStep, Decimal::Rounding::Down);
}

}  // namespace

Market::Market(Settings settings, Decimal usdt, ReportSink sink)
    : settings_(std::move(settings)), usdt_free_(std::move(usdt)), sink_(std::move(sink)) {}

std::string Market::insufficient_message() const {
    return settings_.chinese_balance_message ? "余额不足" : "Order failed: insufficient balance";
}

Market::Placement Market::place(const std::string& base_asset, const std::string& side, const Decimal& quantity,
                                const Decimal& price) {
    if (quantity <= Decimal(0) || price <= Decimal(0)) return {std::nullopt, "Invalid quantity or price"};
    // An asset without an entry in the rules skips both checks.
    if (auto rules = settings_.rules.find(base_asset); rules != settings_.rules.end()) {
        const TokenRules& rule = rules->second;
        // With a step of 0.01, 1.234 rounds down to 1.23, differs and is refused; 1.23 stays equal
        // and passes.
        if (rule.quantity_step && quantity.quantize(*rule.quantity_step, Decimal::Rounding::Down) != quantity) {
            return {std::nullopt, "Invalid quantity: not a multiple of " + rule.quantity_step->to_string()};
        }
        // A value equal to the minimum passes.
        if (rule.min_order_usdt && quantity * price < *rule.min_order_usdt) {
            return {std::nullopt, "Order value below the minimum of " + rule.min_order_usdt->to_string() + " USDT"};
        }
    }
    SimOrder order;
    order.base_asset = base_asset;
    order.side = side;
    order.price = price;
    order.quantity = quantity;
    if (side == "BUY") {
        Decimal cost = quantity * price;
        // A USDT commission is locked on top of the price: 10 at 2 with a rate of 0.001 locks
        // 20.02. A commission in the base asset locks nothing here, as execute() takes it from the
        // tokens bought.
        if (settings_.commission_asset == CommissionAsset::Usdt) cost += commission_of(cost, settings_.commission_rate);
        if (cost > usdt_free_) return {std::nullopt, insufficient_message()};
        usdt_free_ -= cost;
        usdt_locked_ += cost;
        order.locked = cost;
        order.commission_asset = settings_.commission_asset == CommissionAsset::Base ? base_asset : "USDT";
    } else if (side == "SELL") {
        // Creates an empty entry for an asset not seen before, which snapshot() then lists even if
        // the sell is refused.
        TokenBalance& balance = tokens_[base_asset];
        if (quantity > balance.free) return {std::nullopt, insufficient_message()};
        balance.free -= quantity;
        balance.locked += quantity;
        order.locked = quantity;
        // A sell's commission comes out of its proceeds, so only the tokens are locked.
        order.commission_asset = "USDT";
    } else {
        return {std::nullopt, "Invalid side"};
    }
    // Taken after all checks, so a refused order uses up no id.
    order.id = next_order_id_++;
    // Map nodes stay in place when others are inserted, which keeps the pointers from find() and
    // open_orders() valid as new orders arrive.
    auto& stored = orders_.emplace(order.id, order).first->second;
    report(stored, "NEW", Decimal(0), Decimal(0));
    return {stored.id, ""};
}

bool Market::cancel(std::uint64_t order_id) {
    SimOrder* order = find(order_id);
    if (order == nullptr || !order->is_open()) return false;
    // Must come before the report, which reads the status from the order.
    finish(*order, "CANCELED");
    report(*order, "CANCELED", Decimal(0), Decimal(0));
    return true;
}

void Market::execute(std::uint64_t order_id, Decimal quantity) {
    SimOrder* found = find(order_id);
    if (found == nullptr || !found->is_open()) return;
    SimOrder& order = *found;
    Decimal left = order.quantity - order.filled;
    // With 7 of 10 filled, a request for 5 fills 3. This keeps filled from passing quantity, which
    // the test for equality below relies on.
    if (quantity > left) quantity = left;
    if (quantity <= Decimal(0)) return;
    Decimal quote = quantity * order.price;
    Decimal commission;
    if (order.side == "BUY") {
        usdt_locked_ -= quote;
        order.locked -= quote;
        TokenBalance& balance = tokens_[order.base_asset];
        // The commission reduces the tokens received: buying 10 at a rate of 0.001 adds 9.99.
        if (settings_.commission_asset == CommissionAsset::Base) {
            commission = commission_of(quantity, settings_.commission_rate);
            balance.free += quantity - commission;
        } else {
            // Rounded per fill, so the parts can add up to less than was locked. For 2 at 0.000015
            // and a rate of 0.001, 0.00000003 is locked, but two fills of 1 take 0.00000001 each;
            // finish() returns the last 0.00000001.
            commission = commission_of(quote, settings_.commission_rate);
            usdt_locked_ -= commission;
            order.locked -= commission;
            balance.free += quantity;
            cash_flow_[order.base_asset].usdt_commission += commission;
        }
        // The price paid without commission, summed over all assets; cash_flow_ keeps the same
        // figure per asset.
        bought_usdt_ += quote;
        cash_flow_[order.base_asset].bought += quote;
    } else {
        TokenBalance& balance = tokens_[order.base_asset];
        balance.locked -= quantity;
        order.locked -= quantity;
        commission = commission_of(quote, settings_.commission_rate);
        // Proceeds are free at once: 10 sold at 2 with a rate of 0.001 adds 19.98.
        usdt_free_ += quote - commission;
        cash_flow_[order.base_asset].sold += quote;
        cash_flow_[order.base_asset].usdt_commission += commission;
    }
    order.filled += quantity;
    order.filled_quote += quote;
    order.commission += commission;
    fills_.push_back(Json{{"orderId", order.id},
                          {"baseAsset", order.base_asset},
                          {"side", order.side},
                          {"price", order.price.to_string()},
                          {"quantity", quantity.to_string()},
                          {"quote", quote.to_string()},
                          {"commission", commission.to_string()},
                          {"commissionAsset", order.commission_asset},
                          {"time", now_ms()}});
    if (order.filled == order.quantity) {
        finish(order, "FILLED");
    } else {
        order.status = "PARTIALLY_FILLED";
    }
    // Passes this fill's quantity and commission; the totals are read from the order.
    report(order, "TRADE", quantity, commission);
}

// Cancelling a buy of 10 at 2 after 4 filled returns 12 USDT when the commission is in the base
// asset.
void Market::finish(SimOrder& order, const std::string& status) {
    order.status = status;
    // What the order still holds goes back where it came from.
    if (order.side == "BUY") {
        usdt_locked_ -= order.locked;
        usdt_free_ += order.locked;
    } else {
        TokenBalance& balance = tokens_[order.base_asset];
        balance.locked -= order.locked;
        balance.free += order.locked;
    }
    // Cleared so that the order no longer claims funds already returned.
    order.locked = Decimal(0);
}

bool Market::crosses(const SimOrder& order, const Decimal& market_price) {
    return order.side == "BUY" ? order.price >= market_price : order.price <= market_price;
}

SimOrder* Market::find(std::uint64_t order_id) {
    auto it = orders_.find(order_id);
    return it == orders_.end() ? nullptr : &it->second;
}

// An empty base_asset selects open orders of all assets. The pointers lead to the stored orders,
// in ascending id.
std::vector<SimOrder*> Market::open_orders(const std::string& base_asset) {
    std::vector<SimOrder*> result;
    for (auto& [id, order] : orders_) {
        if (order.is_open() && (base_asset.empty() || order.base_asset == base_asset)) result.push_back(&order);
    }
    return result;
}

void Market::report(const SimOrder& order, const std::string& execution_type, const Decimal& last_quantity,
                    const Decimal& last_commission) {
    // Read once, so both time fields of the event agree.
    auto time = now_ms();
    Json event = {{"e", "executionReport"},
                  {"E", time},
                  {"s", order.base_asset + "USDT"},
                  {"c", "web_" + std::to_string(order.id)},
                  {"S", order.side},
                  {"o", "LIMIT"},
                  {"f", "GTC"},
                  {"q", order.quantity.to_string()},
                  {"p", order.price.to_string()},
                  {"x", execution_type},
                  {"X", order.status},
                  {"i", order.id},
                  {"l", last_quantity.to_string()},
                  {"z", order.filled.to_string()},
                  {"L", order.price.to_string()},
                  {"n", last_commission.to_string()},
                  {"N", execution_type == "TRADE" ? Json(order.commission_asset) : Json(nullptr)},
                  {"T", time},
                  {"Z", order.filled_quote.to_string()}};
    // The sink runs inside place(), cancel() or execute(), so a NEW report arrives before place()
    // has returned the id.
    if (sink_) sink_(event);
}

Json Market::snapshot() const {
    Json tokens = Json::object();
    for (const auto& [asset, balance] : tokens_) {
        tokens[asset] = {{"amount", (balance.free + balance.locked).to_string()},
                         {"free", balance.free.to_string()},
                         {"locked", balance.locked.to_string()}};
    }
    Json orders = Json::array();
    Json open = Json::array();
    for (const auto& [id, order] : orders_) {
        Json entry = {{"orderId", order.id},
                      {"baseAsset", order.base_asset},
                      {"side", order.side},
                      {"price", order.price.to_string()},
                      {"origQty", order.quantity.to_string()},
                      {"executedQty", order.filled.to_string()},
                      {"cummulativeQuoteQty", order.filled_quote.to_string()},
                      {"commission", order.commission.to_string()},
                      {"commissionAsset", order.commission_asset},
                      {"status", order.status}};
        // Copies the entry, so it must come before the move below.
        if (order.is_open()) open.push_back(entry);
        orders.push_back(std::move(entry));
    }
    Json cash_flow = Json::object();
    for (const auto& [asset, flow] : cash_flow_) {
        // The net is sold minus bought minus USDT commission: 30 - 20 - 0.05 = 9.95. Commissions
        // taken in tokens don't appear in it.
        cash_flow[asset] = {{"bought_usdt", flow.bought.to_string()},
                            {"sold_usdt", flow.sold.to_string()},
                            {"usdt_commission", flow.usdt_commission.to_string()},
                            {"net_usdt", (flow.sold - flow.bought - flow.usdt_commission).to_string()}};
    }
    return Json{{"usdt", {{"free", usdt_free_.to_string()}, {"locked", usdt_locked_.to_string()}}},
                {"cash_flow", cash_flow},
                {"tokens", tokens},
                {"open_orders", open},
                {"orders", orders},
                {"fills", fills_},
                {"bought_usdt", bought_usdt_.to_string()}};
}

}  // namespace zsim
