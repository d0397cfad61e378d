// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/environment.hpp"

#include <cstdlib>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace zemrak {

#ifdef _WIN32
namespace {

// From the process's own wide block: the C runtime's _wgetenv table is made
// from the narrow one, already in the ANSI code page.
std::optional<std::wstring> wide_value(const char* name) {
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));  // names are ASCII
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (size == 0) return std::nullopt;  // unset or empty
        if (size < value.size()) {
            value.resize(size);
            return value;
        }
        value.resize(size);  // the size needed, with its terminator
    }
}

}  // namespace

std::optional<std::string> environment_text(const char* name) {
    const std::optional<std::wstring> value = wide_value(name);
    if (!value) return std::nullopt;
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, value->data(), static_cast<int>(value->size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, value->data(), static_cast<int>(value->size()), text.data(), size, nullptr,
                        nullptr);
    return text;
}

std::optional<std::filesystem::path> environment_path(const char* name) {
    const std::optional<std::wstring> value = wide_value(name);
    if (!value) return std::nullopt;
    return std::filesystem::path(*value);
}
#else
std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> environment_path(const char* name) {
    const std::optional<std::string> value = environment_text(name);
    if (!value) return std::nullopt;
    return std::filesystem::path(*value);
}
#endif

}  // namespace zemrak
