// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's start and stop, session, market (prices, trades, fills)
// and the public class; the other sections live in exchange_simulator_*.cpp.
#include "exchange_simulator_internal.hpp"

#include "support/atomic_file.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace zsim {

namespace asio = boost::asio;

namespace {

// Builds the running exchange and keeps its session and market moving. The constructor starts the
// SNTP server, the exchange server, a latency relay if a round trip is set and, last, the control
// server. From then on price_loop steps the prices; each step publishes a trade and matches it
// against the open orders, which fill at once, after a delay or in parts. Session, prices and
// orders are shared without locks, so the public methods that touch them go through on_server, and
// new code that touches them must do the same.
std::string lower(std::string text) {
    // Reads each byte as unsigned char, because tolower is undefined for negative values other
    // than EOF, and a plain char can be negative.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

// Used when options.tokens is empty, and as the base that --token-count cuts or extends. One
// identifier is in lower case and one name isn't ASCII, so code that reads the list has to cope
// with both.
std::vector<TokenSpec> demo_tokens() {
    return {
        {"Zeta Network (ZETA)", "ZETA", "ALPHA_101", Decimal::parse("0.5")},
        {"Kappa Finance (KAPPA)", "KAPPA", "ALPHA_202", Decimal::parse("2.4")},
        {"Lowland (LOWL)", "LOWL", "alpha_303", Decimal::parse("0.08")},
        {"蓝鲸 (BLUEWHALE)", "BLUEWHALE", "ALPHA_404", Decimal::parse("1.25")},
    };
}

// ---- logging, randomness ------------------------------------------------
void ExchangeSimulator::Impl::log(SimLogLevel level, const std::string& text) const {
    // Relies on the order of SimLogLevel, from Debug up to Error: at Warning, Info messages are
    // dropped. The names below are indexed by the same order, so a new level needs its name at the
    // same position.
    if (level < options.log_level) return;
    static const char* names[] = {"DEBUG", "INFO", "WARNING", "ERROR"};
    std::fprintf(stderr, "exchange-sim %s %s\n", names[static_cast<int>(level)], text.c_str());
}

// Gives two characters per byte, so random_hex(16) is 32 long; a byte 0xa7 becomes "a7", high half
// first. It draws from the same rng as the price steps, so an extra call shifts every later draw
// of a seeded run.
std::string ExchangeSimulator::Impl::random_hex(std::size_t bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i) {
        auto value = static_cast<unsigned>(rng() & 0xff);
        text.push_back(digits[value >> 4]);
        text.push_back(digits[value & 0xf]);
    }
    return text;
}

// The result is at least 0 and below 1.
double ExchangeSimulator::Impl::uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }

// ---- session ------------------------------------------------------------
void ExchangeSimulator::Impl::issue_session() {
    // Both tokens change together, so headers copied from the previous session stop passing
    // session_valid at once. They must be set before paste_text runs below, because it builds the
    // text of session.txt from them.
    session_token = "web." + random_hex(16);
    csrf_token = random_hex(16);
    session_expired = false;
    if (!options.work_dir.empty()) {
        zemrak::write_file_atomically(session_path, paste_text(), zemrak::FileAccess::OwnerOnly);
    }
}

std::string ExchangeSimulator::Impl::paste_text() const {
    return ":authority: " + host_name() +
           "\n:method: POST\n:path: /bapi/defi/v1/private/alpha-trade/get-listen-key\n"
           ":scheme: https\naccept: */*\naccept-encoding: gzip, deflate, br, zstd\n"
           "accept-language: zh-CN,zh;q=0.9\nclienttype: web\ncontent-type: application/json\n"
           "cookie: p20t=" +
           session_token + "; lang=zh-CN; theme=dark\ncsrftoken: " + csrf_token +
           "\nuser-agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Safari/537.36\n";
}

// With a relay running, port is the relay's port, because the constructor overwrites it; clients
// are therefore sent through the delay.
std::string ExchangeSimulator::Impl::host_name() const { return "127.0.0.1:" + std::to_string(port); }

bool ExchangeSimulator::Impl::session_valid(const RecordedRequest& request) const {
    if (session_expired) return false;
    auto cookie = request.header("cookie");
    auto csrf = request.header("csrftoken");
    return cookie && csrf && *csrf == csrf_token && cookie->find("p20t=" + session_token) != std::string::npos;
}

// The newest key goes to the back, and the older ones stay in the list, whose size snapshot
// reports as the number issued.
void ExchangeSimulator::Impl::rotate_listen_key() { listen_keys.push_back(random_hex(32)); }

// ---- market -------------------------------------------------------------
std::string ExchangeSimulator::Impl::price_text(const Decimal& price) const {
    if (!options.stamp_send_time) return price.to_string();
    auto sent =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::string stamp = std::to_string(sent);
    return price.to_fixed(8) + std::string(16 - std::min<std::size_t>(16, stamp.size()), '0') + stamp;
}

void ExchangeSimulator::Impl::publish_trade(const TokenSpec& token, const Decimal& price) {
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
            Json event = {{"e", "aggTrade"},
                          {"E", now},
                          {"a", trades_published},
                          {"s", token.base_asset + "USDT"},
                          {"p", price_text(price)},
                          {"q", "25.00"},
                          {"T", now},
                          {"m", trades_published % 2 == 0}};
            text = wrap(stream, event);
        }
        peer->send(*text);
    }
    match(token.base_asset);
}

void ExchangeSimulator::Impl::step_prices() {
    std::normal_distribution<double> step(0.0, options.volatility);
    for (const auto& token : tokens) {
        Decimal& price = prices[token.base_asset];
        // Scales the price by a random factor around 1: at 0.5, a draw of 0.001 gives 0.5005.
        // Rounding to eight decimals keeps the digits from growing with each multiplication.
        Decimal next = (price * Decimal::from_double(1.0 + step(rng)))
                           .quantize(Decimal::parse("0.00000001"), Decimal::Rounding::HalfEven);
        // Keeps the price above zero. From zero it could never move again, since each step
        // multiplies.
        if (next <= Decimal(0)) next = Decimal::parse("0.00000001");
        price = next;
        publish_trade(token, price);
    }
}

asio::awaitable<void> ExchangeSimulator::Impl::price_loop() {
    asio::steady_timer timer(server->context());
    auto last = std::chrono::steady_clock::now();
    double credit = 0;
    while (!stopping) {
        // The floor avoids a division by zero. At a rate of 0 the pause is clamped to 0.25 s and
        // no credit builds up, so the loop stays awake enough to notice a new rate set through
        // control.
        double rate = std::max(options.trades_per_second, 0.01);
        auto pause = std::chrono::duration<double>(std::clamp(1.0 / rate, 0.001, 0.25));
        timer.expires_after(std::chrono::duration_cast<std::chrono::microseconds>(pause));
        auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec || stopping) co_return;
        auto now = std::chrono::steady_clock::now();
        // Credit comes from the time that really passed, so a late timer is made up for. At a rate
        // of 5000 the pause is 1 ms and brings about 5 steps; a credit of 2.7 runs 2 steps and
        // carries 0.7 over.
        credit += std::chrono::duration<double>(now - last).count() * options.trades_per_second;
        last = now;
        // The steps run without giving up the thread, so at most 5000 are done per wake-up; the
        // rest stays in credit for the next one.
        auto due = static_cast<long>(std::min(credit, 5000.0));
        credit -= static_cast<double>(due);
        for (long i = 0; i < due; ++i) step_prices();
    }
}

void ExchangeSimulator::Impl::match(const std::string& base_asset) {
    auto price = prices[base_asset];
    for (SimOrder* order : market->open_orders(base_asset)) {
        // fill_planned keeps later trades from planning the same order again while a delayed or
        // partial fill is still waiting.
        if (!order->fill_planned && Market::crosses(*order, price)) plan_fill(*order);
    }
}

void ExchangeSimulator::Impl::plan_fill(SimOrder& order) {
    if (options.fill_mode == FillMode::Never) return;
    order.fill_planned = true;
    std::uint64_t id = order.id;
    switch (options.fill_mode) {
        case FillMode::Immediate: market->execute(id, order.quantity); break;
        case FillMode::Delayed:
            asio::co_spawn(server->context(), fill_later(id, options.fill_delay_ms, 1), asio::detached);
            break;
        case FillMode::Partial:
            asio::co_spawn(server->context(), fill_later(id, options.partial_interval_ms, options.partial_parts),
                           asio::detached);
            break;
        case FillMode::Never: break;
    }
}

asio::awaitable<void> ExchangeSimulator::Impl::fill_later(std::uint64_t id, int interval_ms, int parts) {
    asio::steady_timer timer(server->context());
    for (int part = 1; part <= parts; ++part) {
        timer.expires_after(std::chrono::milliseconds(interval_ms));
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        SimOrder* order = market->find(id);
        if (stopping || order == nullptr || !order->is_open()) co_return;
        Decimal quantity = order->quantity - order->filled;
        if (part < parts) {
            Decimal share =
                (order->quantity / Decimal(parts)).quantize(Decimal::parse("0.01"), Decimal::Rounding::Down);
            if (share > Decimal(0) && share < quantity) quantity = share;
        }
        market->execute(id, quantity);
    }
}

// ---- the public class ---------------------------------------------------
ExchangeSimulator::ExchangeSimulator(SimulatorOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    Impl& impl = *impl_;
    if (impl.options.work_dir.empty()) throw std::invalid_argument("the simulator needs a work folder");
    std::filesystem::create_directories(impl.options.work_dir);
    impl.ca_path = impl.options.work_dir / "ca.pem";
    impl.session_path = impl.options.work_dir / "session.txt";
    impl.ca.write_certificate(impl.ca_path);
    impl.totp = std::make_unique<zemrak::Totp>(impl.options.totp_secret);
    impl.sntp = std::make_unique<SntpServer>("127.0.0.1", 0, impl.options.sntp_offset_seconds);
    impl.tokens = impl.options.tokens.empty() ? demo_tokens() : impl.options.tokens;
    for (const auto& token : impl.tokens) impl.prices[token.base_asset] = token.start_price;
    impl.market = std::make_unique<Market>(impl.options.market, impl.options.usdt,
                                           [&impl](const Json& report) { impl.send_report(report); });
    auto identity = impl.ca.issue(impl.options.host_names);
    // With a round trip to show, the server moves to a free loopback port and
    // the relay takes the advertised address and port.
    const bool relayed = impl.options.rtt_ms > 0;
    const std::string server_address = !relayed ? impl.options.listen_address
                                       : asio::ip::make_address(impl.options.listen_address).is_v6() ? "::1"
                                                                                                     : "127.0.0.1";
    impl.server = std::make_unique<TlsServer>(
        TlsServer::Options{identity, server_address, relayed ? std::uint16_t{0} : impl.options.port, false},
        [&impl](const RecordedRequest& request) { return impl.handle(request); });
    impl.port = impl.server->port();
    if (relayed) {
        impl.relay = std::make_unique<LatencyRelay>(
            LatencyRelay::Options{impl.options.listen_address, impl.options.port, server_address, impl.server->port(),
                                  std::chrono::milliseconds(impl.options.rtt_ms)});
        impl.port = impl.relay->port();
    }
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
    impl.log(SimLogLevel::Info, "listening on " + host() +
                                    (relayed ? " (relay with a " + std::to_string(impl.options.rtt_ms) +
                                                   " ms round trip to port " + std::to_string(impl.server->port()) + ")"
                                             : ""));
}

ExchangeSimulator::~ExchangeSimulator() { stop(); }

void ExchangeSimulator::stop() {
    // Makes repeated calls harmless, such as an explicit stop() followed by the destructor.
    if (impl_->server_stopped) return;
    // The control server goes first, so no new changes come in during shutdown. The stopping flag
    // is then set while the exchange server still runs, and price_loop and fill_later end when
    // they next wake and see it.
    if (impl_->control_server) impl_->control_server->stop();
    impl_->on_server([this] {
        impl_->stopping = true;
        impl_->drop_streams();
    });
    if (impl_->relay) impl_->relay->stop();
    impl_->sntp->stop();
    impl_->server->stop();
    impl_->server_stopped = true;
}

// These are read directly, without on_server: the constructor sets them before it returns.
std::uint16_t ExchangeSimulator::port() const { return impl_->port; }
std::uint16_t ExchangeSimulator::control_port() const { return impl_->control_port; }
std::string ExchangeSimulator::host() const { return impl_->host_name(); }
std::filesystem::path ExchangeSimulator::ca_file() const { return impl_->ca_path; }
Json ExchangeSimulator::client_settings() const { return impl_->client_settings(); }

std::string ExchangeSimulator::session_paste_text() const {
    // Goes through on_server because a "new_session" control may be replacing the tokens at the
    // same time.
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
