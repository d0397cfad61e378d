// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/core_dumps.hpp"

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/resource.h>
#elif defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace zemrak {

#if defined(_WIN32)
namespace {

// Windows Error Reporting is started by the system's own last filter and
// keeps a dump of the process (with the session) for sending: a crash ends
// here first, with the exception's code as the exit code and no report.
LONG WINAPI end_without_report(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exception->ExceptionRecord->ExceptionCode));
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace
#endif

void keep_secrets_out_of_core_dumps() {
#if defined(__linux__)
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
#if !defined(__SANITIZE_ADDRESS__)
    // The leak checker of AddressSanitizer builds stops the process's threads
    // with ptrace, which a process that is not dumpable refuses.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
#elif defined(_WIN32)
    SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(end_without_report);
#endif
}

}  // namespace zemrak
