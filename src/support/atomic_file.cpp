// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/atomic_file.hpp"

#include "support/folder_trust.hpp"
#include "support/system_reasons.hpp"
#include "support/windows_user.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <io.h>
#include <process.h>
#include <fcntl.h>
#include <sys/stat.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zemrak {
namespace {

// The operator's line names the file and the reason in Chinese.
[[noreturn]] void throw_errno(const std::filesystem::path& path) {
    const int error = errno;
    throw ReasonedSystemError(std::error_code(error, std::generic_category()),
                              path.string() + " 无法写入：" + errno_reason(error));
}

long long current_pid() {
#ifdef _WIN32
    return static_cast<long long>(_getpid());
#else
    return static_cast<long long>(getpid());
#endif
}

// Whether a process with this id runs now. A process we may not signal or
// open still runs; on doubt the answer is yes, so a live writer's file is kept.
bool process_is_alive(long long pid) {
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    bool alive = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
#else
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

// Names of the temporary files this process is writing now (each name is
// unique to the process); any other temporary file carrying our own id is a
// leftover of an earlier process that had the same id.
std::mutex& own_temporaries_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::set<std::string>& own_temporaries() {
    static std::set<std::string> names;
    return names;
}

// ".<file name>.tmp.": the start of every temporary name for `path`; the
// writer's process id and a unique part follow.
std::string temporary_prefix(const std::filesystem::path& path) { return "." + path.filename().string() + ".tmp."; }

std::filesystem::path temporary_name(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string name = temporary_prefix(path);
    name += std::to_string(current_pid()) + "." + std::to_string(stamp) + "." + std::to_string(counter++);
    return path.parent_path() / name;
}

// Removes temporary files for `path` that a writer which ended before it
// could rename them (a killed process) left behind; they may hold secrets.
void remove_abandoned_temporaries(const std::filesystem::path& path) {
    const std::string prefix = temporary_prefix(path);
    const long long self = current_pid();
    std::error_code error;
    std::filesystem::directory_iterator it(path.parent_path(), error), end;
    for (; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        std::size_t digits_end = name.find('.', prefix.size());
        std::string digits = name.substr(prefix.size(), digits_end - prefix.size());
        if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        long long pid = std::stoll(digits);
        bool abandoned = false;
        if (pid == self) {
            std::lock_guard lock(own_temporaries_mutex());
            abandoned = own_temporaries().count(name) == 0;
        } else {
            abandoned = !process_is_alive(pid);
        }
        std::error_code ignored;
        if (abandoned) std::filesystem::remove(it->path(), ignored);
    }
}

#ifdef _WIN32
int open_new(const std::filesystem::path& p, FileAccess access) {
    if (access != FileAccess::OwnerOnly) {
        return _wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    }
    // Owner-only: nothing inherited from the folder, which is the program's
    // own and often readable by all.
    OwnerOnlySecurity security;
    if (!security.attributes()) {
        errno = EACCES;
        return -1;
    }
    HANDLE file = CreateFileW(p.c_str(), GENERIC_WRITE, 0, static_cast<SECURITY_ATTRIBUTES*>(security.attributes()),
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
        return -1;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(file);
    return fd;
}
int write_some(int fd, const char* data, std::size_t size) { return _write(fd, data, static_cast<unsigned>(size)); }
int sync_file(int fd) { return _commit(fd); }
int close_file(int fd) { return _close(fd); }
#else
int open_new(const std::filesystem::path& p, FileAccess access) {
    mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 && access == FileAccess::OwnerOnly) ::fchmod(fd, 0600);  // regardless of umask
    return fd;
}
ssize_t write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
int sync_file(int fd) { return ::fsync(fd); }
int close_file(int fd) { return ::close(fd); }
#endif

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view content, FileAccess access) {
    std::filesystem::path target = path.parent_path().empty() ? std::filesystem::path(".") / path : path;
    if (auto reason = folder_changeable_by_others(target.parent_path())) {
        throw std::runtime_error(target.string() + ": " + *reason + "，已拒绝写入");
    }
    std::filesystem::path temp = temporary_name(target);
    const std::string temp_name = temp.filename().string();
    {
        std::lock_guard lock(own_temporaries_mutex());
        own_temporaries().insert(temp_name);
    }
    struct Forget {
        const std::string& name;
        ~Forget() {
            std::lock_guard lock(own_temporaries_mutex());
            own_temporaries().erase(name);
        }
    } forget{temp_name};
    remove_abandoned_temporaries(target);
    int fd = open_new(temp, access);
    if (fd < 0) throw_errno(target);
    try {
        const char* data = content.data();
        std::size_t left = content.size();
        while (left > 0) {
            auto written = write_some(fd, data, left);
            if (written < 0) {
                if (errno == EINTR) continue;
                throw_errno(target);
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        if (sync_file(fd) != 0) throw_errno(target);
        int closing = fd;
        fd = -1;
        if (close_file(closing) != 0) throw_errno(target);
        std::error_code renamed;
        std::filesystem::rename(temp, target, renamed);
        if (renamed) throw ReasonedSystemError(renamed, target.string() + " 无法写入：" + system_reason(renamed));
    } catch (...) {
        if (fd >= 0) close_file(fd);
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw;
    }
}

}  // namespace zemrak
