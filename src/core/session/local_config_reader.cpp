#include "core/session/local_config_reader.hpp"

#include "support/json_io.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zemrak {

namespace {

bool unsafe_on_the_wire(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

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
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) {
        if (ec && ec != std::errc::no_such_file_or_directory) return unreadable(path.string() + ": " + ec.message());
        return {};
    }
    if (std::filesystem::is_directory(status)) {
        return unreadable(path.string() + ": " + std::make_error_code(std::errc::is_a_directory).message());
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return unreadable(path.string() + ": " + std::strerror(errno));
    std::stringstream content;
    content << file.rdbuf();
    if (file.bad()) return unreadable(path.string() + ": " + std::strerror(errno));

    Json config;
    if (json_nested_too_deep(content.str())) return unreadable("配置文件嵌套过深");
    try {
        config = Json::parse(content.str());
    } catch (const std::exception& e) {
        return unreadable(e.what());
    }
    if (!config.is_object()) return unreadable("配置文件不是 JSON 对象");

    LocalConfigRead read;
    read.status = LocalConfigRead::Status::Loaded;
    if (!text_member(config, "proxy_type", read.config.proxy_type)) return unreadable("\"proxy_type\" 不是文本");
    if (!text_member(config, "proxy_string", read.config.proxy_string)) {
        return unreadable("\"proxy_string\" 不是文本");
    }
    if (auto it = config.find("request_headers"); it != config.end()) {
        if (!it->is_object()) return unreadable("\"request_headers\" 不是 JSON 对象");
        for (const auto& [name, value] : it->items()) {
            if (name.empty() || !value.is_string() || unsafe_on_the_wire(name) ||
                unsafe_on_the_wire(value.get_ref<const std::string&>())) {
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
