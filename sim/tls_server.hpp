// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "test_ca.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zsim {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived.
struct RecordedRequest {
    std::string method;
    std::string target;  // path and query
    std::string path;
    std::string query;
    HeaderList headers;  // in arrival order, spelled as sent
    std::string body;
    std::string peer_address;
    std::uint16_t peer_port = 0;  // tells one connection from another

    // Value of the first header of that name, compared without case.
    std::optional<std::string> header(const std::string& name) const;
    // Value of a query parameter, undecoded.
    std::optional<std::string> query_parameter(const std::string& name) const;
};

// What the server does with a request.
struct ScriptedResponse {
    int status = 200;
    HeaderList headers;
    std::string body;
    std::string content_encoding;  // "", "gzip", "deflate", "br" or "zstd"
    std::chrono::milliseconds delay{0};
    bool close_without_answer = false;
    // After the answer, end the connection as a server's idle close does
    // (TLS close_notify, then the TCP end), without announcing it in the answer.
    bool close_after_answer = false;

    static ScriptedResponse json(std::string body, int status = 200);
};

using HttpHandler = std::function<ScriptedResponse(const RecordedRequest&)>;

// The server's end of one WebSocket connection. Used on the server's thread.
class WebSocketPeer {
public:
    virtual ~WebSocketPeer() = default;
    // The next text message; absent once the connection has ended.
    virtual boost::asio::awaitable<std::optional<std::string>> receive() = 0;
    // Queues a text message; messages leave in the order sent.
    virtual void send(std::string text) = 0;
    // Ends the connection at once, without a closing handshake.
    virtual void drop() = 0;
    virtual bool is_open() const = 0;
    virtual const RecordedRequest& upgrade_request() const = 0;
};

// Runs for the length of one connection on the server's thread.
using WebSocketHandler = std::function<boost::asio::awaitable<void>(std::shared_ptr<WebSocketPeer>)>;

// An HTTPS server on a loopback port with a certificate from a test CA.
// Requests are answered on the server's own thread by the handler.
class TlsServer {
public:
    struct Options {
        TlsIdentity identity;
        std::string listen_address = "127.0.0.1";
        std::uint16_t port = 0;       // 0: any free port
        bool record_requests = true;  // off for long runs, where the record would only grow
    };

    TlsServer(Options options, HttpHandler handler);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    // Upgrade requests to `path` become WebSocket connections served by `handler`.
    void set_websocket_handler(const std::string& path, WebSocketHandler handler);
    // The server's own event loop, for timers of a handler.
    boost::asio::io_context& context();

    std::uint16_t port() const;
    std::vector<RecordedRequest> requests() const;
    // How many client connections have ended on the server's side so far.
    std::size_t connections_ended() const;
    void clear_requests();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zsim
