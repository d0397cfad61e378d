// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/system_reasons.hpp"

#include "support/process_log.hpp"

#include <cerrno>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace zemrak {
namespace {

// Turns system error codes into short phrases for the operator. The errno, Windows and
// std::error_code entry points each look for a known cause, where an empty string means none, and
// all finish in one helper that logs the raw code and picks the final text. Separately, a parser's
// byte position is turned into a line and column, and an exception class carries a line already
// prepared by its thrower.
std::string known_reason(std::errc condition) {
    switch (condition) {
        case std::errc::permission_denied:
        case std::errc::operation_not_permitted: return "没有权限（拒绝访问）";
        case std::errc::device_or_resource_busy:
        case std::errc::text_file_busy: return "正被其他程序使用";
        case std::errc::no_such_file_or_directory: return "找不到文件或文件夹";
        case std::errc::no_space_on_device: return "磁盘已满";
        case std::errc::filename_too_long: return "路径过长";
        case std::errc::read_only_file_system: return "磁盘或文件为只读";
        default: return {};
    }
}

std::string reason_or_code(std::string reason, const std::string& raw) {
    // Logged for known causes too, so each call adds one record. When called on a thread that is
    // already inside process_log::write, the record is dropped there instead of locking twice.
    process_log::warning("系统错误: " + raw);
    return reason.empty() ? "系统错误 " + raw : reason;
}

}  // namespace

std::string errno_reason(int error_number) {
    // The std::errc values are defined as the errno macros' values, so the cast needs no table.
    return reason_or_code(known_reason(static_cast<std::errc>(error_number)),
                          std::to_string(error_number) + " (" + std::generic_category().message(error_number) + ")");
}

#ifdef _WIN32
std::string windows_reason(unsigned long error) {
    std::string reason;
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD: reason = "没有权限（拒绝访问）"; break;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE: reason = "正被其他程序使用"; break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH: reason = "找不到文件或文件夹"; break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: reason = "磁盘已满"; break;
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW: reason = "路径过长"; break;
        case ERROR_WRITE_PROTECT: reason = "磁盘或文件为只读"; break;
        // The reason stays empty, so error 87 reads "系统错误 error 87".
        default: break;
    }
    return reason_or_code(reason, "error " + std::to_string(error));
}
#endif

std::string system_reason(const std::error_code& error) {
#ifdef _WIN32
    // In this category Windows uses GetLastError() numbers, which differ from errno: 5 is access
    // denied here but EIO as an errno.
    if (error.category() == std::system_category()) return windows_reason(static_cast<unsigned long>(error.value()));
#endif
    const std::error_condition condition = error.default_error_condition();
    const std::string known =
        condition.category() == std::generic_category() ? known_reason(static_cast<std::errc>(condition.value())) : "";
    return reason_or_code(known, std::to_string(error.value()) + " (" + error.message() + ")");
}

std::string json_syntax_reason(std::string_view text, std::size_t failing_byte) {
    // The parser counts the byte it stopped at from 1.
    const std::size_t end = std::min(text.size(), failing_byte == 0 ? 0 : failing_byte - 1);
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            ++line;
            column = 1;
        } else if ((byte & 0xC0) != 0x80) {
            ++column;  // a character's first byte
        }
    }
    return "第 " + std::to_string(line) + " 行第 " + std::to_string(column) + " 列格式错误";
}

// The code still reaches the base class, so handlers can test code() while what() returns only the
// prepared line.
ReasonedSystemError::ReasonedSystemError(std::error_code code, std::string line)
    : std::system_error(code), line_(std::move(line)) {}

}  // namespace zemrak
