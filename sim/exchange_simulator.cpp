#include "exchange_simulator.hpp"

#include "compression.hpp"
#include "support/atomic_file.hpp"
#include "support/totp.hpp"
#include "tls_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace zsim {

namespace asio = boost::asio;

namespace {

constexpr const char* kApiPrefix = "/bapi";

// The endpoints by the short names that faults and latency use.
const std::map<std::string, std::string>& endpoint_names() {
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

struct Faults {
    std::map<std::string, int> latency_ms;  // endpoint name or "*"
    double server_error_share = 0;
    double html_share = 0;
    double close_share = 0;
    double hang_share = 0;
    std::set<std::string> endpoints;  // which endpoints the shares apply to; empty = all
    int refuse_cancels = 0;
    int fill_races_cancel = 0;  // cancels that lose the race: the order fills, the cancel still says success
    bool compress = false;
};

FillMode parse_fill_mode(const std::string& text) {
    if (text == "immediate") return FillMode::Immediate;
    if (text == "delayed") return FillMode::Delayed;
    if (text == "partial") return FillMode::Partial;
    if (text == "never") return FillMode::Never;
    throw std::invalid_argument("fill_mode must be immediate, delayed, partial or never");
}

const char* fill_mode_name(FillMode mode) {
    switch (mode) {
        case FillMode::Immediate: return "immediate";
        case FillMode::Delayed: return "delayed";
        case FillMode::Partial: return "partial";
        case FillMode::Never: return "never";
    }
    return "";
}

Decimal decimal_value(const Json& value, const char* key) {
    try {
        return zemrak::json_to_decimal(value);
    } catch (const std::exception&) {
        throw std::invalid_argument(std::string(key) + " must be a number or decimal text");
    }
}

Json envelope(Json data) {
    return Json{{"code", "000000"}, {"message", nullptr}, {"messageDetail", nullptr}, {"data", std::move(data)},
                {"success", true}};
}

Json refusal(const std::string& code, const std::string& message) {
    return Json{{"code", code}, {"message", message}, {"messageDetail", nullptr}, {"data", nullptr},
                {"success", false}};
}

ScriptedResponse json_answer(const Json& body, int status = 200) {
    return ScriptedResponse::json(zemrak::dump_compact(body), status);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

std::vector<TokenSpec> demo_tokens() {
    return {
        {"Zeta Network (ZETA)", "ZETA", "ALPHA_101", Decimal::parse("0.5")},
        {"Kappa Finance (KAPPA)", "KAPPA", "ALPHA_202", Decimal::parse("2.4")},
        {"Lowland (LOWL)", "LOWL", "alpha_303", Decimal::parse("0.08")},
        {"蓝鲸 (BLUEWHALE)", "BLUEWHALE", "ALPHA_404", Decimal::parse("1.25")},
    };
}

struct ExchangeSimulator::Impl {
    SimulatorOptions options;
    std::mt19937_64 rng;
    CertificateAuthority ca;
    std::filesystem::path ca_path;
    std::filesystem::path session_path;
    std::unique_ptr<TlsServer> server;
    std::unique_ptr<TlsServer> control_server;
    std::thread::id server_thread;
    std::uint16_t port = 0;
    std::uint16_t control_port = 0;
    bool server_stopped = false;  // afterwards nothing runs on the server thread any more

    // Everything below is touched on the server thread only.
    std::unique_ptr<Market> market;
    std::vector<TokenSpec> tokens;
    std::map<std::string, Decimal> prices;
    std::uint64_t trades_published = 0;
    std::string session_token;
    std::string csrf_token;
    bool session_expired = false;
    std::vector<std::string> listen_keys;  // every key issued; the last is current
    int challenge_every = 0;
    bool challenge_next = false;
    std::uint64_t placements = 0;
    std::optional<std::string> pending_challenge;
    std::chrono::steady_clock::time_point challenge_issued_at;
    std::uint64_t challenges_issued = 0;
    std::uint64_t verifications_passed = 0;
    std::uint64_t verifications_failed = 0;
    Faults faults;
    double drop_streams_every = 0;
    std::unique_ptr<zemrak::Totp> totp;

    struct Subscriber {
        std::weak_ptr<WebSocketPeer> peer;
        std::set<std::string> topics;
    };
    std::vector<Subscriber> public_subscribers;
    std::vector<Subscriber> private_subscribers;
    bool stopping = false;

    explicit Impl(SimulatorOptions opts)
        : options(std::move(opts)), rng(options.seed), challenge_every(options.challenge_every) {}

    // ---- logging -------------------------------------------------------
    void log(SimLogLevel level, const std::string& text) const {
        if (level < options.log_level) return;
        static const char* names[] = {"DEBUG", "INFO", "WARNING", "ERROR"};
        std::fprintf(stderr, "exchange-sim %s %s\n", names[static_cast<int>(level)], text.c_str());
    }

    // ---- running on the server thread ------------------------------------
    template <class F>
    auto on_server(F fn) -> decltype(fn()) {
        if (server_stopped || std::this_thread::get_id() == server_thread) return fn();
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        asio::post(server->context(), [&task] { task(); });
        return result.get();
    }

    std::string random_hex(std::size_t bytes) {
        static const char* digits = "0123456789abcdef";
        std::string text;
        for (std::size_t i = 0; i < bytes; ++i) {
            auto value = static_cast<unsigned>(rng() & 0xff);
            text.push_back(digits[value >> 4]);
            text.push_back(digits[value & 0xf]);
        }
        return text;
    }

    double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }

    // ---- session ---------------------------------------------------------
    void issue_session() {
        session_token = "web." + random_hex(16);
        csrf_token = random_hex(16);
        session_expired = false;
        if (!options.work_dir.empty()) {
            zemrak::write_file_atomically(session_path, paste_text(), zemrak::FileAccess::OwnerOnly);
        }
    }

    std::string paste_text() const {
        return ":authority: " + host_name() + "\n:method: POST\n:path: /bapi/defi/v1/private/alpha-trade/get-listen-key\n"
               ":scheme: https\naccept: */*\naccept-encoding: gzip, deflate, br, zstd\n"
               "accept-language: zh-CN,zh;q=0.9\nclienttype: web\ncontent-type: application/json\n"
               "cookie: p20t=" + session_token + "; lang=zh-CN; theme=dark\ncsrftoken: " + csrf_token +
               "\nuser-agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Safari/537.36\n";
    }

    std::string host_name() const { return "127.0.0.1:" + std::to_string(port); }

    bool session_valid(const RecordedRequest& request) const {
        if (session_expired) return false;
        auto cookie = request.header("cookie");
        auto csrf = request.header("csrftoken");
        return cookie && csrf && *csrf == csrf_token &&
               cookie->find("p20t=" + session_token) != std::string::npos;
    }

    void rotate_listen_key() { listen_keys.push_back(random_hex(32)); }

    // ---- streams ---------------------------------------------------------
    static void prune(std::vector<Subscriber>& subscribers) {
        std::erase_if(subscribers, [](const Subscriber& s) {
            auto peer = s.peer.lock();
            return !peer || !peer->is_open();
        });
    }

    std::string wrap(const std::string& stream, const Json& event) const {
        if (!options.wrap_events) return zemrak::dump_compact(event);
        return zemrak::dump_compact(Json{{"stream", stream}, {"data", event}});
    }

    void send_report(const Json& report) {
        prune(private_subscribers);
        for (auto& subscriber : private_subscribers) {
            if (subscriber.topics.empty()) continue;
            if (auto peer = subscriber.peer.lock()) peer->send(wrap(*subscriber.topics.begin(), report));
        }
        log(SimLogLevel::Debug, "report " + zemrak::dump_compact(report));
    }

    asio::awaitable<void> serve_stream(std::shared_ptr<WebSocketPeer> peer, bool is_private) {
        auto& subscribers = is_private ? private_subscribers : public_subscribers;
        subscribers.push_back({peer, {}});
        while (auto text = co_await peer->receive()) {
            auto message = zemrak::parse_json(*text);
            if (!message || !message->is_object()) continue;
            Json id = message->value("id", Json(nullptr));
            std::string method = message->value("method", "");
            Json params = message->value("params", Json::array());
            Subscriber* me = nullptr;
            for (auto& s : subscribers) {
                if (s.peer.lock() == peer) me = &s;
            }
            if (me == nullptr || !params.is_array()) continue;
            bool refused = false;
            for (const auto& param : params) {
                if (!param.is_string()) continue;
                std::string topic = param.get<std::string>();
                if (method == "SUBSCRIBE") {
                    if (is_private) {
                        std::string key = topic.rfind("alpha@", 0) == 0 ? topic.substr(6) : "";
                        if (std::find(listen_keys.begin(), listen_keys.end(), key) == listen_keys.end()) {
                            refused = true;
                            continue;
                        }
                    }
                    me->topics.insert(topic);
                } else if (method == "UNSUBSCRIBE") {
                    me->topics.erase(topic);
                }
            }
            log(SimLogLevel::Info, std::string(is_private ? "private" : "public") + " stream " + method + " " +
                                       (is_private ? std::string("(listen key)") : zemrak::dump_compact(params)));
            if (refused) {
                peer->send(zemrak::dump_compact(Json{{"error", {{"code", 2}, {"msg", "Invalid listen key"}}}, {"id", id}}));
            } else {
                peer->send(zemrak::dump_compact(Json{{"result", nullptr}, {"id", id}}));
            }
        }
        prune(subscribers);
    }

    void drop_streams() {
        for (auto* list : {&public_subscribers, &private_subscribers}) {
            for (auto& s : *list) {
                if (auto peer = s.peer.lock()) peer->drop();
            }
        }
        log(SimLogLevel::Info, "streams dropped");
    }

    asio::awaitable<void> drop_loop() {
        asio::steady_timer timer(server->context());
        while (!stopping) {
            double every = drop_streams_every;
            timer.expires_after(every > 0 ? std::chrono::milliseconds(static_cast<long>(every * 1000))
                                          : std::chrono::milliseconds(200));
            auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            if (ec || stopping) co_return;
            if (every > 0 && drop_streams_every > 0) drop_streams();
        }
    }

    // ---- market ----------------------------------------------------------
    std::string price_text(const Decimal& price) const {
        if (!options.stamp_send_time) return price.to_string();
        auto sent = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
        std::string stamp = std::to_string(sent);
        return price.to_fixed(8) + std::string(16 - std::min<std::size_t>(16, stamp.size()), '0') + stamp;
    }

    void publish_trade(const TokenSpec& token, const Decimal& price) {
        ++trades_published;
        std::string stream = lower(token.base_asset) + "usdt@aggTrade";
        prune(public_subscribers);
        std::optional<std::string> text;
        for (auto& subscriber : public_subscribers) {
            if (!subscriber.topics.contains(stream)) continue;
            auto peer = subscriber.peer.lock();
            if (!peer) continue;
            if (!text) {
                auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
                Json event = {{"e", "aggTrade"}, {"E", now},  {"a", trades_published}, {"s", token.base_asset + "USDT"},
                              {"p", price_text(price)}, {"q", "25.00"}, {"T", now}, {"m", trades_published % 2 == 0}};
                text = wrap(stream, event);
            }
            peer->send(*text);
        }
        match(token.base_asset);
    }

    void step_prices() {
        std::normal_distribution<double> step(0.0, options.volatility);
        for (const auto& token : tokens) {
            Decimal& price = prices[token.base_asset];
            Decimal next = (price * Decimal::from_double(1.0 + step(rng)))
                               .quantize(Decimal::parse("0.00000001"), Decimal::Rounding::HalfEven);
            if (next <= Decimal(0)) next = Decimal::parse("0.00000001");
            price = next;
            publish_trade(token, price);
        }
    }

    asio::awaitable<void> price_loop() {
        asio::steady_timer timer(server->context());
        auto last = std::chrono::steady_clock::now();
        double credit = 0;
        while (!stopping) {
            double rate = std::max(options.trades_per_second, 0.01);
            auto pause = std::chrono::duration<double>(std::clamp(1.0 / rate, 0.001, 0.25));
            timer.expires_after(std::chrono::duration_cast<std::chrono::microseconds>(pause));
            auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            if (ec || stopping) co_return;
            auto now = std::chrono::steady_clock::now();
            credit += std::chrono::duration<double>(now - last).count() * options.trades_per_second;
            last = now;
            auto due = static_cast<long>(std::min(credit, 5000.0));
            credit -= static_cast<double>(due);
            for (long i = 0; i < due; ++i) step_prices();
        }
    }

    void match(const std::string& base_asset) {
        auto price = prices[base_asset];
        for (SimOrder* order : market->open_orders(base_asset)) {
            if (!order->fill_planned && Market::crosses(*order, price)) plan_fill(*order);
        }
    }

    void plan_fill(SimOrder& order) {
        if (options.fill_mode == FillMode::Never) return;
        order.fill_planned = true;
        std::uint64_t id = order.id;
        switch (options.fill_mode) {
            case FillMode::Immediate:
                market->execute(id, order.quantity);
                break;
            case FillMode::Delayed:
                asio::co_spawn(server->context(), fill_later(id, options.fill_delay_ms, 1), asio::detached);
                break;
            case FillMode::Partial:
                asio::co_spawn(server->context(), fill_later(id, options.partial_interval_ms, options.partial_parts),
                               asio::detached);
                break;
            case FillMode::Never:
                break;
        }
    }

    asio::awaitable<void> fill_later(std::uint64_t id, int interval_ms, int parts) {
        asio::steady_timer timer(server->context());
        for (int part = 1; part <= parts; ++part) {
            timer.expires_after(std::chrono::milliseconds(interval_ms));
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            SimOrder* order = market->find(id);
            if (stopping || order == nullptr || !order->is_open()) co_return;
            Decimal quantity = order->quantity - order->filled;
            if (part < parts) {
                Decimal share = (order->quantity / Decimal(parts)).quantize(Decimal::parse("0.01"), Decimal::Rounding::Down);
                if (share > Decimal(0) && share < quantity) quantity = share;
            }
            market->execute(id, quantity);
        }
    }

    // ---- HTTP ------------------------------------------------------------
    ScriptedResponse handle(const RecordedRequest& request) {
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
        if (!session_valid(request)) {
            response = json_answer(refusal("100001005", "请重新登录"), 401);
        } else if (auto fault = draw_fault(endpoint)) {
            response = std::move(*fault);
        } else {
            response = serve(endpoint, request);
        }
        auto latency = faults.latency_ms.find(endpoint);
        if (latency == faults.latency_ms.end()) latency = faults.latency_ms.find("*");
        if (latency != faults.latency_ms.end()) response.delay += std::chrono::milliseconds(latency->second);
        if (faults.compress) {
            if (auto accepted = request.header("accept-encoding")) response.content_encoding = pick_coding(*accepted);
        }
        return response;
    }

    std::optional<ScriptedResponse> draw_fault(const std::string& endpoint) {
        if (!faults.endpoints.empty() && !faults.endpoints.contains(endpoint)) return std::nullopt;
        double total = faults.hang_share + faults.close_share + faults.server_error_share + faults.html_share;
        if (total <= 0) return std::nullopt;
        double draw = uniform();
        ScriptedResponse response;
        if ((draw -= faults.hang_share) < 0) {
            response.delay = std::chrono::hours(1);
            response.close_without_answer = true;
        } else if ((draw -= faults.close_share) < 0) {
            response.close_without_answer = true;
        } else if ((draw -= faults.server_error_share) < 0) {
            response = json_answer(refusal("000002", "System busy, please try again later"), 503);
        } else if ((draw -= faults.html_share) < 0) {
            response.status = 200;
            response.headers = {{"Content-Type", "text/html"}};
            response.body = "<html><body><h1>502 Bad Gateway</h1></body></html>";
        } else {
            return std::nullopt;
        }
        log(SimLogLevel::Info, "fault on " + endpoint);
        return response;
    }

    ScriptedResponse token_list() const {
        Json list = Json::array();
        for (const auto& token : tokens) {
            list.push_back(Json{{"name", token.name},
                                {"symbol", token.symbol},
                                {"base_asset", token.base_asset},
                                {"chain", "BSC"}});
        }
        return json_answer(list);
    }

    ScriptedResponse serve(const std::string& endpoint, const RecordedRequest& request) {
        if (endpoint == "place") return place(request);
        if (endpoint == "cancel") return cancel(request);
        if (endpoint == "listen_key") {
            if (listen_keys.empty()) rotate_listen_key();
            return json_answer(envelope(listen_keys.back()));
        }
        if (endpoint == "open_orders") return json_answer(envelope(open_orders()));
        if (endpoint == "balance") return json_answer(envelope(token_balances()));
        if (endpoint == "wallet") return json_answer(envelope(wallet()));
        return verify(request);
    }

    ScriptedResponse place(const RecordedRequest& request) {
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
        log(SimLogLevel::Info, side + " " + quantity->to_string() + " " + base + " @ " + price->to_string() +
                                   " -> " + std::to_string(*placed.order_id));
        if (SimOrder* order = market->find(*placed.order_id); Market::crosses(*order, prices[base])) plan_fill(*order);
        return json_answer(envelope(*placed.order_id));
    }

    ScriptedResponse challenge_answer() const {
        auto response = json_answer(refusal("100002001", "该操作需要安全认证，请完成身份验证"));
        response.headers.emplace_back("risk_challenge_biz_no", *pending_challenge);
        return response;
    }

    ScriptedResponse cancel(const RecordedRequest& request) {
        auto body = zemrak::parse_json(request.body);
        std::string id_text = body && body->is_object() ? zemrak::json_id_text(body->value("orderId", Json(nullptr))) : "";
        if (faults.refuse_cancels > 0) {
            --faults.refuse_cancels;
            log(SimLogLevel::Info, "cancel of " + id_text + " refused on request");
            return json_answer(refusal("000002", "Cancel rejected, please try again"));
        }
        std::uint64_t id = 0;
        try {
            id = std::stoull(id_text);
        } catch (const std::exception&) {
            return json_answer(refusal("-2011", "Unknown order sent."));
        }
        if (SimOrder* order = market->find(id); faults.fill_races_cancel > 0 && order && order->is_open()) {
            --faults.fill_races_cancel;
            market->execute(id, order->quantity);
            log(SimLogLevel::Info, "order " + id_text + " filled while its cancel was under way");
            return json_answer(envelope(Json{{"orderId", id}, {"status", "CANCELED"}}));
        }
        if (!market->cancel(id)) return json_answer(refusal("-2011", "Unknown order sent."));
        log(SimLogLevel::Info, "cancelled " + id_text);
        return json_answer(envelope(Json{{"orderId", id}, {"status", "CANCELED"}}));
    }

    Json open_orders() {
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

    Json token_balances() const {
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

    Json wallet() const {
        return Json::array({Json{{"accountType", "MAIN"}, {"assetBalances", Json::array({Json{{"asset", "USDT"}, {"free", "0"}}})}},
                            Json{{"accountType", "CARD"},
                                 {"assetBalances", Json::array({Json{{"asset", "BNB"}, {"free", "0.5"}},
                                                                Json{{"asset", "USDT"}, {"free", market->usdt_free().to_string()}}})}}});
    }

    ScriptedResponse verify(const RecordedRequest& request) {
        auto body = zemrak::parse_json(request.body);
        std::string biz_no = body && body->is_object() ? body->value("bizNo", "") : "";
        std::string code = body && body->is_object() ? body->value("verifyCode", "") : "";
        // The code of this step or of the one before, as authenticator servers
        // allow for a code typed (or sent) across a step boundary.
        auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        bool code_ok = code == totp->code_at(now) || code == totp->code_at(now - zemrak::Totp::kStepSeconds);
        if (pending_challenge && biz_no == *pending_challenge && code_ok) {
            pending_challenge.reset();
            ++verifications_passed;
            log(SimLogLevel::Info, "risk challenge passed");
            return json_answer(Json{{"code", "000000"}, {"message", nullptr}, {"data", {{"result", true}}}, {"success", true}});
        }
        ++verifications_failed;
        log(SimLogLevel::Info, "risk challenge verification refused");
        return json_answer(refusal("100002002", "验证码错误"));
    }

    // ---- control ---------------------------------------------------------
    void apply(const Json& changes) {
        if (!changes.is_object()) throw std::invalid_argument("control expects a JSON object");
        for (const auto& [key, value] : changes.items()) apply_one(key, value);
    }

    void apply_one(const std::string& key, const Json& value) {
        if (key == "price") {
            for (const auto& [asset, text] : value.items()) {
                auto token = std::find_if(tokens.begin(), tokens.end(), [&](const TokenSpec& t) { return t.base_asset == asset; });
                if (token == tokens.end()) throw std::invalid_argument("unknown token " + asset);
                prices[asset] = decimal_value(text, "price");
                publish_trade(*token, prices[asset]);
            }
        } else if (key == "usdt") {
            market->set_usdt(decimal_value(value, "usdt"));
        } else if (key == "tokens") {
            for (const auto& [asset, amount] : value.items()) market->set_token(asset, decimal_value(amount, "tokens"));
        } else if (key == "fill_mode") {
            options.fill_mode = parse_fill_mode(value.get<std::string>());
            // Orders resting under "never" may fill now.
            for (const auto& token : tokens) match(token.base_asset);
        } else if (key == "fill_delay_ms") {
            options.fill_delay_ms = value.get<int>();
        } else if (key == "partial_parts") {
            options.partial_parts = std::max(1, value.get<int>());
        } else if (key == "partial_interval_ms") {
            options.partial_interval_ms = value.get<int>();
        } else if (key == "commission_asset") {
            std::string asset = value.get<std::string>();
            if (asset != "base" && asset != "usdt") throw std::invalid_argument("commission_asset must be base or usdt");
            market->settings().commission_asset = asset == "base" ? CommissionAsset::Base : CommissionAsset::Usdt;
        } else if (key == "commission_rate") {
            market->settings().commission_rate = decimal_value(value, "commission_rate");
        } else if (key == "chinese_balance_message") {
            market->settings().chinese_balance_message = value.get<bool>();
        } else if (key == "trades_per_second") {
            options.trades_per_second = value.get<double>();
        } else if (key == "volatility") {
            options.volatility = value.get<double>();
        } else if (key == "wrap_events") {
            options.wrap_events = value.get<bool>();
        } else if (key == "challenge_every") {
            challenge_every = value.get<int>();
        } else if (key == "challenge_lifetime_ms") {
            options.challenge_lifetime_ms = value.get<int>();
        } else if (key == "challenge_next") {
            challenge_next = value.get<bool>();
        } else if (key == "session_expired") {
            session_expired = value.get<bool>();
        } else if (key == "new_session") {
            if (value.get<bool>()) issue_session();
        } else if (key == "rotate_listen_key") {
            if (value.get<bool>()) rotate_listen_key();
        } else if (key == "drop_streams") {
            if (value.get<bool>()) drop_streams();
        } else if (key == "drop_streams_every") {
            drop_streams_every = value.get<double>();
        } else if (key == "faults") {
            apply_faults(value);
        } else {
            throw std::invalid_argument("unknown control key " + key);
        }
    }

    void apply_faults(const Json& value) {
        for (const auto& [key, item] : value.items()) {
            if (key == "latency_ms") {
                faults.latency_ms.clear();
                for (const auto& [endpoint, ms] : item.items()) faults.latency_ms[endpoint] = ms.get<int>();
            } else if (key == "server_error_share") {
                faults.server_error_share = item.get<double>();
            } else if (key == "html_share") {
                faults.html_share = item.get<double>();
            } else if (key == "close_share") {
                faults.close_share = item.get<double>();
            } else if (key == "hang_share") {
                faults.hang_share = item.get<double>();
            } else if (key == "endpoints") {
                faults.endpoints = item.get<std::set<std::string>>();
            } else if (key == "refuse_cancels") {
                faults.refuse_cancels = item.get<int>();
            } else if (key == "fill_races_cancel") {
                faults.fill_races_cancel = item.get<int>();
            } else if (key == "compress") {
                faults.compress = item.get<bool>();
            } else {
                throw std::invalid_argument("unknown fault " + key);
            }
        }
    }

    Json snapshot() const {
        Json result = market->snapshot();
        Json price_map = Json::object();
        for (const auto& token : tokens) price_map[token.base_asset] = prices.at(token.base_asset).to_string();
        result["prices"] = price_map;
        result["trades_published"] = trades_published;
        result["listen_key"] = listen_keys.empty() ? "" : listen_keys.back();
        result["listen_keys_issued"] = listen_keys.size();
        result["placements"] = placements;
        result["challenges"] = {{"issued", challenges_issued},
                                {"passed", verifications_passed},
                                {"failed_verifications", verifications_failed},
                                {"pending", pending_challenge.has_value()}};
        result["session_expired"] = session_expired;
        result["fill_mode"] = fill_mode_name(options.fill_mode);
        return result;
    }

    ScriptedResponse control_request(const RecordedRequest& request) {
        if (request.method == "GET" && request.path == "/state") return json_answer(snapshot());
        if (request.method == "GET" && request.path == "/session") {
            ScriptedResponse response;
            response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
            response.body = paste_text();
            return response;
        }
        if (request.method == "GET" && request.path == "/settings") return json_answer(client_settings());
        if (request.method == "POST" && request.path == "/control") {
            auto changes = zemrak::parse_json(request.body);
            if (!changes) return json_answer(Json{{"error", "body is not JSON"}}, 400);
            try {
                apply(*changes);
            } catch (const std::exception& e) {
                return json_answer(Json{{"error", e.what()}}, 400);
            }
            return json_answer(Json{{"ok", true}});
        }
        return json_answer(Json{{"error", "no such control route"}}, 404);
    }

    Json client_settings() const {
        std::string host = host_name();
        return Json{{"web_host", host},
                    {"stream_host", host},
                    {"token_list_host", host},
                    {"ip_echo_host", host},
                    {"ca_file", ca_path.string()}};
    }
};

ExchangeSimulator::ExchangeSimulator(SimulatorOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    Impl& impl = *impl_;
    if (impl.options.work_dir.empty()) throw std::invalid_argument("the simulator needs a work folder");
    std::filesystem::create_directories(impl.options.work_dir);
    impl.ca_path = impl.options.work_dir / "ca.pem";
    impl.session_path = impl.options.work_dir / "session.txt";
    impl.ca.write_certificate(impl.ca_path);
    impl.totp = std::make_unique<zemrak::Totp>(impl.options.totp_secret);
    impl.tokens = impl.options.tokens.empty() ? demo_tokens() : impl.options.tokens;
    for (const auto& token : impl.tokens) impl.prices[token.base_asset] = token.start_price;
    impl.market = std::make_unique<Market>(impl.options.market, impl.options.usdt,
                                           [&impl](const Json& report) { impl.send_report(report); });
    auto identity = impl.ca.issue(impl.options.host_names);
    impl.server = std::make_unique<TlsServer>(
        TlsServer::Options{identity, impl.options.listen_address, impl.options.port, false},
        [&impl](const RecordedRequest& request) { return impl.handle(request); });
    impl.port = impl.server->port();
    impl.server->set_websocket_handler("/w3w/wsa/stream", [&impl](std::shared_ptr<WebSocketPeer> peer) {
        return impl.serve_stream(std::move(peer), false);
    });
    impl.server->set_websocket_handler("/w3w/stream", [&impl](std::shared_ptr<WebSocketPeer> peer) {
        return impl.serve_stream(std::move(peer), true);
    });
    std::promise<void> ready;
    asio::post(impl.server->context(), [&impl, &ready] {
        impl.server_thread = std::this_thread::get_id();
        impl.rotate_listen_key();
        impl.issue_session();
        asio::co_spawn(impl.server->context(), impl.price_loop(), asio::detached);
        asio::co_spawn(impl.server->context(), impl.drop_loop(), asio::detached);
        ready.set_value();
    });
    ready.get_future().get();
    impl.control_server = std::make_unique<TlsServer>(
        TlsServer::Options{identity, impl.options.listen_address, impl.options.control_port, false},
        [&impl](const RecordedRequest& request) {
            return impl.on_server([&] { return impl.control_request(request); });
        });
    impl.control_port = impl.control_server->port();
    impl.log(SimLogLevel::Info, "listening on " + host());
}

ExchangeSimulator::~ExchangeSimulator() { stop(); }

void ExchangeSimulator::stop() {
    if (impl_->server_stopped) return;
    if (impl_->control_server) impl_->control_server->stop();
    impl_->on_server([this] {
        impl_->stopping = true;
        impl_->drop_streams();
    });
    impl_->server->stop();
    impl_->server_stopped = true;
}

std::uint16_t ExchangeSimulator::port() const { return impl_->port; }
std::uint16_t ExchangeSimulator::control_port() const { return impl_->control_port; }
std::string ExchangeSimulator::host() const { return impl_->host_name(); }
std::filesystem::path ExchangeSimulator::ca_file() const { return impl_->ca_path; }
Json ExchangeSimulator::client_settings() const { return impl_->client_settings(); }

std::string ExchangeSimulator::session_paste_text() const {
    return impl_->on_server([this] { return impl_->paste_text(); });
}

std::string ExchangeSimulator::current_listen_key() const {
    return impl_->on_server([this] { return impl_->listen_keys.back(); });
}

void ExchangeSimulator::control(const Json& changes) {
    impl_->on_server([&] { impl_->apply(changes); });
}

Json ExchangeSimulator::state() const {
    return impl_->on_server([this] { return impl_->snapshot(); });
}

}  // namespace zsim
