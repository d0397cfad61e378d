#pragma once

#include "test_ca.hpp"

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

    static ScriptedResponse json(std::string body, int status = 200);
};

using HttpHandler = std::function<ScriptedResponse(const RecordedRequest&)>;

// An HTTPS server on a loopback port with a certificate from a test CA.
// Requests are answered on the server's own thread by the handler.
class TlsServer {
public:
    struct Options {
        TlsIdentity identity;
        std::string listen_address = "127.0.0.1";
        std::uint16_t port = 0;  // 0: any free port
    };

    TlsServer(Options options, HttpHandler handler);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    std::uint16_t port() const;
    std::vector<RecordedRequest> requests() const;
    void clear_requests();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zsim
