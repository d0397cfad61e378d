// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/deployment_settings.hpp"

#include "support/environment.hpp"
#include "support/file_reading.hpp"
#include "support/folder_trust.hpp"
#include "support/json_io.hpp"

#include <cstdlib>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zemrak {
namespace {

// A settings file is a few hosts: anything near this is not one.
constexpr std::uintmax_t kMostSettingsFileBytes = 1024 * 1024;

// One row ties a member to its JSON key and its environment variable, so load() can fill every
// field with the same two loops.
struct SettingName {
    std::optional<std::string> DeploymentSettings::*field;
    const char* key;
    const char* environment;
};

// The hosts a run needs come first.
constexpr std::size_t kHostSettings = 4;
// Order matters: missing_hosts() looks at the first kHostSettings rows only, web_host to
// ip_echo_host. A further required host must go before ntp_server, with the count raised to 5.
constexpr SettingName kSettingNames[] = {
    {&DeploymentSettings::web_host, "web_host", "ZEMRAK_WEB_HOST"},
    {&DeploymentSettings::stream_host, "stream_host", "ZEMRAK_STREAM_HOST"},
    {&DeploymentSettings::token_list_host, "token_list_host", "ZEMRAK_TOKEN_LIST_HOST"},
    {&DeploymentSettings::ip_echo_host, "ip_echo_host", "ZEMRAK_IP_ECHO_HOST"},
    {&DeploymentSettings::ntp_server, "ntp_server", "ZEMRAK_NTP_SERVER"},
    {&DeploymentSettings::debug_password, "debug_password", "ZEMRAK_DEBUG_PASSWORD"},
    {&DeploymentSettings::ca_file, "ca_file", "ZEMRAK_CA_FILE"},
};

std::filesystem::path executable_folder() {
#ifdef _WIN32
    wchar_t buffer[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
    return std::filesystem::path(std::wstring(buffer, n)).parent_path();
#else
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without a readable /proc link the working directory stands in for the program's folder.
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
#endif
}

#ifdef _WIN32
// The user's data folder for the program: %LOCALAPPDATA%\Zemrak Bot, which
// only this user (and the administrators) may open.
std::filesystem::path user_data_folder() {
    const std::optional<std::filesystem::path> base = environment_path("LOCALAPPDATA");
    // An empty path means there is no data folder to offer; app_base_path() then keeps the
    // program's folder.
    if (!base) return {};
    const std::filesystem::path folder = *base / L"Zemrak Bot";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

// Whether this user may make files in `folder`: on Windows the access list
// decides (Program Files, a read-only share), which only a try tells.
bool folder_writable(const std::filesystem::path& folder) {
    // The process id in the name keeps two running copies from meeting on the same probe file.
    const std::filesystem::path probe = folder / (L".zemrak-write-probe-" + std::to_wstring(GetCurrentProcessId()));
    // CREATE_NEW fails on an existing name, so the probe cannot overwrite a file, and
    // delete-on-close makes CloseHandle the clean-up as well.
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}
#else
// The user's data folder for the program: $XDG_DATA_HOME/zemrak-bot when
// that is an absolute path, else ~/.local/share/zemrak-bot; made owner-only.
std::filesystem::path user_data_folder() {
    std::filesystem::path base;
    // The leading slash test turns away an empty value as well as a relative one; both fall
    // through to HOME.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return {};
    }
    const std::filesystem::path folder = base / "zemrak-bot";
    std::error_code ec;
    // True only when the folder was made just now, so one that already exists keeps the
    // permissions its owner gave it.
    if (std::filesystem::create_directories(folder, ec)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    }
    return folder;
}
#endif

// Guards loaded_settings, which stays empty until the first deployment_settings() or
// set_deployment_settings().
std::mutex settings_mutex;
std::optional<DeploymentSettings> loaded_settings;

}  // namespace

SettingsFileError::SettingsFileError(const std::filesystem::path& path, const std::string& reason)
    : std::runtime_error("设置文件 " + path.string() + " 无法读取：" + reason) {}

// Takes a finished message as it is, for a refusal that the "cannot be read" wording above would
// not fit.
SettingsFileError::SettingsFileError(const std::string& message) : std::runtime_error(message) {}

// Two layers: the file first, then the environment over it. With web_host "A" in the file and "B"
// in ZEMRAK_WEB_HOST the result is "B"; with the variable unset it stays "A". A read that ends
// neither Refused nor Read skips the file layer without an error.
DeploymentSettings DeploymentSettings::load(const std::filesystem::path& settings_file) {
    DeploymentSettings settings;
    const FileRead file = read_regular_file(settings_file, kMostSettingsFileBytes);
    if (file.status == FileRead::Status::Refused) throw SettingsFileError(settings_file, file.reason);
    if (file.status == FileRead::Status::Read) {
        // Whoever can write this file chooses the hosts the program talks to, so its content is
        // not even parsed when others can.
        if (auto reason = changeable_by_others(settings_file)) {
            throw SettingsFileError("🚨 设置文件 " + settings_file.string() + " 可被其他用户修改（" + *reason +
                                    "），已拒绝使用。请把程序放在只有你能写入的文件夹。");
        }
        auto json = parse_json(file.text);
        // Nesting that is too deep also shows up as a failed parse, so it is asked about first to
        // get its own message. The next check takes other bad text and valid JSON that is not an
        // object, such as an array.
        if (!json && json_nested_too_deep(file.text)) throw SettingsFileError(settings_file, "内容嵌套过深");
        if (!json || !json->is_object()) throw SettingsFileError(settings_file, "内容不是有效的 JSON 对象");
        for (const auto& name : kSettingNames) {
            auto it = json->find(name.key);
            if (it == json->end() || it->is_null()) continue;
            // Nothing is converted: a number or a boolean under a known key stops the load. Keys
            // outside the table are ignored.
            if (!it->is_string()) {
                throw SettingsFileError(settings_file, "设置 \"" + std::string(name.key) + "\" 必须是文本");
            }
            // An empty text counts as not set, like null or an absent key.
            if (!it->get<std::string>().empty()) settings.*name.field = it->get<std::string>();
        }
    }
    for (const auto& name : kSettingNames) {
        if (auto value = environment_text(name.environment)) settings.*name.field = *value;
    }
    return settings;
}

DeploymentSettings DeploymentSettings::load_default() { return load(app_base_path() / kSettingsFileName); }

// An empty value is as missing as an absent one, the same test missing_hosts() uses. The key
// serves only to name the setting in the error.
std::string DeploymentSettings::require(const std::optional<std::string>& value, const char* key) {
    if (!value || value->empty()) throw MissingSettingError(missing_settings_line({key}));
    return *value;
}

std::vector<std::string> DeploymentSettings::missing_hosts() const {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < kHostSettings; ++i) {
        const std::optional<std::string>& value = this->*kSettingNames[i].field;
        if (!value || value->empty()) keys.emplace_back(kSettingNames[i].key);
    }
    return keys;
}

std::string missing_settings_line(const std::vector<std::string>& keys) {
    std::string named;
    // The first key gets no separator because the text is still empty: web_host and stream_host
    // give "web_host、stream_host".
    for (const std::string& key : keys) named += (named.empty() ? "" : "、") + key;
    return "未配置 " + named + "：请在 " + (std::filesystem::absolute(app_base_path()) / kSettingsFileName).string() +
           " 中设置（见 " + kSettingsExampleFileName + "）";
}

// Throws MissingSettingError when web_host is not set, so no address with an empty host is ever
// built.
std::string DeploymentSettings::web_base_url() const { return "https://" + require(web_host, "web_host") + "/bapi"; }

std::filesystem::path app_base_path() {
    // Read on each call and ahead of the stored choice, so a change to the variable takes effect
    // at once; a relative value is resolved against the working directory of that moment.
    if (auto home = environment_path("ZEMRAK_HOME")) return std::filesystem::absolute(*home);
    // The program's folder does not move: decided once.
    static const std::filesystem::path chosen = [] {
        std::filesystem::path folder = executable_folder();
#ifdef _WIN32
        // Every write refuses a folder others may change: such a folder is
        // no app folder either.
        if (!folder_writable(folder) || folder_changeable_by_others(folder)) {
            if (std::filesystem::path data = user_data_folder(); !data.empty()) return data;
        }
#else
        // An installed program's folder is not the user's to write, not even
        // root's: the folder the build installs the programs to counts too.
        if (::access(folder.c_str(), W_OK) != 0 || folder == std::filesystem::path(ZEMRAK_INSTALL_PROGRAM_DIR) ||
            folder_changeable_by_others(folder)) {
            if (std::filesystem::path data = user_data_folder(); !data.empty()) return data;
        }
#endif
        // Reached when the program's folder passed the checks, and also when it did not but no
        // data folder could be named.
        return folder;
    }();
    return chosen;
}

DeploymentSettings deployment_settings() {
    std::lock_guard lock(settings_mutex);
    // If the load throws, nothing is stored, and the next call reads the file again. Once stored,
    // later edits to the file or the environment are not seen.
    if (!loaded_settings) loaded_settings = DeploymentSettings::load_default();
    return *loaded_settings;
}

// Called before the first deployment_settings(), this keeps the default file from being loaded at
// all. Copies handed out earlier do not change.
void set_deployment_settings(DeploymentSettings settings) {
    std::lock_guard lock(settings_mutex);
    loaded_settings = std::move(settings);
}

}  // namespace zemrak
