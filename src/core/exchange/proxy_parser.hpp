// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <optional>
#include <string>

namespace zemrak {

// Proxy for HTTPS calls, keyed by the request's scheme ("http", "https").
using ProxyMap = std::map<std::string, std::string>;

// From PROXY_TYPE and PROXY_STRING of the settings record, read anew at every
// call; absent means a direct connection.
std::optional<ProxyMap> get_http_proxies();
std::optional<std::string> get_stream_proxy_url();

// The same rules on given values.
std::optional<ProxyMap> http_proxies_for(const std::string& proxy_type, const std::string& proxy_string);
std::optional<std::string> stream_proxy_url_for(const std::string& proxy_type, const std::string& proxy_string);

}  // namespace zemrak
