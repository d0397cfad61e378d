// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/header_map.hpp"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace zemrak {

// Why no answer came, as far as the operator can act on it.
enum class TransportFailure {
    Refused,       // nobody listens at the address
    HostNotFound,  // the name does not resolve
    TimedOut,
    Certificate,      // the server's certificate or host name did not verify
    TlsHandshake,     // the secure connection could not be set up
    ProxyRefused,     // the proxy is not there or would not connect onward
    ProxyAuth,        // the proxy wants (other) credentials
    Reset,            // the connection ended before an answer
    TooLarge,         // the answer, decoded, is above 16 MiB
    HeadersTooLarge,  // the answer's header lines are beyond what is read
    Other,
};

// The failure in Chinese, for the operator's lines: "连接被拒绝", "找不到主机", ...
const char* transport_failure_phrase(TransportFailure kind);

// No answer came: no connection, proxy or TLS failure, time-out. what() is
// the transport's own (English) detail, for the process log.
class HttpTransportError : public std::runtime_error {
public:
    explicit HttpTransportError(const std::string& detail, TransportFailure kind = TransportFailure::Other)
        : std::runtime_error(detail), kind_(kind) {}
    TransportFailure kind() const { return kind_; }
    std::string phrase() const { return transport_failure_phrase(kind_); }

private:
    TransportFailure kind_;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HeaderMap headers;
    std::optional<std::string> body;  // sent as JSON unless the headers name a type
    std::chrono::milliseconds timeout{10000};
    std::optional<std::string> proxy_url;  // absent: direct
    std::optional<std::string> ca_file;    // absent: the system's trust store
    // true: an idle kept connection of the process is used when it leads to
    // the same origin through the same proxy with the same CA file, and is
    // kept open afterwards for the next request, from any thread. false: a
    // connection of its own, closed after the answer.
    bool reuse_connection = true;
};

struct HttpResponse {
    long status = 0;
    ResponseHeaders headers;
    std::string body;  // decoded from gzip, deflate, br or zstd
};

// One blocking HTTPS exchange. The server certificate and host name are
// verified on every new connection. Never retries: a request whose kept
// connection dies before an answer fails like one on a new connection would.
// Idle connections are kept per route and shared by all threads (see
// reuse_connection), one request on a connection at a time; requests share
// nothing else: no cookies, no TLS sessions, no learned state.
// Throws HttpTransportError.
HttpResponse http_perform(const HttpRequest& request);

}  // namespace zemrak
