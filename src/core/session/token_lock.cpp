// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/session/token_lock.hpp"

#include "core/history/trade_journal.hpp"
#include "support/private_file.hpp"
#include "support/system_reasons.hpp"

#include <cerrno>
#include <cstring>
#include <optional>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace zemrak {

#if defined(_WIN32)
// Keeps two runs of one token apart with an exclusive system lock on a file named after the token,
// held as long as the TokenLock lives. Acquiring opens the file and tries the lock without
// waiting; the result is the lock's owner, word that it is held elsewhere, or an error text. The
// queries try a shared lock for a moment, so a lock file left behind by a finished run does not
// count as running. Windows and POSIX differ only in how they lock; naming and messages are
// common.
struct TokenLock::Handle {
    std::optional<PrivateFile> file;
    ~Handle() {
        if (!file) return;
        // A zero offset with both lengths at MAXDWORD names the same range that acquire locked, as
        // unlocking requires. The destructor body runs before the file member is destroyed, so the
        // handle is still open.
        OVERLAPPED whole{};
        UnlockFileEx(static_cast<HANDLE>(file->handle()), 0, MAXDWORD, MAXDWORD, &whole);
    }
};

TokenLock::Result TokenLock::acquire(const std::filesystem::path& folder, const std::string& base_asset) {
    std::filesystem::path path = folder / token_lock_file_name(base_asset);
    auto handle = std::make_unique<Handle>();
    auto opened = PrivateFile::open(path, PrivateFile::Mode::ReadWrite);
    if (auto* refusal = std::get_if<std::string>(&opened)) return Failed{*refusal};
    handle->file = std::move(std::get<PrivateFile>(opened));
    OVERLAPPED whole{};
    if (!LockFileEx(static_cast<HANDLE>(handle->file->handle()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                    MAXDWORD, MAXDWORD, &whole)) {
        if (GetLastError() == ERROR_LOCK_VIOLATION) return HeldElsewhere{};
        return Failed{path.string() + ": " + windows_reason(GetLastError())};
    }
    return std::unique_ptr<TokenLock>(new TokenLock(std::move(handle)));
}
#else
// Closing the file releases its lock.
struct TokenLock::Handle {
    std::optional<PrivateFile> file;
};

// Same steps as on Windows: open, lock without waiting, hand the open file to the TokenLock. On an
// early return the handle goes out of scope and closes the file.
TokenLock::Result TokenLock::acquire(const std::filesystem::path& folder, const std::string& base_asset) {
    std::filesystem::path path = folder / token_lock_file_name(base_asset);
    auto handle = std::make_unique<Handle>();
    auto opened = PrivateFile::open(path, PrivateFile::Mode::ReadWrite);
    if (auto* refusal = std::get_if<std::string>(&opened)) return Failed{*refusal};
    handle->file = std::move(std::get<PrivateFile>(opened));
    // flock locks belong to the open file, so a second open in this same
    // process is refused as well.
    if (::flock(handle->file->descriptor(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return HeldElsewhere{};
        return Failed{path.string() + ": " + errno_reason(errno)};
    }
    return std::unique_ptr<TokenLock>(new TokenLock(std::move(handle)));
}
#endif

namespace {
// Another run holds the lock of `path` now.
bool lock_held(const std::filesystem::path& path) {
#if defined(_WIN32)
    // Opens only an existing file, so asking about a token creates nothing. Sharing read and write
    // lets the file be opened while a run has it open for both.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED whole{};
    bool held = false;
    // Without the exclusive flag this is a shared lock: it conflicts with a run's exclusive one,
    // but two queries at the same moment do not take each other for a run.
    if (LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    } else {
        held = GetLastError() == ERROR_LOCK_VIOLATION;
    }
    CloseHandle(file);
    return held;
#else
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a FIFO of
    // that name. Without O_CREAT a missing file simply fails and counts as not held.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    // Only a conflicting lock counts as held; other flock errors give false. If the shared lock
    // was obtained, closing the descriptor gives it up again.
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
#endif
}
}  // namespace

// Holds only for the moment of asking: a run may start or end right after. To claim a token,
// acquire has to decide.
bool run_lock_held(const std::filesystem::path& folder, const std::string& base_asset) {
    return lock_held(folder / token_lock_file_name(base_asset));
}

std::set<std::string> tokens_running_elsewhere(const std::filesystem::path& folder, const std::string& own_asset) {
    std::set<std::string> tokens;
    const std::string own_file = token_lock_file_name(own_asset);
    std::error_code ec;
    // The error_code forms do not throw: a missing folder gives an empty set, and an error midway
    // ends the scan with the tokens found so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Nine is the length of "run_" plus ".lock", so a longer name has something between them.
        // "run_ABC.lock" has 12 characters, and substr(4, 3) below gives "ABC".
        if (name == own_file || name.size() <= 9 || name.rfind("run_", 0) != 0 ||
            name.compare(name.size() - 5, 5, ".lock") != 0) {
            continue;
        }
        if (lock_held(it->path())) tokens.insert(name.substr(4, name.size() - 9));
    }
    return tokens;
}

std::string other_copies_line(const std::set<std::string>& tokens) {
    if (tokens.empty()) return "";
    std::string names;
    for (const auto& token : tokens) names += (names.empty() ? "" : "、") + token;
    return "ℹ️ 运行期间还有其他副本在交易（" + names +
           "），资金账户盈亏包含它们；本副本的结果见“本次运行成交盈亏”。";
}

TokenLock::TokenLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// Defined here, where Handle is complete, because destroying the unique_ptr needs the full type.
TokenLock::~TokenLock() = default;

std::string token_lock_file_name(const std::string& base_asset) {
    return "run_" + asset_file_part(base_asset) + ".lock";
}

std::string second_copy_text(const std::string& base_asset) {
    return "⚠️ " + base_asset + " 已有另一个副本在运行，同一代币不能同时运行两个副本。";
}

std::string token_lock_refusal(const TokenLock::Result& result, const std::string& base_asset) {
    if (std::holds_alternative<TokenLock::HeldElsewhere>(result)) return second_copy_text(base_asset);
    if (const auto* failed = std::get_if<TokenLock::Failed>(&result))
        return "⚠️ 无法锁定运行文件: " + failed->error;
    return "";
}

}  // namespace zemrak
