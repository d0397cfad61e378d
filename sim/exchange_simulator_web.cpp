// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's web endpoints: the seven trading calls, the token list and
// the IP echo, with session checks, faults and latency.
#include "exchange_simulator_internal.hpp"

#include "compression.hpp"

#include <algorithm>
#include <stdexcept>

namespace zsim {

namespace {

// Answers the web calls of the simulated exchange from the market, session and challenge state.
// Each trading call passes through handle, which tests for an outage, then the session, then the
// rate limit, then a drawn fault, and only then lets serve run the endpoint; latency and
// compression are put on whatever answer results. Placements may be held up by a risk challenge,
// which stays pending until verify accepts a code or it lapses, and the client must then place the
// order again.
constexpr const char* kApiPrefix = "/bapi";

// The endpoints by the short names that faults and latency use.
const std::map<std::string, std::string>& endpoint_names() {
    // Paths are matched exactly. A name added here also needs its own branch in serve, which sends
    // names it does not test for to verify.
    static const std::map<std::string, std::string> names = {
        {"/bapi/asset/v1/private/alpha-trade/order/place", "place"},
        {"/bapi/defi/v1/private/alpha-trade/order/cancel", "cancel"},
        {"/bapi/defi/v1/private/alpha-trade/get-listen-key", "listen_key"},
        {"/bapi/defi/v1/private/alpha-trade/order/get-open-order", "open_orders"},
        {"/bapi/defi/v1/private/wallet-direct/cloud-wallet/alpha", "balance"},
        {"/bapi/asset/v2/private/asset-service/wallet/balance", "wallet"},
        {"/bapi/accounts/v1/private/risk/challenge/verifySingleFactor", "verify"},
    };
    return names;
}

Json envelope(Json data) {
    return Json{{"code", "000000"},
                {"message", nullptr},
                {"messageDetail", nullptr},
                {"data", std::move(data)},
                {"success", true}};
}

Json refusal(const std::string& code, const std::string& message) {
    return Json{
        {"code", code}, {"message", message}, {"messageDetail", nullptr}, {"data", nullptr}, {"success", false}};
}

}  // namespace

ScriptedResponse ExchangeSimulator::Impl::handle(const RecordedRequest& request) {
    // The token list and the IP echo return before any other check, so they need no session and
    // are not touched by outages, faults or latency.
    if (request.path == "/tokens.json") return token_list();
    if (request.path == "/" && request.query_parameter("format") == std::optional<std::string>("json")) {
        return json_answer(Json{{"ip", request.peer_address}});
    }
    auto name_it = endpoint_names().find(request.path);
    if (request.path.rfind(kApiPrefix, 0) != 0 || name_it == endpoint_names().end()) {
        return json_answer(refusal("404", "Not Found"), 404);
    }
    const std::string& endpoint = name_it->second;
    log(SimLogLevel::Debug, request.method + " " + request.path);
    ScriptedResponse response;
    // The first matching case wins: during an outage even an expired session sees 503, and a
    // request without a valid session is neither rate limited nor given a fault. Only the last
    // branch changes market or challenge state.
    if (outage_active()) {
        response = json_answer(refusal("000002", "System busy, please try again later"), 503);
    } else if (!session_valid(request)) {
        ++session_refusals[endpoint];
        response = json_answer(refusal("100001005", "请重新登录"), 401);
    } else if (faults.rate_limit_share > 0 && uniform() < faults.rate_limit_share) {
        ++rate_limited;
        response = json_answer(refusal("-1003", "Too many requests"), 429);
        response.headers.emplace_back("Retry-After", std::to_string(faults.retry_after_s));
    } else if (auto fault = draw_fault(endpoint)) {
        response = std::move(*fault);
    } else {
        response = serve(endpoint, request);
    }
    // An endpoint's own entry replaces the "*" entry instead of adding to it: with "*" at 100 and
    // "place" at 300, a placement waits 300 ms. The delay applies to error answers too. An order
    // is already placed or cancelled by then; just its answer is late.
    auto latency = faults.latency_ms.find(endpoint);
    if (latency == faults.latency_ms.end()) latency = faults.latency_ms.find("*");
    if (latency != faults.latency_ms.end()) response.delay += std::chrono::milliseconds(latency->second);
    if (faults.compress) {
        // The coding is chosen from what the client says it accepts; without that header the
        // answer keeps its default coding.
        if (auto accepted = request.header("accept-encoding")) response.content_encoding = pick_coding(*accepted);
    }
    return response;
}

// Returns the faulty answer, or nothing when the endpoint is not selected or the draw falls
// outside the shares. A faulted request never reaches serve, so it has no effect on orders.
std::optional<ScriptedResponse> ExchangeSimulator::Impl::draw_fault(const std::string& endpoint) {
    if (!faults.endpoints.empty() && !faults.endpoints.contains(endpoint)) return std::nullopt;
    double total = faults.hang_share + faults.close_share + faults.server_error_share + faults.html_share;
    if (total <= 0) return std::nullopt;
    double draw = uniform();
    ScriptedResponse response;
    // One draw is walked through the shares in turn. With hang at 0.1 and close at 0.2, a draw of
    // 0.25 leaves 0.15 after the first and -0.05 after the second, so the connection closes; a
    // draw of 0.5 passes both. If the shares add up to more than 1, the later ones are cut short.
    if ((draw -= faults.hang_share) < 0) {
        // A hang is an answer held back for an hour and then dropped, long enough for a client to
        // run into its own timeout.
        response.delay = std::chrono::hours(1);
        response.close_without_answer = true;
    } else if ((draw -= faults.close_share) < 0) {
        response.close_without_answer = true;
    } else if ((draw -= faults.server_error_share) < 0) {
        response = json_answer(refusal("000002", "System busy, please try again later"), 503);
    } else if ((draw -= faults.html_share) < 0) {
        // Status 200 with an HTML body: a client that checks only the status would take it for a
        // good answer and then fail to parse it.
        response.status = 200;
        response.headers = {{"Content-Type", "text/html"}};
        response.body = "<html><body><h1>502 Bad Gateway</h1></body></html>";
    } else {
        return std::nullopt;
    }
    log(SimLogLevel::Info, "fault on " + endpoint);
    return response;
}

ScriptedResponse ExchangeSimulator::Impl::token_list() const {
    Json list = Json::array();
    for (const auto& token : tokens) {
        list.push_back(
            Json{{"name", token.name}, {"symbol", token.symbol}, {"base_asset", token.base_asset}, {"chain", "BSC"}});
    }
    return json_answer(list);
}

ScriptedResponse ExchangeSimulator::Impl::serve(const std::string& endpoint, const RecordedRequest& request) {
    if (endpoint == "place") return place(request);
    if (endpoint == "cancel") return cancel(request);
    if (endpoint == "listen_key") {
        // The first request creates the key; later ones get the current key again, without a
        // rotation.
        if (listen_keys.empty()) rotate_listen_key();
        return json_answer(envelope(listen_keys.back()));
    }
    if (endpoint == "open_orders") return json_answer(envelope(open_orders()));
    if (endpoint == "balance") return json_answer(envelope(token_balances()));
    if (endpoint == "wallet") return json_answer(envelope(wallet()));
    return verify(request);
}

ScriptedResponse ExchangeSimulator::Impl::place(const RecordedRequest& request) {
    auto body = zemrak::parse_json(request.body);
    if (!body || !body->is_object()) return json_answer(refusal("000001", "Illegal parameter"), 400);
    std::string base = body->value("baseAsset", "");
    std::string side = body->value("side", "");
    std::optional<Decimal> quantity;
    std::optional<Decimal> price;
    try {
        quantity = zemrak::json_to_decimal(body->at("quantity"));
        price = zemrak::json_to_decimal(body->at("price"));
    } catch (const std::exception&) {
        return json_answer(refusal("000001", "Illegal parameter"), 400);
    }
    bool known = std::any_of(tokens.begin(), tokens.end(), [&](const TokenSpec& t) { return t.base_asset == base; });
    if (!known || body->value("quoteAsset", "") != "USDT") return json_answer(refusal("000001", "Unknown token"));
    const Json& payments = body->value("paymentDetails", Json::array());
    std::string wallet_type = payments.is_array() && !payments.empty() && payments[0].is_object()
                                  ? payments[0].value("paymentWalletType", "")
                                  : "";
    if (wallet_type != (side == "BUY" ? "CARD" : "ALPHA")) {
        return json_answer(refusal("000001", "Invalid payment wallet"));
    }

    if (pending_challenge && std::chrono::steady_clock::now() - challenge_issued_at >
                                 std::chrono::milliseconds(options.challenge_lifetime_ms)) {
        pending_challenge.reset();  // unanswered challenges lapse, as they do on the exchange
        log(SimLogLevel::Info, "risk challenge lapsed");
    }
    if (pending_challenge) return challenge_answer();
    ++placements;
    if (challenge_next || (challenge_every > 0 && placements % static_cast<std::uint64_t>(challenge_every) == 0)) {
        challenge_next = false;
        ++challenges_issued;
        pending_challenge = "risk" + random_hex(8);
        challenge_issued_at = std::chrono::steady_clock::now();
        log(SimLogLevel::Info, "risk challenge issued");
        return challenge_answer();
    }
    auto placed = market->place(base, side, *quantity, *price);
    if (!placed.order_id) {
        log(SimLogLevel::Info, side + " refused: " + placed.error);
        return json_answer(refusal("345124", placed.error));
    }
    log(SimLogLevel::Info, side + " " + quantity->to_string() + " " + base + " @ " + price->to_string() + " -> " +
                               std::to_string(*placed.order_id));
    if (SimOrder* order = market->find(*placed.order_id); Market::crosses(*order, prices[base])) plan_fill(*order);
    if (armed_outage && armed_outage->after == side) begin_outage(*armed_outage);
    return json_answer(envelope(*placed.order_id));
}

// Requires pending_challenge to be set. The number travels only in the header, and the client has
// to send it back to verify as "bizNo".
ScriptedResponse ExchangeSimulator::Impl::challenge_answer() const {
    auto response = json_answer(refusal("100002001", "该操作需要安全认证，请完成身份验证"));
    response.headers.emplace_back("risk_challenge_biz_no", *pending_challenge);
    return response;
}

ScriptedResponse ExchangeSimulator::Impl::cancel(const RecordedRequest& request) {
    auto body = zemrak::parse_json(request.body);
    std::string id_text = body && body->is_object() ? zemrak::json_id_text(body->value("orderId", Json(nullptr))) : "";
    // Tested before the id is read, so a cancel with an unknown or unreadable id uses up one of
    // the refusals as well.
    if (faults.refuse_cancels > 0) {
        --faults.refuse_cancels;
        log(SimLogLevel::Info, "cancel of " + id_text + " refused on request");
        return json_answer(refusal("000002", "Cancel rejected, please try again"));
    }
    std::uint64_t id = 0;
    try {
        // Empty or non-numeric text makes stoull throw, and the client gets the same answer as for
        // an order that does not exist.
        id = std::stoull(id_text);
    } catch (const std::exception&) {
        return json_answer(refusal("-2011", "Unknown order sent."));
    }
    // The count goes down only when an open order is found; other cancels fall through to the
    // normal path and leave it for later.
    if (SimOrder* order = market->find(id); faults.fill_races_cancel > 0 && order && order->is_open()) {
        --faults.fill_races_cancel;
        market->execute(id, order->quantity);
        log(SimLogLevel::Info, "order " + id_text + " filled while its cancel was under way");
        // Same body as a real cancel, so the client cannot tell from this answer that the order
        // was filled.
        return json_answer(envelope(Json{{"orderId", id}, {"status", "CANCELED"}}));
    }
    if (!market->cancel(id)) return json_answer(refusal("-2011", "Unknown order sent."));
    log(SimLogLevel::Info, "cancelled " + id_text);
    return json_answer(envelope(Json{{"orderId", id}, {"status", "CANCELED"}}));
}

Json ExchangeSimulator::Impl::open_orders() {
    Json list = Json::array();
    for (SimOrder* order : market->open_orders()) {
        list.push_back(Json{{"orderId", order->id},
                            {"symbol", order->base_asset + "USDT"},
                            {"baseAsset", order->base_asset},
                            {"quoteAsset", "USDT"},
                            {"side", order->side},
                            {"type", "LIMIT"},
                            {"price", order->price.to_string()},
                            {"origQty", order->quantity.to_string()},
                            {"executedQty", order->filled.to_string()},
                            {"status", order->status}});
    }
    return list;
}

// Walks the configured tokens, not the holdings, so a token never bought is still listed with a
// default balance. "amount" includes what open orders lock: 70 free and 30 locked give 100.
Json ExchangeSimulator::Impl::token_balances() const {
    Json list = Json::array();
    for (const auto& token : tokens) {
        auto it = market->tokens().find(token.base_asset);
        TokenBalance balance = it == market->tokens().end() ? TokenBalance{} : it->second;
        list.push_back(Json{{"tokenId", token.base_asset},
                            {"symbol", token.symbol},
                            {"amount", (balance.free + balance.locked).to_string()},
                            {"free", balance.free.to_string()},
                            {"locked", balance.locked.to_string()}});
    }
    return Json{{"totalValuation", "0"}, {"list", list}};
}

Json ExchangeSimulator::Impl::wallet() const {
    return Json::array(
        {Json{{"accountType", "MAIN"}, {"assetBalances", Json::array({Json{{"asset", "USDT"}, {"free", "0"}}})}},
         Json{{"accountType", "CARD"},
              {"assetBalances", Json::array({Json{{"asset", "BNB"}, {"free", "0.5"}},
                                             Json{{"asset", "USDT"},
                                                  {"free", market->usdt_free().to_string()},
                                                  {"locked", market->usdt_locked().to_string()}}})}}});
}

ScriptedResponse ExchangeSimulator::Impl::verify(const RecordedRequest& request) {
    auto body = zemrak::parse_json(request.body);
    std::string biz_no = body && body->is_object() ? body->value("bizNo", "") : "";
    std::string code = body && body->is_object() ? body->value("verifyCode", "") : "";
    // The code of this step or of the one before, as authenticator servers
    // allow for a code typed (or sent) across a step boundary.
    // The exchange's time: the system clock plus the SNTP offset shown.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch() +
                   std::chrono::milliseconds(static_cast<std::int64_t>(sntp->offset_seconds() * 1000)))
                   .count();
    bool code_ok = code == totp->code_at(now) || code == totp->code_at(now - zemrak::Totp::kStepSeconds);
    if (pending_challenge && biz_no == *pending_challenge && code_ok) {
        pending_challenge.reset();
        ++verifications_passed;
        log(SimLogLevel::Info, "risk challenge passed");
        return json_answer(
            Json{{"code", "000000"}, {"message", nullptr}, {"data", {{"result", true}}}, {"success", true}});
    }
    ++verifications_failed;
    log(SimLogLevel::Info, "risk challenge verification refused");
    return json_answer(refusal("100002002", "验证码错误"));
}

}  // namespace zsim
