// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/private_file.hpp"

#include "support/folder_trust.hpp"
#include "support/system_reasons.hpp"
#include "support/windows_user.hpp"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zemrak {
namespace {

// Whoever else may write the folder could swap or read back what we write.
std::string refused_folder(const std::filesystem::path& path, const std::string& reason) {
    return path.string() + ": " + reason + "，已拒绝写入";
}

}  // namespace

#if defined(_WIN32)
std::variant<PrivateFile, std::string> PrivateFile::open(const std::filesystem::path& path, Mode mode) {
    // Write access (not append-only) so that a failed row can be cut away;
    // appends go to the end by seeking there first (see write_all).
    const DWORD access = GENERIC_READ | GENERIC_WRITE;
    if (auto reason = folder_changeable_by_others(path.parent_path())) return refused_folder(path, *reason);
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target,
    // which the attribute check below then refuses. A new file is made
    // owner-only instead of taking the folder's inherited access list.
    OwnerOnlySecurity security;
    HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              static_cast<SECURITY_ATTRIBUTES*>(security.attributes()), OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return path.string() + ": " + windows_reason(GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return path.string() + ": " + windows_reason(error);
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        info.nNumberOfLinks != 1) {
        CloseHandle(file);
        return path.string() + ": 不是本程序自己的普通文件（链接或多重名称），已拒绝使用";
    }
    PrivateFile opened(static_cast<void*>(file));
    opened.append_ = mode == Mode::Append;
    return opened;
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept : handle_(other.handle_), append_(other.append_) {
    other.handle_ = nullptr;
}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(append_, other.append_);
    return *this;
}

PrivateFile::~PrivateFile() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

std::uintmax_t PrivateFile::size() const {
    LARGE_INTEGER size{};
    return GetFileSizeEx(static_cast<HANDLE>(handle_), &size) ? static_cast<std::uintmax_t>(size.QuadPart) : 0;
}

std::string PrivateFile::write_all(const std::string& text) {
    // Appends go to the end in one step (offset 0xFFFFFFFF:0xFFFFFFFF), as
    // O_APPEND does: two processes appending to one file never overwrite
    // each other's lines.
    OVERLAPPED at_end{};
    at_end.Offset = 0xFFFFFFFF;
    at_end.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), text.data(), static_cast<DWORD>(text.size()), &written,
                   append_ ? &at_end : nullptr) ||
        written != text.size()) {
        return windows_reason(GetLastError());
    }
    return "";
}

bool PrivateFile::truncate(std::uintmax_t size) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(static_cast<HANDLE>(handle_), at, nullptr, FILE_BEGIN) &&
           SetEndOfFile(static_cast<HANDLE>(handle_));
}
#else
std::variant<PrivateFile, std::string> PrivateFile::open(const std::filesystem::path& path, Mode mode) {
    if (auto reason = folder_changeable_by_others(path.parent_path())) return refused_folder(path, *reason);
    const int access = mode == Mode::Append ? O_WRONLY | O_APPEND : O_RDWR;
    const int fd = ::open(path.c_str(), access | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (errno == ELOOP) return path.string() + ": 是符号链接，已拒绝使用";
        return path.string() + ": " + errno_reason(errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1) {
        ::close(fd);
        return path.string() + ": 不是本程序自己的普通文件（其他用户的、多重名称或特殊文件），已拒绝使用";
    }
    // Opened without blocking (a FIFO would have hung the open); writes block as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return PrivateFile(fd);
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
}

PrivateFile::~PrivateFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::uintmax_t PrivateFile::size() const {
    struct stat info {};
    return ::fstat(fd_, &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
}

std::string PrivateFile::write_all(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd_, text.data() + done, text.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return errno_reason(errno);
        }
        done += static_cast<std::size_t>(wrote);
    }
    return "";
}

bool PrivateFile::truncate(std::uintmax_t size) { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }
#endif

}  // namespace zemrak
