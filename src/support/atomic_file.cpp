#include "support/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <fcntl.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zemrak {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::filesystem::path temporary_name(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    auto pid = _getpid();
#else
    auto pid = getpid();
#endif
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string name = ".";
    name += path.filename().string();
    name += ".tmp." + std::to_string(pid) + "." + std::to_string(stamp) + "." + std::to_string(counter++);
    return path.parent_path() / name;
}

#ifdef _WIN32
int open_new(const std::filesystem::path& p, FileAccess) {
    // Windows files inherit the folder's access list; the user profile
    // folder already limits them to the current user.
    return _wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int write_some(int fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(size));
}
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
    std::filesystem::path temp = temporary_name(target);
    int fd = open_new(temp, access);
    if (fd < 0) throw_errno("cannot create " + temp.string());
    try {
        const char* data = content.data();
        std::size_t left = content.size();
        while (left > 0) {
            auto written = write_some(fd, data, left);
            if (written < 0) {
                if (errno == EINTR) continue;
                throw_errno("cannot write " + temp.string());
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        if (sync_file(fd) != 0) throw_errno("cannot flush " + temp.string());
        int closing = fd;
        fd = -1;
        if (close_file(closing) != 0) throw_errno("cannot close " + temp.string());
        std::filesystem::rename(temp, target);
    } catch (...) {
        if (fd >= 0) close_file(fd);
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw;
    }
}

}  // namespace zemrak
