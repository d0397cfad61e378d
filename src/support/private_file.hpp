// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace zemrak {

// A file of the app folder the program writes (a journal, a run lock),
// opened so that nothing planted in the folder can redirect it: never
// through a symbolic link (or, on Windows, a reparse point), and refused
// unless what was opened is a regular file with a single name, and never in
// a folder another user may write. A new file is owner-only (0600; on
// Windows an access list with only this user); on POSIX systems it must be
// this user's. The descriptor is closed with the object.
class PrivateFile {
public:
    enum class Mode { Append, ReadWrite };
    // The open file, or the reason it was refused.
    static std::variant<PrivateFile, std::string> open(const std::filesystem::path& path, Mode mode);

    PrivateFile(PrivateFile&& other) noexcept;
    PrivateFile& operator=(PrivateFile&& other) noexcept;
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;
    ~PrivateFile();

    // The size now; writes `text` whole (else the reason, empty on
    // success); cuts the file back to `size` (a failed write's remains).
    std::uintmax_t size() const;
    std::string write_all(const std::string& text);
    bool truncate(std::uintmax_t size);
#if defined(_WIN32)
    void* handle() const { return handle_; }
#else
    int descriptor() const { return fd_; }
#endif

private:
#if defined(_WIN32)
    explicit PrivateFile(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
    bool append_ = false;
#else
    explicit PrivateFile(int fd) : fd_(fd) {}
    int fd_ = -1;
#endif
};

}  // namespace zemrak
