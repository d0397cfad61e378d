#include "support/console.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zemrak {

#ifdef _WIN32
namespace {
UINT code_page_before = 0;
}  // namespace

// The console is the operator's (a cmd window outlives the runner): its own
// code page comes back when the runner ends normally.
void show_utf8_in_console() {
    code_page_before = GetConsoleOutputCP();
    if (code_page_before == 0 || code_page_before == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    std::atexit([] { SetConsoleOutputCP(code_page_before); });
}

bool outputs_share_a_console() {
    DWORD mode = 0;
    // A process has at most one console: both handles writing to it is enough.
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) &&
           GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
}
#else
void show_utf8_in_console() {}

bool outputs_share_a_console() {
    if (!::isatty(STDOUT_FILENO) || !::isatty(STDERR_FILENO)) return false;
    struct stat out {}, err {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}
#endif

}  // namespace zemrak
