// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exchange/proxy_parser.hpp"

#include "config/bot_config.hpp"
#include "support/proxy_url.hpp"

#include <vector>

namespace zemrak {
namespace {

// Turns the configured proxy type and colon-separated proxy string into proxy URLs, one form for
// HTTP requests and one for streams. The two getters read the current settings on each call, and
// no URL results when the proxy is off or the string does not fit.
std::vector<std::string> split_at_colons(const std::string& text) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        auto colon = text.find(':', start);
        // For the last piece `colon` is npos, and the huge length makes substr take the rest. An
        // empty text gives one empty part.
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) return parts;
        start = colon + 1;
    }
}

std::optional<std::string> proxy_url(const std::string& proxy_type, const std::string& proxy_string,
                                     const std::string& scheme) {
    if (proxy_type == "none" || proxy_string.empty()) return std::nullopt;
    auto parts = split_at_colons(proxy_string);
    // Either host:port or host:port:user:password. A colon inside a field changes the count and
    // gives no proxy.
    if (parts.size() != 2 && parts.size() != 4) return std::nullopt;
    std::string url = scheme + "://";
    if (parts.size() == 4) url += percent_encode_userinfo(parts[2]) + ":" + percent_encode_userinfo(parts[3]) + "@";
    return url + parts[0] + ":" + parts[1];
}

}  // namespace

std::optional<ProxyMap> http_proxies_for(const std::string& proxy_type, const std::string& proxy_string) {
    // In curl's naming, socks5h leaves resolving host names to the proxy.
    auto url = proxy_url(proxy_type, proxy_string, proxy_type == "socks5" ? "socks5h" : "http");
    if (!url) return std::nullopt;
    return ProxyMap{{"http", *url}, {"https", *url}};
}

std::optional<std::string> stream_proxy_url_for(const std::string& proxy_type, const std::string& proxy_string) {
    return proxy_url(proxy_type, proxy_string, proxy_type == "socks5" ? "socks5" : "http");
}

std::optional<ProxyMap> get_http_proxies() {
    return bot_config().read([](const BotSettings& s) { return http_proxies_for(s.PROXY_TYPE, s.PROXY_STRING); });
}

std::optional<std::string> get_stream_proxy_url() {
    return bot_config().read([](const BotSettings& s) { return stream_proxy_url_for(s.PROXY_TYPE, s.PROXY_STRING); });
}

}  // namespace zemrak
