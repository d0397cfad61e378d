// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/console.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>

#include <iostream>
#include <streambuf>
#include <string>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zemrak {

#ifdef _WIN32
namespace {

HANDLE find_console(std::FILE* stream) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// The console a standard stream writes to, if any: looked up once, as the
// process log asks at every record.
HANDLE console_of(std::FILE* stream) {
    static const HANDLE out = find_console(stdout);
    static const HANDLE err = find_console(stderr);
    return stream == stdout ? out : stream == stderr ? err : find_console(stream);
}

// The length of `text` without a UTF-8 sequence cut at its end.
std::size_t whole_sequences(std::string_view text) {
    std::size_t end = text.size();
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (length > back) end = text.size() - back;
        break;
    }
    return end;
}

void write_wide(HANDLE console, std::string_view text) {
    if (text.empty()) return;
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    DWORD written = 0;
    WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

// A stream buffer that writes whole lines (and whatever a flush asks for)
// to the console; a UTF-8 sequence cut by a flush waits for its rest.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        pending_.push_back(traits_type::to_char_type(c));
        if (c == '\n') write_pending();
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize size) override {
        pending_.append(text, static_cast<std::size_t>(size));
        if (pending_.find('\n') != std::string::npos) write_pending();
        return size;
    }
    int sync() override {
        write_pending();
        return 0;
    }

private:
    void write_pending() {
        const std::size_t whole = whole_sequences(pending_);
        write_wide(console_, std::string_view(pending_).substr(0, whole));
        pending_.erase(0, whole);
    }

    HANDLE console_;
    std::string pending_;
};

void write_through_console(std::ostream& stream, std::FILE* file) {
    const HANDLE console = console_of(file);
    if (console == nullptr) return;
    std::fflush(file);
    // Never freed: the streams are flushed once more after every static
    // object of the program is gone.
    stream.rdbuf(new ConsoleBuffer(console));
}

}  // namespace

void show_utf8_in_console() {
    write_through_console(std::cout, stdout);
    write_through_console(std::cerr, stderr);
}

bool write_to_console(std::FILE* stream, std::string_view text) {
    const HANDLE console = console_of(stream);
    if (console == nullptr) return false;
    std::fflush(stream);
    write_wide(console, text);
    return true;
}

bool outputs_share_a_console() {
    // A process has at most one console: both streams writing to it is enough.
    return console_of(stdout) != nullptr && console_of(stderr) != nullptr;
}
#else
void show_utf8_in_console() {}

bool write_to_console(std::FILE*, std::string_view) { return false; }

bool outputs_share_a_console() {
    if (!::isatty(STDOUT_FILENO) || !::isatty(STDERR_FILENO)) return false;
    struct stat out {
    }, err{};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}
#endif

}  // namespace zemrak
