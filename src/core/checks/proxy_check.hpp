// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/deployment_settings.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zemrak {

// What one proxy check found: passed or not, and the line for the window log.
struct ProxyCheckResult {
    bool passed = false;
    std::string message;
    // Why it failed ("代理拒绝连接"); empty when it passed.
    std::string failure;
    bool operator==(const ProxyCheckResult&) const = default;
};

inline constexpr std::chrono::milliseconds kProxyCheckLimit{10000};

// The proxy combo's texts and the values the settings record stores:
// "不使用" -> "none", "HTTP" -> "http", "SOCKS5" -> "socks5"; absent for any other text.
std::optional<std::string> stored_proxy_type(std::string_view type_text);
// The combo text for a stored type; any unknown stored value shows "不使用".
std::string combo_text_for_stored_proxy_type(std::string_view stored_type);
// The type text a check and its log line use for a stored type: the combo
// text for the three known values, the stored value itself otherwise.
std::string check_text_for_stored_proxy_type(std::string_view stored_type);

// True when a type text and a (trimmed) string name a proxy to check; the
// button logs "ℹ️ 未设置代理，无需检测。" otherwise.
bool proxy_check_needed(std::string_view type_text, std::string_view proxy_string);

// The warning for a stored proxy whose string has neither two nor four
// parts while a type other than "none" is chosen: runs then go direct.
// Absent when the proxy is usable or none is set.
std::optional<std::string> proxy_format_warning(const std::string& stored_type, const std::string& proxy_string);

// The proxy a run uses, for the operator: "HTTP 127.0.0.1:8080" or
// "SOCKS5 …" (host and port only: credentials are never shown), or
// "不使用（直连）" when requests go direct.
std::string proxy_display(const std::string& stored_type, const std::string& proxy_string);

// One GET of "https://<ip_echo_host>/?format=json" through the proxy that
// runs would use for the same type and string (the http_proxies_for URL),
// certificate verified, within `limit`. Reads and writes no settings field
// and logs nothing; blocks, so call it on a worker thread.
ProxyCheckResult _test_proxy_logic(const std::string& proxy_string, const std::string& type_text,
                                   const DeploymentSettings& settings,
                                   std::chrono::milliseconds limit = kProxyCheckLimit);

// The same check for a stored type ("http", "socks5"; any other value fails
// without a request). The start-up checks use it for the saved proxy.
ProxyCheckResult check_stored_proxy(const std::string& stored_type, const std::string& proxy_string,
                                    const DeploymentSettings& settings,
                                    std::chrono::milliseconds limit = kProxyCheckLimit);

// The button's worker: makes the type and string the active proxy of the
// settings record, checks it, and gives the result line to `summary`.
using ProxyCheckSink = std::function<void(const std::string& text)>;
ProxyCheckResult run_proxy_check_for_button(const std::string& proxy_string, const std::string& type_text,
                                            const DeploymentSettings& settings, const ProxyCheckSink& summary,
                                            std::chrono::milliseconds limit = kProxyCheckLimit);

}  // namespace zemrak
