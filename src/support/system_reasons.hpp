// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace zemrak {

// A system error as the operator reads it: the usual causes in Chinese
// (no access, in use by another program, not found, disk full, path too
// long, read-only), any other as "系统错误 {code}". The raw error goes to
// the process log, never to the operator's line.
std::string system_reason(const std::error_code& error);
// The same for an errno value, and on Windows for a GetLastError() value.
std::string errno_reason(int error_number);
#ifdef _WIN32
std::string windows_reason(unsigned long error);
#endif

// A JSON text that does not parse, by where it stops: "第 7 行第 39 列格式错误"
// (lines and columns from 1, columns in characters).
std::string json_syntax_reason(std::string_view text, std::size_t failing_byte);

// A std::system_error whose what() is the operator's line.
class ReasonedSystemError : public std::system_error {
public:
    ReasonedSystemError(std::error_code code, std::string line);
    const char* what() const noexcept override { return line_.c_str(); }

private:
    std::string line_;
};

}  // namespace zemrak
