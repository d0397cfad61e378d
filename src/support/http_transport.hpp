#pragma once

#include "support/header_map.hpp"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace zemrak {

// No answer came: no connection, proxy or TLS failure, time-out.
class HttpTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
