// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulator's state and the members of its sections, shared by
// exchange_simulator.cpp (start, session, market), exchange_simulator_web.cpp
// (web endpoints), exchange_simulator_streams.cpp (streams) and
// exchange_simulator_control.cpp (control surface). Not for use outside sim/.

#include "exchange_simulator.hpp"
#include "latency_relay.hpp"
#include "sntp_server.hpp"
#include "support/totp.hpp"
#include "tls_server.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zsim {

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
    // A share of the order reports sent twice.
    double duplicate_reports_share = 0;
    // Each order report held back a random time up to this, so that reports
    // of one order may arrive out of order.
    int reorder_reports_ms = 0;
    // A share of the web calls answered 429 with this Retry-After.
    double rate_limit_share = 0;
    int retry_after_s = 1;
};

// Every web endpoint answers 503 for `ms`, from now or from the next
// accepted placement of a side; reports sent meanwhile may be lost.
struct Outage {
    int ms = 0;
    std::string after;  // "now", "BUY" or "SELL"
    bool lose_reports = false;
};

inline ScriptedResponse json_answer(const Json& body, int status = 200) {
    return ScriptedResponse::json(zemrak::dump_compact(body), status);
}

struct ExchangeSimulator::Impl {
    SimulatorOptions options;
    std::mt19937_64 rng;
    CertificateAuthority ca;
    std::filesystem::path ca_path;
    std::filesystem::path session_path;
    std::unique_ptr<TlsServer> server;
    std::unique_ptr<LatencyRelay> relay;  // in front of `server` when options.rtt_ms > 0
    std::unique_ptr<TlsServer> control_server;
    std::thread::id server_thread;
    std::uint16_t port = 0;  // the advertised exchange port: the relay's when there is one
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
    std::optional<Outage> armed_outage;
    std::chrono::steady_clock::time_point outage_until{};
    bool outage_loses_reports = false;
    std::uint64_t reports_lost = 0;
    std::map<std::string, std::uint64_t> session_refusals;  // 401 answers per endpoint
    std::uint64_t rate_limited = 0;
    bool outage_active() const { return std::chrono::steady_clock::now() < outage_until; }
    void begin_outage(const Outage& outage);
    double drop_streams_every = 0;
    std::unique_ptr<zemrak::Totp> totp;
    std::unique_ptr<SntpServer> sntp;

    struct Subscriber {
        std::weak_ptr<WebSocketPeer> peer;
        std::set<std::string> topics;
    };
    std::vector<Subscriber> public_subscribers;
    std::vector<Subscriber> private_subscribers;
    bool stopping = false;

    explicit Impl(SimulatorOptions opts)
        : options(std::move(opts)), rng(options.seed), challenge_every(options.challenge_every) {}

    // ---- logging, randomness (exchange_simulator.cpp) ---------------------
    void log(SimLogLevel level, const std::string& text) const;
    std::string random_hex(std::size_t bytes);
    double uniform();

    // ---- running on the server thread --------------------------------------
    template <class F>
    auto on_server(F fn) -> decltype(fn()) {
        if (server_stopped || std::this_thread::get_id() == server_thread) return fn();
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        boost::asio::post(server->context(), [&task] { task(); });
        return result.get();
    }

    // ---- session (exchange_simulator.cpp) -----------------------------------
    void issue_session();
    std::string paste_text() const;
    std::string host_name() const;
    bool session_valid(const RecordedRequest& request) const;
    void rotate_listen_key();

    // ---- market (exchange_simulator.cpp) ------------------------------------
    std::string price_text(const Decimal& price) const;
    void publish_trade(const TokenSpec& token, const Decimal& price);
    void step_prices();
    boost::asio::awaitable<void> price_loop();
    void match(const std::string& base_asset);
    void plan_fill(SimOrder& order);
    boost::asio::awaitable<void> fill_later(std::uint64_t id, int interval_ms, int parts);

    // ---- streams (exchange_simulator_streams.cpp) ---------------------------
    static void prune(std::vector<Subscriber>& subscribers);
    std::string wrap(const std::string& stream, const Json& event) const;
    void send_report(const Json& report);
    void deliver_report(const Json& report);
    boost::asio::awaitable<void> deliver_later(Json report, int delay_ms);
    boost::asio::awaitable<void> serve_stream(std::shared_ptr<WebSocketPeer> peer, bool is_private);
    void drop_streams();
    boost::asio::awaitable<void> drop_loop();

    // ---- web endpoints (exchange_simulator_web.cpp) -------------------------
    ScriptedResponse handle(const RecordedRequest& request);
    std::optional<ScriptedResponse> draw_fault(const std::string& endpoint);
    ScriptedResponse token_list() const;
    ScriptedResponse serve(const std::string& endpoint, const RecordedRequest& request);
    ScriptedResponse place(const RecordedRequest& request);
    ScriptedResponse challenge_answer() const;
    ScriptedResponse cancel(const RecordedRequest& request);
    Json open_orders();
    Json token_balances() const;
    Json wallet() const;
    ScriptedResponse verify(const RecordedRequest& request);

    // ---- control surface (exchange_simulator_control.cpp) -------------------
    void apply(const Json& changes);
    void apply_one(const std::string& key, const Json& value);
    void apply_faults(const Json& value);
    Json snapshot() const;
    ScriptedResponse control_request(const RecordedRequest& request);
    Json client_settings() const;
};

}  // namespace zsim
