// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/file_reading.hpp"

#include "support/system_reasons.hpp"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <fstream>
#include <sstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zemrak {

namespace {

// Reads a whole file into memory under a size limit, with one version for Windows and one for
// POSIX. Both first rule out links and anything but a regular file, then compare the size, and
// only then read. A path with nothing at it gives the default FileRead, whose status is Missing,
// and failures carry a reason. The POSIX version checks the open descriptor, so its answers
// concern the very file it goes on to read.
FileRead refused(std::string reason) { return {FileRead::Status::Refused, "", std::move(reason)}; }

FileRead too_large(std::uintmax_t most_bytes) {
    return refused("文件过大（超过 " + std::to_string(most_bytes / 1024) + " KB）");
}

}  // namespace

#if defined(_WIN32)
FileRead read_regular_file(const std::filesystem::path& path, std::uintmax_t most_bytes) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        if (ec && ec != std::errc::no_such_file_or_directory) return refused(ec.message());
        return {};
    }
    if (std::filesystem::is_symlink(status)) return refused("是符号链接，已拒绝使用");
    if (!std::filesystem::is_regular_file(status)) return refused("不是普通文件（文件夹或设备），已拒绝读取");
    if (std::filesystem::file_size(path, ec) > most_bytes || ec) return too_large(most_bytes);
    std::ifstream in(path, std::ios::binary);
    if (!in) return refused("无法打开文件");
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return refused("读取失败");
    return {FileRead::Status::Read, text.str(), ""};
}
#else
FileRead read_regular_file(const std::filesystem::path& path, std::uintmax_t most_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        if (errno == ELOOP) return refused("是符号链接，已拒绝使用");
        return refused(errno_reason(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return refused(errno_reason(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        const char* kind = S_ISDIR(info.st_mode)    ? "文件夹"
                           : S_ISFIFO(info.st_mode) ? "管道（FIFO）"
                                                    : "设备或特殊文件";
        return refused(std::string("是") + kind + "，不是普通文件，已拒绝读取");
    }
    if (static_cast<std::uintmax_t>(info.st_size) > most_bytes) {
        ::close(fd);
        return too_large(most_bytes);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return refused(errno_reason(error));
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        // A file that grows while it is read is held to the same bound.
        if (text.size() > most_bytes) {
            ::close(fd);
            return too_large(most_bytes);
        }
    }
    ::close(fd);
    return {FileRead::Status::Read, std::move(text), ""};
}
#endif

}  // namespace zemrak
