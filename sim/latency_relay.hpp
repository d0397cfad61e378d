// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace zsim {

// A TCP relay that makes a loopback server feel a network away. It listens on
// a port of its own, opens a connection to the target for every client, and
// passes the bytes both ways on its own event loop (its own thread), each
// chunk held half a round trip in each direction, in order. TLS handshakes
// and requests through it therefore pay real round trips.
//
// The client's TCP connect ends at once (the kernel accepts it locally), so
// the relay charges the TCP handshake instead as a hold: nothing a new
// connection sends moves on before one whole round trip has passed since the
// accept, as if the SYN and SYN-ACK had crossed first. A TLS 1.3 request on a
// new connection thus takes about 3 round trips (connect, handshake, request),
// a second request on the same connection about 1.
//
// Closing is forwarded like data: an orderly end (FIN) reaches the other side
// half a round trip later as a shutdown of sending; a reset or error closes
// both sockets at that time. At most a few MiB wait in each direction; beyond
// that the relay stops reading, as a full network path would.
class LatencyRelay {
public:
    struct Options {
        std::string listen_address = "127.0.0.1";
        std::uint16_t port = 0;  // 0: any free port
        std::string target_address = "127.0.0.1";
        std::uint16_t target_port = 0;
        std::chrono::microseconds round_trip{0};  // each direction carries half
    };

    explicit LatencyRelay(Options options);
    ~LatencyRelay();
    LatencyRelay(const LatencyRelay&) = delete;
    LatencyRelay& operator=(const LatencyRelay&) = delete;

    std::uint16_t port() const;
    // Ends every relayed connection and the relay's thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zsim
