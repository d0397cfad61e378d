// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/session/local_config_reader.hpp"

#include "support/file_reading.hpp"
#include "support/folder_trust.hpp"
#include "support/json_io.hpp"
#include "support/system_reasons.hpp"

#include <system_error>

namespace zemrak {

namespace {

// config.json holds a pasted request (at most 1 MB) and a few settings.
constexpr std::uintmax_t kMostConfigBytes = 4 * 1024 * 1024;

// The explicit length 3 makes the NUL part of the searched set; built from the literal alone, the
// string would stop before it and only CR and LF would be found.
bool unsafe_on_the_wire(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Starts from a fresh result, so what was read before a failure does not reach the caller: the
// config keeps its defaults and the skip count is 0.
LocalConfigRead unreadable(std::string error) {
    LocalConfigRead read;
    read.status = LocalConfigRead::Status::Unreadable;
    read.error = std::move(error);
    return read;
}

// A text member, its fallback when absent; false when present but not text.
bool text_member(const Json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

LocalConfigRead read_local_config(const std::filesystem::path& path) {
    const FileRead file = read_regular_file(path, kMostConfigBytes);
    // A default result already has the status Missing, which keeps an absent file apart from one
    // that is there but cannot be used.
    if (file.status == FileRead::Status::Missing) return {};
    if (file.status == FileRead::Status::Refused) return unreadable(path.string() + ": " + file.reason);
    // Whoever else may change it could swap in their own session and proxy.
    if (auto reason = changeable_by_others(path)) {
        return unreadable(path.string() + ": " + *reason + "，已拒绝使用");
    }
    const std::string& content = file.text;

    Json config;
    if (json_nested_too_deep(content)) return unreadable("配置文件嵌套过深");
    try {
        config = Json::parse(content);
    } catch (const Json::parse_error& e) {
        // The parse error carries the byte position where reading stopped, and the reason is
        // worked out from it and the text; other exceptions bring only their own message.
        return unreadable(json_syntax_reason(content, e.byte));
    } catch (const std::exception& e) {
        return unreadable(e.what());
    }
    // Valid JSON such as [] or 5 gets this far. Without this check find() would give end() for
    // each member, and the file would count as loaded with defaults.
    if (!config.is_object()) return unreadable("配置文件不是 JSON 对象");

    LocalConfigRead read;
    read.status = LocalConfigRead::Status::Loaded;
    // An absent member leaves the default standing, here "none". A null is present but not text,
    // so it makes the file unreadable.
    if (!text_member(config, "proxy_type", read.config.proxy_type)) return unreadable("\"proxy_type\" 不是文本");
    if (!text_member(config, "proxy_string", read.config.proxy_string)) {
        return unreadable("\"proxy_string\" 不是文本");
    }
    if (auto it = config.find("request_headers"); it != config.end()) {
        if (!it->is_object()) return unreadable("\"request_headers\" 不是 JSON 对象");
        for (const auto& [name, value] : it->items()) {
            // The type test must stay ahead of get_ref, which throws on a value that is not a
            // string, and no try surrounds this loop.
            if (name.empty() || !value.is_string() || unsafe_on_the_wire(name) ||
                unsafe_on_the_wire(value.get_ref<const std::string&>())) {
                // A bad entry costs only itself: of three headers with one holding a number, two
                // are passed on and the count is 1.
                ++read.skipped_headers;
                continue;
            }
            read.config.request_headers.set(name, value.get<std::string>());
        }
    }
    return read;
}

std::string unreadable_config_line(const std::filesystem::path& path, const std::string& reason) {
    return "⚠️ 配置文件 " + path.string() + " 无法读取（" + reason + "），已保留原文件，请重新解析请求头。";
}

}  // namespace zemrak
