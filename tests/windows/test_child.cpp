// SPDX-License-Identifier: GPL-3.0-or-later
// A child program for the Windows command runner's tests (the Linux tests
// use sh). Modes:
//   test_child args A B ...        prints "A|B|...|" on standard output
//   test_child outputs CODE        "out" on standard output, "err" on standard error, exits CODE
//   test_child large               300000 bytes on each output
//   test_child hang PID_FILE       starts "test_child sleep", writes its process id, waits for it
//   test_child sleep               sleeps 60 s
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 100;
    const std::wstring mode = argv[1];
    if (mode == L"args") {
        for (int i = 2; i < argc; ++i) {
            const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
            std::string utf8(static_cast<std::size_t>(size), '\0');
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8.data(), size, nullptr, nullptr);
            std::fwrite(utf8.data(), 1, utf8.size() - 1, stdout);
            std::fputc('|', stdout);
        }
        return 0;
    }
    if (mode == L"outputs" && argc == 3) {
        std::fputs("out", stdout);
        std::fputs("err", stderr);
        return _wtoi(argv[2]);
    }
    if (mode == L"large") {
        const std::string zeros(300000, '\0');
        std::fwrite(zeros.data(), 1, zeros.size(), stdout);
        std::fwrite(zeros.data(), 1, zeros.size(), stderr);
        return 0;
    }
    if (mode == L"hang" && argc == 3) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
            return 101;
        }
        std::ofstream(argv[2]) << child.dwProcessId;
        WaitForSingleObject(child.hProcess, INFINITE);
        return 0;
    }
    if (mode == L"sleep") {
        Sleep(60000);
        return 0;
    }
    return 100;
}
