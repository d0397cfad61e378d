// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/deployment_settings.hpp"
#include "core/checks/proxy_check.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace zemrak {

// Where a start-up sequence ended.
enum class StartupOutcome {
    NoConfig,      // no config.json: defaults kept
    LoadFailed,    // config.json unreadable, not a JSON object, or of wrong member types
    ProxyFailed,   // the saved proxy failed its check: headers not loaded
    SessionValid,  // proxy restored (or none) and a fresh listen key
    NoSession,     // proxy restored (or none), the saved session not valid
};

// Receives each SUMMARY line of the sequence.
using StartupSummarySink = std::function<void(const std::string& text)>;
// Shows the stored proxy in the window: the stored type ("none", "http",
// "socks5" or whatever the file holds) and the stored string, both as saved.
using ProxyUiCallback = std::function<void(const std::string& stored_type, const std::string& proxy_string)>;

// The start-up checks, on the calling (worker) thread: reads config.json at
// `config_path`, writes PROXY_TYPE and PROXY_STRING to the settings record
// itself, passes both to `update_proxy_ui`, checks a saved proxy (within
// `proxy_check_limit`), then loads the saved headers and validates them.
// Never writes config.json; touches no widget.
StartupOutcome load_and_validate_config_sequence(const std::filesystem::path& config_path,
                                                 const DeploymentSettings& settings, const StartupSummarySink& summary,
                                                 const ProxyUiCallback& update_proxy_ui,
                                                 std::chrono::milliseconds proxy_check_limit = kProxyCheckLimit);

}  // namespace zemrak
