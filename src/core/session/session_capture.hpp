// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/deployment_settings.hpp"
#include "support/header_map.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zemrak {

// Turns a browser's pasted request headers into a header map: "name: value"
// lines, a name and its value on two lines, HTTP/2 pseudo-header lines
// skipped, a paste wrapped in parentheses unwrapped. Pure.
HeaderMap _internal_parse_headers(std::string_view text);

// What the exchange said to a session proved by fetching a listen key.
struct ProbeResult {
    // Unreachable: no answer, a 5xx status or a rate limit: nothing was
    // said about the session.
    enum class Outcome { Key, Expired, Refused, NoKey, Failed, Unreachable, NotConfigured };
    Outcome outcome = Outcome::Failed;
    std::string listen_key;  // with Key
    std::string detail;      // with Failed, Unreachable and NotConfigured: what went wrong
};

// POSTs "{}" to the listen-key path with `headers`, through the proxy the
// settings give at this moment, certificate checked, 10-second limit.
ProbeResult probe_session(const HeaderMap& headers, const DeploymentSettings& settings);

// Receives the operator's messages of a capture or validation.
using SummarySink = std::function<void(const std::string& text)>;

// "config.json" in the app base path.
std::filesystem::path _get_config_path();

enum class CaptureResult { Failed, Saved, NotSaved };

// A browser's request headers are a few kilobytes; a larger paste is refused unread.
inline constexpr std::size_t kMaxPasteBytes = 1024 * 1024;

// Parses, probes, and on success sets the session and saves config.json; the
// proxy values become the active ones whatever the outcome. A chosen proxy
// whose string has neither two nor four parts is warned about (it goes direct). NotSaved: the
// session is proven and in use, but config.json could not be written.
CaptureResult capture_session(std::string_view pasted, const std::string& proxy_type, const std::string& proxy_string,
                              const DeploymentSettings& settings, const SummarySink& summary);

// Probes the headers already in the settings record; sets the listen key on
// success, empties the session otherwise. The result is written only if the
// record still holds the headers probed (a capture may have replaced them
// meanwhile); a result not written is logged at INFO and gives false. True
// when the key was set.
bool _validate_headers_task(const DeploymentSettings& settings, const SummarySink& summary);

// The same check, telling a refused session from an exchange that could
// not be reached: then the session is kept (nothing was said about it) and
// the line "🚨 无法连接交易所，请检查网络或代理：{reason}" is told.
enum class SessionCheck { Valid, Invalid, Unreachable };
SessionCheck check_saved_session(const DeploymentSettings& settings, const SummarySink& summary);

// Writes config.json (headers, listen key, proxy type and string) whole,
// readable by the owner only. True on success.
bool save_local_config(const SummarySink& summary, const std::filesystem::path& path = _get_config_path());

// Reads "request_headers", "proxy_type" and "proxy_string" of config.json
// (read_local_config) into the settings record. Absent members count as
// empty / "none". Returns an error text, empty on success.
std::string load_local_config(const std::filesystem::path& path = _get_config_path());

}  // namespace zemrak
