// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zemrak {

struct WebSocketTarget {
    std::string host;  // a DNS name or an IP literal
    std::string port;
    std::string path;
    std::optional<std::string> ca_file;  // absent: the system's trust store
    // "http://", "socks5://" or "socks5h://"; either SOCKS5 scheme gets the
    // host name, never an address resolved here.
    std::optional<std::string> proxy_url;
    // A connection that brings no frame for this long (a ping is sent
    // halfway, so a live peer answers with a pong) is closed as dropped.
    std::chrono::milliseconds silence_limit{30000};
};

// The connection was closed or refused: the peer went away, not something odd.
class ConnectionClosed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The opening did not finish within its time limit.
class OpeningTimedOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A WebSocket over TLS, optionally through an HTTP CONNECT or SOCKS5 proxy.
// The server certificate and host name are always verified.
class WebSocketConnection : public std::enable_shared_from_this<WebSocketConnection> {
public:
    virtual ~WebSocketConnection() = default;

    // Connects, tunnels, shakes hands; the whole opening is bounded by
    // `timeout`. Throws ConnectionClosed for a refused or closed connection,
    // std::runtime_error / boost::system::system_error for anything else.
    static boost::asio::awaitable<std::shared_ptr<WebSocketConnection>> open(WebSocketTarget target,
                                                                             std::chrono::milliseconds timeout);

    // The next text message. Throws ConnectionClosed when the connection ends.
    virtual boost::asio::awaitable<std::string> read() = 0;
    virtual boost::asio::awaitable<void> write(std::string text) = 0;
    // Ends the connection at once; a pending read ends with ConnectionClosed.
    virtual void close_now() = 0;
};

// "host:port" split at the last colon; the port defaults to 443.
std::pair<std::string, std::string> split_host_port(const std::string& host_port);

}  // namespace zemrak
