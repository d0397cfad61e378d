// SPDX-License-Identifier: GPL-3.0-or-later
#include "tls_server.hpp"

#include "compression.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <deque>
#include <map>

#include <thread>

namespace zsim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace websocket = beast::websocket;

namespace {

using SecureStream = beast::ssl_stream<beast::tcp_stream>;

// Runs an HTTPS and WebSocket server as coroutines on one thread, with answers scripted by
// callbacks. The accept loop starts one session per connection; a session reads requests, turns
// each into a RecordedRequest, and passes it to the HTTP handler, whose ScriptedResponse decides
// the answer, its delay and how the connection ends. An upgrade to a registered path instead moves
// the TLS stream into a BeastWebSocketPeer, which the WebSocket handler drives until it returns.
// The recorded requests and the WebSocket handlers are shared with callers on other threads, so a
// mutex guards them.
class BeastWebSocketPeer : public WebSocketPeer, public std::enable_shared_from_this<BeastWebSocketPeer> {
public:
    BeastWebSocketPeer(SecureStream stream, RecordedRequest request)
        : ws_(std::move(stream)), request_(std::move(request)) {}

    // Completes the handshake from a request the session has already read. A failure throws into
    // the session's catch, and open_ stays false, so send() discards its text.
    asio::awaitable<void> accept(const http::request<http::string_body>& upgrade) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        co_await ws_.async_accept(upgrade, asio::use_awaitable);
        open_ = true;
    }

    asio::awaitable<std::optional<std::string>> receive() override {
        beast::flat_buffer buffer;
        // as_tuple returns the error as a value instead of throwing, so a normal close and a
        // broken connection both end as an absent message.
        auto [ec, size] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            open_ = false;
            co_return std::nullopt;
        }
        co_return beast::buffers_to_string(buffer.data());
    }

    // Text sent on a closed peer is dropped silently. Otherwise it is queued, and a write loop is
    // started unless one is already running. The loop holds a shared_ptr, so the peer must itself
    // be owned by one, and it stays alive until the queue is done even if the handler has
    // returned.
    void send(std::string text) override {
        if (!open_) return;
        outbox_.push_back(std::move(text));
        if (!writing_) asio::co_spawn(ws_.get_executor(), write_loop(shared_from_this()), asio::detached);
    }

    // Sends neither a WebSocket close frame nor a TLS close_notify. A pending read or write then
    // completes with an error, which makes receive() return nothing. Socket errors are ignored
    // because the client may already be gone.
    void drop() override {
        open_ = false;
        boost::system::error_code ec;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

    bool is_open() const override { return open_; }
    const RecordedRequest& upgrade_request() const override { return request_; }

private:
    // Writes one message at a time, since Beast allows a single outstanding write per stream.
    // Messages queued during a write are picked up by the next pass.
    static asio::awaitable<void> write_loop(std::shared_ptr<BeastWebSocketPeer> self) {
        self->writing_ = true;
        while (!self->outbox_.empty() && self->open_) {
            // Moved into the coroutine frame because the buffer must stay valid during the write,
            // while send() may change the queue.
            std::string text = std::move(self->outbox_.front());
            self->outbox_.pop_front();
            self->ws_.text(true);
            auto [ec, n] = co_await self->ws_.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
            if (ec) self->open_ = false;
        }
        // Discards what a failed write or a drop() left behind; after a normal end the queue is
        // already empty.
        self->outbox_.clear();
        self->writing_ = false;
    }

    websocket::stream<SecureStream> ws_;
    RecordedRequest request_;
    std::deque<std::string> outbox_;
    bool writing_ = false;
    bool open_ = false;
};

bool iequal(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: tolower is undefined for negative char values.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (iequal(key, name)) return value;
    }
    return std::nullopt;
}

// Splits on '&' and then on the first '='. For "a=1&b", "a" gives "1" and "b" gives an empty
// string, while a missing name gives no value. With duplicates the first one wins.
std::optional<std::string> RecordedRequest::query_parameter(const std::string& name) const {
    std::size_t start = 0;
    while (start <= query.size() && !query.empty()) {
        std::size_t end = query.find('&', start);
        std::string item = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::size_t eq = item.find('=');
        if (item.substr(0, eq) == name) return eq == std::string::npos ? "" : item.substr(eq + 1);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

ScriptedResponse ScriptedResponse::json(std::string body, int status) {
    ScriptedResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers = {{"Content-Type", "application/json"}};
    return response;
}

// The acceptor and the sessions use io, so it is declared before the acceptor and outlives it on
// destruction. One thread runs io: sessions interleave only where they await, and a handler that
// blocks holds up every connection.
struct TlsServer::Impl {
    std::atomic<std::size_t> ended{0};  // before io: sessions count their end while io is destroyed
    asio::io_context io;
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    HttpHandler handler;
    std::map<std::string, WebSocketHandler> websocket_handlers;
    mutable std::mutex mutex;
    std::vector<RecordedRequest> recorded;
    std::thread thread;
    bool stopped = false;
    bool record_requests = true;

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) {
                // Only a closed acceptor ends the loop; another error, such as a client that gave
                // up before being accepted, costs just that connection.
                if (!acceptor.is_open()) co_return;
                continue;
            }
            asio::co_spawn(io, session(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> session(tcp::socket socket) {
        // Counts the session on every way out: return, exception, or destruction while suspended.
        // Declared first, it is destroyed after the stream local to this session.
        struct CountEnd {
            std::atomic<std::size_t>& ended;
            ~CountEnd() { ++ended; }
        } count_end{ended};
        std::string peer;
        std::uint16_t peer_port = 0;
        boost::system::error_code ec;
        // Fails without throwing if the client has already left; the address then stays empty and
        // the port 0.
        auto endpoint = socket.remote_endpoint(ec);
        if (!ec) {
            peer = endpoint.address().to_string();
            peer_port = endpoint.port();
        }
        socket.set_option(tcp::no_delay(true), ec);  // answers leave at once, not after the client's ACK
        beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls);
        try {
            co_await stream.async_handshake(ssl::stream_base::server, asio::use_awaitable);
            // Lives across requests because a read may take in bytes of the next one, which must
            // be kept for the following pass.
            beast::flat_buffer buffer;
            for (;;) {
                http::request<http::string_body> request;
                co_await http::async_read(stream, buffer, request, asio::use_awaitable);
                RecordedRequest record = to_record(request, peer, peer_port);
                // Recorded before the answer, so a client that has its answer can already find the
                // request in requests().
                if (record_requests) {
                    std::lock_guard lock(mutex);
                    recorded.push_back(record);
                }
                if (websocket::is_upgrade(request)) {
                    // The handler is copied under the lock and run after it is released, since a
                    // mutex must not be held across an await. The lookup ignores the query, and a
                    // path without a handler falls through to the HTTP handler.
                    WebSocketHandler ws_handler;
                    {
                        std::lock_guard lock(mutex);
                        auto it = websocket_handlers.find(record.path);
                        if (it != websocket_handlers.end()) ws_handler = it->second;
                    }
                    if (ws_handler) {
                        auto peer_end = std::make_shared<BeastWebSocketPeer>(std::move(stream), record);
                        co_await peer_end->accept(request);
                        co_await ws_handler(peer_end);
                        // The stream now belongs to the peer, so this session must not read from
                        // it again.
                        co_return;
                    }
                }
                ScriptedResponse scripted = handler(record);
                if (scripted.delay.count() > 0) {
                    // Suspends only this session; other connections are served during the delay.
                    asio::steady_timer timer(io, scripted.delay);
                    co_await timer.async_wait(asio::use_awaitable);
                }
                if (scripted.close_without_answer) {
                    beast::get_lowest_layer(stream).socket().close(ec);
                    co_return;
                }
                http::response<http::string_body> response{static_cast<http::status>(scripted.status),
                                                           request.version()};
                // insert keeps repeated names, such as several Set-Cookie headers, where the set
                // below replaces an earlier Content-Encoding.
                for (const auto& [name, value] : scripted.headers) response.insert(name, value);
                if (!scripted.content_encoding.empty()) {
                    response.set(http::field::content_encoding, scripted.content_encoding);
                }
                response.body() = encode_content(scripted.body, scripted.content_encoding);
                response.keep_alive(request.keep_alive());
                // Must follow the encoding of the body, because Content-Length is taken from the
                // body as it stands here.
                response.prepare_payload();
                co_await http::async_write(stream, response, asio::use_awaitable);
                if (scripted.close_after_answer) {
                    // Send close_notify, then end the TCP connection without waiting long for the reply.
                    beast::get_lowest_layer(stream).expires_after(std::chrono::milliseconds(100));
                    co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
                    beast::get_lowest_layer(stream).socket().close(ec);
                    co_return;
                }
                if (!request.keep_alive()) break;
            }
            co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
        } catch (const std::exception&) {
            // A client that went away or failed the handshake ends its session.
        }
    }

    // Splits at the first '?': "/a?b=1" gives path "/a" and query "b=1". The strings are copies,
    // as Beast's accessors return views into the request.
    static RecordedRequest to_record(const http::request<http::string_body>& request, const std::string& peer,
                                     std::uint16_t peer_port) {
        RecordedRequest record;
        record.method = std::string(request.method_string());
        record.target = std::string(request.target());
        auto question = record.target.find('?');
        record.path = record.target.substr(0, question);
        if (question != std::string::npos) record.query = record.target.substr(question + 1);
        for (const auto& field : request) {
            record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        record.body = request.body();
        record.peer_address = peer;
        record.peer_port = peer_port;
        return record;
    }
};

// The handler and the options are stored before the thread starts, so the sessions read them
// without a lock. A bad certificate, key or address, or a port in use, throws before any thread
// exists. The accept loop is spawned before run(), which would return at once without work.
TlsServer::TlsServer(Options options, HttpHandler handler) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->record_requests = options.record_requests;
    impl_->tls.use_certificate_chain(asio::buffer(options.identity.certificate_pem));
    impl_->tls.use_private_key(asio::buffer(options.identity.private_key_pem), ssl::context::pem);
    tcp::endpoint endpoint(asio::ip::make_address(options.listen_address), options.port);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

// The thread must be joined before Impl goes: it uses io, and destroying a joinable std::thread
// terminates the process.
TlsServer::~TlsServer() { stop(); }

void TlsServer::set_websocket_handler(const std::string& path, WebSocketHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->websocket_handlers[path] = std::move(handler);
}

asio::io_context& TlsServer::context() { return impl_->io; }

// Asks the bound socket, so a requested port 0 comes back as the one the system chose.
std::uint16_t TlsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::vector<RecordedRequest> TlsServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::size_t TlsServer::connections_ended() const { return impl_->ended.load(); }

void TlsServer::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->recorded.clear();
}

// Later calls return at once, so the destructor may follow an explicit stop. Call it from a thread
// other than the server's, which it joins. Sessions still suspended are not finished here; they
// are destroyed, and counted, together with io.
void TlsServer::stop() {
    if (impl_->stopped) return;
    impl_->stopped = true;
    asio::post(impl_->io, [this] {
        boost::system::error_code ec;
        impl_->acceptor.close(ec);
    });
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace zsim
