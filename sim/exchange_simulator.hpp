// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "market.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zsim {

enum class FillMode { Immediate, Delayed, Partial, Never };
enum class SimLogLevel { Debug, Info, Warning, Error };

// Everything the simulator starts with. Most of it can be changed later
// through `control` (the same keys as the control surface's JSON).
struct SimulatorOptions {
    std::uint64_t seed = 1;
    std::string listen_address = "127.0.0.1";
    std::uint16_t port = 0;          // exchange: HTTPS and WSS for every host name; 0 = any free port
    std::uint16_t control_port = 0;  // control surface; 0 = any free port
    std::vector<std::string> host_names = {"localhost", "127.0.0.1"};
    std::filesystem::path work_dir;  // where the CA certificate and the session text are written
    std::vector<TokenSpec> tokens;   // empty = the built-in demo list
    Decimal usdt = 1000;
    double trades_per_second = 4;
    double volatility = 0.0005;  // standard deviation of one trade's relative price step
    bool wrap_events = true;     // {"stream", "data"} around public events
    // Bench use: the send time (ns of a monotonic clock) as extra digits
    // after the eighth decimal of each price.
    bool stamp_send_time = false;
    std::string totp_secret = "JBSWY3DPEHPK3PXPJBSWY3DP";
    FillMode fill_mode = FillMode::Immediate;
    int fill_delay_ms = 500;
    int partial_parts = 3;
    int partial_interval_ms = 200;
    int challenge_every = 0;  // every Nth placement gets a risk challenge; 0 = none
    // A challenge holds every placement until answered or until it lapses.
    int challenge_lifetime_ms = 120000;
    Market::Settings market;
    SimLogLevel log_level = SimLogLevel::Warning;
    // A network's round trip on the exchange port (HTTPS and WSS): above 0, a
    // relay listens on the advertised port and holds every chunk rtt_ms / 2 in
    // each direction, the TCP handshake included (see LatencyRelay). The
    // control port is never delayed.
    int rtt_ms = 0;
    // The SNTP server's answers (and the time the risk challenges check
    // codes against) run this many seconds ahead of the system clock.
    double sntp_offset_seconds = 0;
};

std::vector<TokenSpec> demo_tokens();

// A local exchange over real TLS: the web trading endpoints, the session
// probe, the token list and IP echo; the public trade stream and the
// private order stream; an account with orders that fill as chosen; risk
// challenges answered by TOTP; faults on request; and a control surface,
// in-process (`control`, `state`) and over HTTPS on a port of its own.
class ExchangeSimulator {
public:
    explicit ExchangeSimulator(SimulatorOptions options);
    ~ExchangeSimulator();
    ExchangeSimulator(const ExchangeSimulator&) = delete;
    ExchangeSimulator& operator=(const ExchangeSimulator&) = delete;

    std::uint16_t port() const;
    std::uint16_t control_port() const;
    std::string host() const;  // "127.0.0.1:<port>"
    std::filesystem::path ca_file() const;

    // The settings file a client needs (hosts with ports, the CA to trust).
    Json client_settings() const;
    // The issued session's headers, as a browser's developer tools show them.
    std::string session_paste_text() const;
    std::string current_listen_key() const;

    // Applies a control object (see README: "price", "fill_mode", "faults", ...).
    // Throws std::invalid_argument for an unknown key or a bad value.
    void control(const Json& changes);
    // Balances, orders, fills, USDT bought, prices, challenges, settings.
    Json state() const;

    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zsim
