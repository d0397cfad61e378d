// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zemrak {

// Raised when a host or other setting that a call needs was never configured.
class MissingSettingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A settings file that exists but cannot be used; what() is the operator's
// line: "设置文件 {path} 无法读取：{reason}".
class SettingsFileError : public std::runtime_error {
public:
    SettingsFileError(const std::filesystem::path& path, const std::string& reason);
    // A file another user could have written: its whole message.
    explicit SettingsFileError(const std::string& message);
};

// Where the program's outside peers live. Nothing has a built-in value: each
// comes from the settings file in the app base path or from an environment
// variable, which wins. A host may carry a port ("127.0.0.1:8443").
struct DeploymentSettings {
    std::optional<std::string> web_host;         // ZEMRAK_WEB_HOST
    std::optional<std::string> stream_host;      // ZEMRAK_STREAM_HOST
    std::optional<std::string> token_list_host;  // ZEMRAK_TOKEN_LIST_HOST
    std::optional<std::string> ip_echo_host;     // ZEMRAK_IP_ECHO_HOST
    std::optional<std::string> ntp_server;       // ZEMRAK_NTP_SERVER
    std::optional<std::string> debug_password;   // ZEMRAK_DEBUG_PASSWORD
    std::optional<std::string> ca_file;          // ZEMRAK_CA_FILE: extra CA to trust

    // Reads `settings_file` (a JSON object; a missing file counts as empty),
    // then applies the environment. Throws SettingsFileError for a file that
    // exists but cannot be read or is not a JSON object of texts, or that
    // another user could have changed (see changeable_by_others).
    static DeploymentSettings load(const std::filesystem::path& settings_file);
    // The settings file in the app base path, plus the environment.
    static DeploymentSettings load_default();

    // "https://<web_host>/bapi"; throws MissingSettingError without a web host.
    std::string web_base_url() const;
    // The value, or MissingSettingError naming the setting's key and the
    // settings file it belongs in.
    static std::string require(const std::optional<std::string>& value, const char* key);
    // The keys of the hosts a run needs that are not set, in file order.
    std::vector<std::string> missing_hosts() const;
};

inline constexpr const char* kSettingsFileName = "zemrak_settings.json";
// Shipped beside the programs: every key, empty.
inline constexpr const char* kSettingsExampleFileName = "zemrak_settings.example.json";

// "未配置 web_host、stream_host：请在 {settings file} 中设置（见 zemrak_settings.example.json）"
std::string missing_settings_line(const std::vector<std::string>& keys);

// The folder of the running executable (ZEMRAK_HOME overrides it, so that
// tests and several copies can keep their files apart). On Linux, when that
// folder cannot be written (an installed program), the user's data folder:
// $XDG_DATA_HOME/zemrak-bot, else ~/.local/share/zemrak-bot; on Windows, when
// the user may not make files there (Program Files, a read-only share),
// %LOCALAPPDATA%\Zemrak Bot.
std::filesystem::path app_base_path();

// Process-wide settings, loaded on first use; tests may replace them.
DeploymentSettings deployment_settings();
void set_deployment_settings(DeploymentSettings settings);

}  // namespace zemrak
