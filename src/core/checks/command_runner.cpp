// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/checks/command_runner.hpp"

#include <cstdio>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>
#include <thread>

// Starts a program without a shell, optionally collects what it writes, and ends it once the limit
// has passed. There are two builds of run(): the Windows one relies on a job object and two reader
// threads, the other on a process group and a single poll loop. In both, the parent closes its own
// copies of the pipes' write ends after the start, because reading stops only when no writer is
// left. On a timeout the program is ended and waited for first, and only then is CommandTimedOut
// thrown.
extern char** environ;
#endif

namespace zemrak {

std::string system_program_path(const std::string& system_folder, const std::string& program) {
    // A separator or a drive colon means the caller chose the location, so the name is passed
    // through.
    if (program.find_first_of("\\/:") != std::string::npos) return program;
    // A dot anywhere in the name counts as an extension: "w32tm" gains ".exe", "tool.v2" does not.
    const bool has_extension = program.find('.') != std::string::npos;
    std::string folder = system_folder;
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    return folder + program + (has_extension ? "" : ".exe");
}

#ifdef _WIN32

namespace {

std::wstring widen(const std::string& text) {
    // The conversion call rejects a zero length, so empty text returns before it.
    if (text.empty()) return {};
    // The first call, without a buffer, only reports the size needed. The explicit input length
    // means no terminator is counted or written.
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// One argument quoted as the Microsoft C runtime splits a command line.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    // An empty argument must still be quoted or it would vanish from the line. Without blanks or
    // quotes, backslashes are literal and the text can be copied as it stands.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    // Counts a run of backslashes not written yet, since how they are written depends on the
    // character that follows.
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            // Before a quote each backslash is doubled and one more escapes the quote itself: one
            // backslash and a quote become three backslashes and a quote.
            line.append(backslashes * 2 + 1, L'\\');
            line += L'"';
            backslashes = 0;
        } else {
            line.append(backslashes, L'\\');
            line += c;
            backslashes = 0;
        }
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// Reads the calling thread's last error, so it must come before any other system call that could
// overwrite it.
std::system_error last_error(const std::string& what) {
    return std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// Runs on a reader thread of its own. The loop ends when ReadFile fails, as it does once every
// write handle is closed and the pipe is empty.
void read_all(HANDLE pipe, std::string* out) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) out->append(buffer, got);
}

}  // namespace

CommandResult SystemCommandRunner::run(const std::string& program, const std::vector<std::string>& arguments,
                                       bool capture) {
    std::wstring line;
    // The first word of the command line is the name as the caller gave it; the file to run is
    // named separately by `application`.
    append_quoted(line, widen(program));
    for (const auto& argument : arguments) {
        line += L' ';
        append_quoted(line, widen(argument));
    }
    // The program itself by its full path in the system folder: without an
    // application name Windows would search the program's own folder and
    // the current one first.
    wchar_t system_folder[MAX_PATH];
    // When the buffer is too small the return value is the size needed, which is why a length of
    // MAX_PATH or more is refused too.
    const UINT folder_length = GetSystemDirectoryW(system_folder, MAX_PATH);
    if (folder_length == 0 || folder_length >= MAX_PATH) throw last_error(program);
    const std::wstring application =
        widen(system_program_path(narrow(std::wstring(system_folder, folder_length)), program));
    // Makes the pipe handles inheritable, which the program needs for its write ends.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (capture) {
        if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0)) {
            throw last_error(program);
        }
        // The read ends stay with this process; an inherited copy would keep a pipe readable after
        // this side had closed it.
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out_write;
        startup.hStdError = err_write;
    }
    // A job holds the program and whatever it starts, so that at the limit
    // all of them end and the pipes close. The program starts suspended
    // until it is in the job.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    // Without a job the run still goes on, and the timeout path then ends only the program itself.
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // Closing the last job handle ends whatever is still in the job, so the CloseHandle below
        // also stops processes left behind after a normal end.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the mutable line.data().
    BOOL started = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, capture ? TRUE : FALSE,
                                  CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
    // Saved at once, because the calls that follow can replace the last error before it is thrown.
    DWORD start_error = GetLastError();
    if (started) {
        if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
        ResumeThread(process.hThread);
    }
    if (capture) {
        // These copies must go even after a good start: while this process holds a write end, the
        // readers never see the end of the pipe.
        CloseHandle(out_write);
        CloseHandle(err_write);
    }
    if (!started) {
        if (capture) {
            CloseHandle(out_read);
            CloseHandle(err_read);
        }
        if (job != nullptr) CloseHandle(job);
        throw std::system_error(static_cast<int>(start_error), std::system_category(), program);
    }
    CommandResult result;
    // Both pipes are drained at once, so a full one cannot stall the program;
    // the readers end when the program (or its end at the limit) closes them.
    std::thread output_reader;
    std::thread error_reader;
    if (capture) {
        output_reader = std::thread(read_all, out_read, &result.standard_output);
        error_reader = std::thread(read_all, err_read, &result.standard_error);
    }
    bool timed_out = WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit_.count())) == WAIT_TIMEOUT;
    if (timed_out) {
        // If the job is absent or cannot be ended, the program alone is terminated. The wait that
        // follows makes sure it is gone before the cleanup.
        if (job == nullptr || !TerminateJobObject(job, 1)) TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    // Must come before the joins: a process left in the job could still hold a write end and keep
    // a reader blocked.
    if (job != nullptr) CloseHandle(job);
    if (capture) {
        // The readers write into `result`, so both must finish before it is returned or destroyed.
        output_reader.join();
        error_reader.join();
        CloseHandle(out_read);
        CloseHandle(err_read);
    }
    if (timed_out) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        throw CommandTimedOut(command_timeout_text(program, limit_));
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    result.exit_code = static_cast<int>(code);
    return result;
}

std::string operating_system_name() { return "Windows"; }

// 0 (as root is elsewhere) when the process runs with the administrators'
// rights, which setting the time service needs; 1 otherwise (a per-user
// install, or administrators' membership not elevated by UAC).
unsigned effective_user_id() {
    unsigned char administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    BOOL member = FALSE;
    // A null token means the caller's own effective token is tested. A failed call counts as
    // having no administrators' rights.
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) ||
        !CheckTokenMembership(nullptr, administrators, &member)) {
        return 1;
    }
    return member ? 0 : 1;
}

#else

namespace {

// Owns both ends of a pipe; -1 marks an end that is not open, so the destructor closes only what
// is left, also when an exception is thrown.
struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0) close(fd);
        }
    }
    // Resetting to -1 keeps the destructor from closing a number that may since belong to another
    // file.
    void close_end(int which) {
        if (fds[which] >= 0) close(fds[which]);
        fds[which] = -1;
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

using Clock = std::chrono::steady_clock;

// Gives a poll timeout from 0 to 1000 ms: 2500 ms left gives 1000, and a passed deadline gives 0.
// The cap also keeps the value within int; the caller loops for the rest.
int milliseconds_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1000)) : 0;
}

// Reads both pipes until each is closed, whichever the program fills first;
// false when the deadline came first.
bool drain(int out_fd, int err_fd, CommandResult& result, Clock::time_point deadline) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.standard_output, &result.standard_error};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
        // Checked on every turn, so a program that writes without pause cannot outrun the limit.
        if (Clock::now() >= deadline) return false;
        int ready = poll(fds, 2, milliseconds_until(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (ready == 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up may arrive alone, and the read
            // then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // poll ignores negative descriptors, so a finished pipe drops out while the other
                // is still read. The descriptor itself is closed later by its Pipe.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    return true;
}

// Waits for the program's end; absent when the deadline came first.
std::optional<int> wait_for_exit(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        // Asked before the deadline is looked at, so a program that has already ended still yields
        // its status when time is up. WNOHANG returns 0 while it runs.
        pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) return status;
        if (ended < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

CommandResult SystemCommandRunner::run(const std::string& program, const std::vector<std::string>& arguments,
                                       bool capture) {
    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argv_text) argv.push_back(argument.data());
    argv.push_back(nullptr);

    Pipe out, err;
    SpawnActions actions;
    if (capture) {
        if (pipe(out.fds) != 0 || pipe(err.fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
        // Other programs started meanwhile by other threads must not hold the pipes open.
        for (int fd : {out.fds[0], out.fds[1], err.fds[0], err.fds[1]}) fcntl(fd, F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions.actions, out.fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions.actions, err.fds[1], STDERR_FILENO);
        for (int fd : {out.fds[0], out.fds[1], err.fds[0], err.fds[1]}) {
            posix_spawn_file_actions_addclose(&actions.actions, fd);
        }
    }
    // A process group of its own, so that at the limit what it started ends too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, program.c_str(), &actions.actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) throw std::system_error(error, std::generic_category(), program);

    const auto deadline = Clock::now() + limit_;
    CommandResult result;
    bool in_time = true;
    if (capture) {
        out.close_end(1);
        err.close_end(1);
        in_time = drain(out.fds[0], err.fds[0], result, deadline);
    }
    std::optional<int> ended = in_time ? wait_for_exit(pid, deadline) : std::nullopt;
    if (!ended) {
        ::kill(-pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        throw CommandTimedOut(command_timeout_text(program, limit_));
    }
    int status = *ended;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    return result;
}

std::string operating_system_name() {
#if defined(__APPLE__)
    return "Darwin";
#elif defined(__linux__)
    return "Linux";
#elif defined(__FreeBSD__)
    return "FreeBSD";
#else
    return "unknown";
#endif
}

unsigned effective_user_id() { return static_cast<unsigned>(geteuid()); }

#endif

std::string command_timeout_text(const std::string& program, std::chrono::milliseconds limit) {
    auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(limit).count();
    char figure[32];
    // %g drops trailing zeros: 60000 ms reads "60" and 1500 ms reads "1.5".
    std::snprintf(figure, sizeof figure, "%g", seconds);
    return program + " 运行超过 " + figure + " 秒未结束，已终止。";
}

}  // namespace zemrak
