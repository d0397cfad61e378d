// SPDX-License-Identifier: GPL-3.0-or-later
// Proxy builders and the proxy URL parser. Input: byte 0 picks the proxy type,
// the rest is the proxy string. A built URL reads back to the host, port and
// the credentials exactly as typed; any URL that parses builds back to itself.
#include "core/exchange/proxy_parser.hpp"
#include "fuzz_check.hpp"
#include "support/proxy_url.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace zemrak;

namespace {

std::vector<std::string> split_at_colons(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) return parts;
        start = colon + 1;
    }
}

// The URL holds the proxy string's parts unchanged. An "@" in the host or
// port, an empty one, or a port ending in "/" is a typing error that a URL
// cannot carry; those only have to not crash.
void check_built(const std::string& url, const std::string& scheme, const std::string& proxy_string) {
    auto parts = split_at_colons(proxy_string);
    FUZZ_CHECK(parts.size() == 2 || parts.size() == 4);
    FUZZ_CHECK(url.compare(0, scheme.size() + 3, scheme + "://") == 0);
    const std::string& host = parts[0];
    const std::string& port = parts[1];
    auto endpoint = parse_proxy_url(url);
    if (host.empty() || port.empty() || (host + port).find('@') != std::string::npos || port.back() == '/') return;
    FUZZ_CHECK(endpoint.has_value());
    FUZZ_CHECK(endpoint->scheme == scheme && endpoint->host == host && endpoint->port == port);
    if (parts.size() == 4) {
        FUZZ_CHECK(endpoint->user == parts[2] && endpoint->password == parts[3]);
    } else {
        FUZZ_CHECK(!endpoint->user && !endpoint->password);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const kTypes[] = {"none", "http", "socks5", ""};
    std::string type = kTypes[data[0] % 4];
    std::string proxy_string(reinterpret_cast<const char*>(data) + 1, size - 1);

    auto http = http_proxies_for(type, proxy_string);
    auto stream = stream_proxy_url_for(type, proxy_string);
    FUZZ_CHECK(http.has_value() == stream.has_value());
    if (type == "none" || proxy_string.empty()) FUZZ_CHECK(!http);
    if (http) {
        FUZZ_CHECK(http->size() == 2 && http->at("http") == http->at("https"));
        check_built(http->at("https"), type == "socks5" ? "socks5h" : "http", proxy_string);
        check_built(*stream, type == "socks5" ? "socks5" : "http", proxy_string);
    }

    // The whole input as a URL.
    if (auto endpoint = parse_proxy_url(proxy_string)) {
        std::string url = endpoint->scheme + "://";
        if (endpoint->user)
            url += percent_encode_userinfo(*endpoint->user) + ":" + percent_encode_userinfo(*endpoint->password) + "@";
        url += endpoint->host + ":" + endpoint->port;
        auto again = parse_proxy_url(url);
        if (endpoint->port.back() != '/') {
            FUZZ_CHECK(again.has_value());
            FUZZ_CHECK(again->scheme == endpoint->scheme && again->host == endpoint->host &&
                       again->port == endpoint->port);
            FUZZ_CHECK(again->user == endpoint->user && again->password == endpoint->password);
        }
    }
    return 0;
}
