// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/websocket_client.hpp"

#include "support/proxy_url.hpp"
#include "support/system_trust.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace zemrak {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Opens a WebSocket over TLS, directly or through a proxy, and carries text messages over it.
// WebSocketConnection::open prepares the trusted roots, starts a timer and runs
// BeastConnection::open, which resolves, connects, tunnels if asked, then does the TLS and
// WebSocket handshakes in that order on one socket. The timer and the steps share the timed_out_
// flag: the timer sets it and closes the socket, and the steps test it when they resume. Failures
// are sorted by error code, so that a lost peer, a cancellation and an expired limit reach the
// caller as different exceptions.
bool is_closing_error(const boost::system::error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::connection_refused || ec == asio::error::broken_pipe ||
           ec == asio::error::connection_aborted || ec == ssl::error::stream_truncated ||
           ec == asio::error::bad_descriptor || ec == asio::error::not_connected;
}

// A refused TCP connect counts as closing too, so it surfaces as ConnectionClosed. A cancelled
// operation is not in that list and leaves as a system_error that keeps its code, by which the
// caller can recognise it.
[[noreturn]] void fail(const boost::system::error_code& ec, const std::string& what) {
    if (is_closing_error(ec)) throw ConnectionClosed(what + ": " + ec.message());
    throw boost::system::system_error(ec, what);
}

// A stop (cancellation) during a step that otherwise reports its failure as
// text stays a cancellation, so the caller can tell it from a failure.
void throw_if_cancelled(const boost::system::error_code& ec) {
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
}

// Only parses the text, with no name lookup; the error code overload keeps an ordinary host name
// from throwing.
bool is_ip_literal(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// async_write completes only when all of `data` is sent or an error occurs. `data` is a reference,
// so the caller's string must live until the co_await ends, as a temporary in the awaited
// expression does.
asio::awaitable<void> write_all(tcp::socket& socket, const std::string& data) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(data), asio::as_tuple(asio::use_awaitable));
    if (ec) fail(ec, "proxy write");
}

asio::awaitable<std::string> read_exact(tcp::socket& socket, std::size_t size) {
    // The string gets its full size first because the buffer covers just the existing characters.
    // The read ends when it is full; a peer that closes earlier gives end of file, which `fail`
    // turns into ConnectionClosed.
    std::string data(size, '\0');
    auto [ec, n] = co_await asio::async_read(socket, asio::buffer(data), asio::as_tuple(asio::use_awaitable));
    if (ec) fail(ec, "proxy read");
    co_return data;
}

constexpr std::size_t kMaxConnectReply = 16 * 1024;

asio::awaitable<void> http_connect(tcp::socket& socket, const ProxyEndpoint& proxy, const std::string& host,
                                   const std::string& port) {
    // A colon in the host marks an IPv6 literal, which needs brackets to set it apart from the
    // port: "::1" with port 443 becomes "[::1]:443".
    std::string authority = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (proxy.user) {
        std::string credentials = *proxy.user + ":" + *proxy.password;
        std::string encoded(beast::detail::base64::encoded_size(credentials.size()), '\0');
        // encoded_size only sizes the buffer; encode returns the count it wrote, and the string is
        // cut to that so no filler reaches the header.
        encoded.resize(beast::detail::base64::encode(encoded.data(), credentials.data(), credentials.size()));
        request += "Proxy-Authorization: Basic " + encoded + "\r\n";
    }
    request += "\r\n";
    co_await write_all(socket, request);
    // The reply's head is a few hundred bytes; a proxy that sends more is
    // not read into memory without end.
    std::string reply;
    // `n` counts the bytes up to and including the blank line, while `reply` may hold more, since
    // a read takes whatever has arrived. A buffer that reaches its limit without a blank line ends
    // with not_found.
    auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(reply, kMaxConnectReply), "\r\n\r\n",
                                                   asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::not_found) throw std::runtime_error("proxy CONNECT reply longer than 16 KiB");
    if (ec) fail(ec, "proxy CONNECT");
    // Bytes past the head would sit in `reply` and be missing from the socket when the TLS
    // handshake reads it. The client speaks first in TLS, so the target has no reason to have sent
    // any yet.
    if (reply.size() > n) throw std::runtime_error("proxy sent data before the tunnel was ready");
    std::string status_line = reply.substr(0, reply.find("\r\n"));
    auto space = status_line.find(' ');
    // In "HTTP/1.1 200 OK" the space is at index 8 and the three characters from index 9 are
    // compared. A line that ends at the space compares an empty text and is refused.
    if (space == std::string::npos || status_line.compare(space + 1, 3, "200") != 0) {
        throw std::runtime_error("proxy refused CONNECT: " + status_line);
    }
}

asio::awaitable<void> socks5_connect(tcp::socket& socket, const ProxyEndpoint& proxy, const std::string& host,
                                     const std::string& port) {
    // Offer "no authentication" and "user name and password" together.
    co_await write_all(socket, std::string("\x05\x02\x00\x02", 4));
    std::string choice = co_await read_exact(socket, 2);
    if (choice[0] != 0x05) throw std::runtime_error("not a SOCKS5 proxy");
    // The proxy picks one of the two offered methods. With 0x00 the exchange goes straight on to
    // the request; any choice other than 0x00 and 0x02 is a refusal.
    if (choice[1] == 0x02) {
        if (!proxy.user) throw std::runtime_error("SOCKS5 proxy asks for a password, none configured");
        const std::string& user = *proxy.user;
        const std::string& password = *proxy.password;
        // Each length travels in a single byte, so a longer value could not be announced and the
        // proxy would read the rest as something else.
        if (user.size() > 255 || password.size() > 255) throw std::runtime_error("SOCKS5 credentials too long");
        std::string auth = "\x01";
        auth += static_cast<char>(user.size());
        auth += user;
        auth += static_cast<char>(password.size());
        auth += password;
        co_await write_all(socket, auth);
        std::string verdict = co_await read_exact(socket, 2);
        if (verdict[1] != 0x00) throw std::runtime_error("SOCKS5 proxy refused the user name or password");
    } else if (choice[1] != 0x00) {
        throw std::runtime_error("SOCKS5 proxy accepts none of the offered methods");
    }

    // The length is given because the text ends in a zero byte, at which the plain constructor
    // would stop, one byte short.
    std::string request("\x05\x01\x00", 3);
    // A host name goes to the proxy as it is (address type 3), for "socks5"
    // as for "socks5h": resolving it here would send a DNS query for the
    // exchange around the proxy.
    const std::string& target = host;
    if (is_ip_literal(target)) {
        auto address = asio::ip::make_address(target);
        if (address.is_v4()) {
            request += '\x01';
            auto bytes = address.to_v4().to_bytes();
            request.append(bytes.begin(), bytes.end());
        } else {
            request += '\x04';
            auto bytes = address.to_v6().to_bytes();
            request.append(bytes.begin(), bytes.end());
        }
    } else {
        if (target.size() > 255) throw std::runtime_error("host name too long for SOCKS5");
        request += '\x03';
        request += static_cast<char>(target.size());
        request += target;
    }
    // The port goes as two bytes, high one first: 443 is 1 * 256 + 187, so 0x01 and then 0xBB.
    unsigned port_number = static_cast<unsigned>(std::stoul(port));
    request += static_cast<char>((port_number >> 8) & 0xFF);
    request += static_cast<char>(port_number & 0xFF);
    co_await write_all(socket, request);

    std::string head = co_await read_exact(socket, 4);
    if (head[1] != 0x00) {
        throw std::runtime_error("SOCKS5 proxy refused the connection (reply " + std::to_string(head[1]) + ")");
    }
    // The fourth byte tells the form of the address that follows: 4 bytes for IPv4, 16 for IPv6,
    // or a name led by its own length byte. That byte is read as unsigned so that a length over
    // 127 does not turn negative.
    std::size_t rest = head[3] == 0x01 ? 4 : head[3] == 0x04 ? 16 : 0;
    if (head[3] == 0x03) rest = static_cast<unsigned char>((co_await read_exact(socket, 1))[0]);
    // These bytes must still be taken off the socket, or the TLS handshake would read them as the
    // server's answer. For an IPv4 address that is 4 + 2 = 6 bytes.
    co_await read_exact(socket, rest + 2);  // bound address and port, unused
}

class BeastConnection : public WebSocketConnection {
public:
    BeastConnection(asio::any_io_executor executor, ssl::context context)
        : context_(std::move(context)), ws_(executor, context_), resolver_(executor) {}

    // The opening's time limit: every pending step ends (a name resolution
    // included), and no step that completes afterwards counts as success.
    bool timed_out() const { return timed_out_; }
    void time_out() {
        // The flag is set before anything is cancelled, so a step that wakes because of it already
        // finds the limit marked as passed. The resolver is cancelled by itself because closing
        // the socket does not reach it.
        timed_out_ = true;
        resolver_.cancel();
        close_now();
    }

    asio::awaitable<void> open(const WebSocketTarget& target) {
        std::optional<ProxyEndpoint> proxy;
        if (target.proxy_url) {
            proxy = parse_proxy_url(*target.proxy_url);
            if (!proxy) throw std::runtime_error("malformed proxy address");
        }
        // With a proxy only the proxy's own name is resolved here; the target's name is handed on
        // in the tunnel request.
        std::string connect_host = proxy ? proxy->host : target.host;
        std::string connect_port = proxy ? proxy->port : target.port;
        auto [rec, endpoints] =
            co_await resolver_.async_resolve(connect_host, connect_port, asio::as_tuple(asio::use_awaitable));
        // The time is checked before the error: the limit ends a lookup by cancelling it, which
        // would otherwise look like the caller's own cancellation. The later steps keep the same
        // order.
        check_time();
        throw_if_cancelled(rec);
        if (rec) throw std::runtime_error("cannot resolve " + connect_host + ": " + rec.message());
        tcp::socket& socket = beast::get_lowest_layer(ws_).socket();
        // A range connect opens a new socket for each address: none after the limit.
        auto before_each = [this](const boost::system::error_code&, const tcp::endpoint&) { return !timed_out_; };
        auto [cec, endpoint] =
            co_await asio::async_connect(socket, endpoints, before_each, asio::as_tuple(asio::use_awaitable));
        check_time();
        if (cec) fail(cec, "connect to " + connect_host + ":" + connect_port);
        socket.set_option(tcp::no_delay(true));
        if (proxy) {
            if (proxy->scheme == "http") {
                co_await http_connect(socket, *proxy, target.host, target.port);
            } else if (proxy->scheme == "socks5" || proxy->scheme == "socks5h") {
                co_await socks5_connect(socket, *proxy, target.host, target.port);
            } else {
                throw std::runtime_error("unsupported proxy scheme " + proxy->scheme);
            }
            // Catches a tunnel that was finished just as the limit passed. One broken off by the
            // limit throws before this line, and WebSocketConnection::open turns that into
            // OpeningTimedOut.
            check_time();
        }
        if (!is_ip_literal(target.host)) {
            // SNI is for DNS names only.
            if (!SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), target.host.c_str())) {
                throw std::runtime_error("cannot set the TLS server name");
            }
        }
        // Both settings must be in place before the handshake, which is when they are applied: the
        // first demands a valid chain, the second that the certificate names the target host, also
        // when a proxy lies between.
        ws_.next_layer().set_verify_mode(ssl::verify_peer);
        ws_.next_layer().set_verify_callback(ssl::host_name_verification(target.host));
        auto [hec] =
            co_await ws_.next_layer().async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
        check_time();
        if (hec) {
            throw_if_cancelled(hec);
            // The handshake's own error says only that verification failed; the verify result
            // holds the cause, such as an expired certificate. When it reports no problem, the
            // failure lay elsewhere and the handshake's message is used.
            long verify = SSL_get_verify_result(ws_.next_layer().native_handle());
            std::string reason = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : hec.message();
            // A chain that verified but was refused by the host-name check
            // (OpenSSL leaves no specific reason for that).
            if ((verify == X509_V_OK || verify == X509_V_ERR_UNSPECIFIED) &&
                hec.category() == asio::error::get_ssl_category() &&
                ERR_GET_REASON(static_cast<unsigned long>(hec.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
                reason = "no alternative certificate subject name matches target host name '" + target.host + "'";
            }
            throw std::runtime_error("TLS handshake with " + target.host + " failed: " + reason);
        }
        websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
        // The idle limit is what notices a peer that vanished without closing. With pings on, a
        // quiet but live connection answers in time and is kept.
        timeouts.idle_timeout = std::chrono::duration_cast<websocket::stream_base::duration>(target.silence_limit);
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        // A message over 16 MiB fails the read, which bounds what one message can make
        // read_buffer_ hold.
        ws_.read_message_max(16 * 1024 * 1024);
        // The port is left out when it is the default for TLS: port 443 sends the bare host, port
        // 8443 sends the host followed by ":8443".
        std::string host_header = target.host + (target.port == "443" ? "" : ":" + target.port);
        auto [wec] = co_await ws_.async_handshake(host_header, target.path, asio::as_tuple(asio::use_awaitable));
        check_time();
        if (wec) {
            throw_if_cancelled(wec);
            if (is_closing_error(wec)) fail(wec, "WebSocket handshake");
            throw std::runtime_error("WebSocket handshake refused: " + wec.message());
        }
    }

    asio::awaitable<std::string> read() override {
        read_buffer_.clear();  // one buffer for the connection's life, not one allocation per message
        auto [ec, n] = co_await ws_.async_read(read_buffer_, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
            // Silence past the idle limit is reported as a closed connection, so callers handle a
            // vanished peer like one that hung up.
            if (ec == beast::error::timeout) throw ConnectionClosed("连接静默超时（未收到任何数据，心跳也无应答）");
            fail(ec, "read");
        }
        // The text is copied out because the next read clears the buffer. Two reads at once would
        // share that buffer, so one must end before the next begins.
        co_return beast::buffers_to_string(read_buffer_.data());
    }

    // The text is taken by value so that it lives in the coroutine until the write has finished
    // with its buffer.
    asio::awaitable<void> write(std::string text) override {
        ws_.text(true);
        auto [ec, n] = co_await ws_.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        if (ec) fail(ec, "write");
    }

    void close_now() override {
        // Errors are collected and ignored, so a socket that is already closed does not throw. No
        // WebSocket close frame or TLS goodbye is sent, and so nothing here waits for the peer.
        boost::system::error_code ec;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
    }

private:
    void check_time() const {
        if (timed_out_) throw OpeningTimedOut("opening the connection timed out");
    }

    // Must stay declared before ws_, whose constructor uses it: members are built in the order of
    // declaration.
    ssl::context context_;
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
    tcp::resolver resolver_;
    bool timed_out_ = false;  // touched on the connection's executor only
    beast::flat_buffer read_buffer_;
};

}  // namespace

std::pair<std::string, std::string> split_host_port(const std::string& host_port) {
    auto colon = host_port.rfind(':');
    // A "]" after the last colon means that the colon belongs to a bracketed IPv6 address: "[::1]"
    // has no port and gets 443, while "[::1]:8443" is split before 8443.
    if (colon == std::string::npos || host_port.find(']', colon) != std::string::npos) return {host_port, "443"};
    return {host_port.substr(0, colon), host_port.substr(colon + 1)};
}

asio::awaitable<std::shared_ptr<WebSocketConnection>> WebSocketConnection::open(WebSocketTarget target,
                                                                                std::chrono::milliseconds timeout) {
    ssl::context context(ssl::context::tls_client);
    // A given file replaces the system's roots rather than adding to them. The roots are loaded
    // before the context is moved into the connection, whose TLS stream is built from it.
    if (target.ca_file) {
        context.load_verify_file(*target.ca_file);
    } else {
        trust_system_roots(context.native_handle());
    }
    auto executor = co_await asio::this_coro::executor;
    auto connection = std::make_shared<BeastConnection>(executor, std::move(context));
    // At the time limit every step of the opening under way ends, whichever it is.
    asio::steady_timer limit(executor, timeout);
    // The handler holds a share of the connection, so the object still exists if the timer fires
    // late. A cancelled timer calls it with an error, and then nothing is closed.
    limit.async_wait([connection](boost::system::error_code ec) {
        if (!ec) connection->time_out();
    });
    try {
        co_await connection->open(target);
    } catch (const OpeningTimedOut&) {
        limit.cancel();
        throw;
    } catch (...) {
        limit.cancel();
        // Once the limit has closed the socket, the step under way fails with some unrelated
        // error, so that error is replaced by the real cause.
        if (connection->timed_out()) throw OpeningTimedOut("opening the connection timed out");
        throw;
    }
    // A limit that expired while the last step completed has its handler
    // queued: the opening counts as timed out, not as a success.
    if (limit.cancel() == 0 || connection->timed_out()) {
        // The connection may be fully open here, so it is closed before the throw instead of being
        // left to the last owner's release.
        connection->close_now();
        throw OpeningTimedOut("opening the connection timed out");
    }
    co_return connection;
}

}  // namespace zemrak
