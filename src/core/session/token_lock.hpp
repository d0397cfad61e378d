// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <set>
#include <variant>

namespace zemrak {

// One copy per token per app folder: a run holds an operating-system lock
// on run_{asset}.lock in the app base path for as long as it trades. The
// system frees the lock when the process ends, so a crash leaves none behind.
class TokenLock {
public:
    struct HeldElsewhere {};
    struct Failed {
        std::string error;
    };
    using Result = std::variant<std::unique_ptr<TokenLock>, HeldElsewhere, Failed>;

    // Takes the lock without waiting. Another process, or another run of
    // this one, holding it gives HeldElsewhere.
    static Result acquire(const std::filesystem::path& folder, const std::string& base_asset);
    ~TokenLock();
    TokenLock(const TokenLock&) = delete;
    TokenLock& operator=(const TokenLock&) = delete;

private:
    struct Handle;
    explicit TokenLock(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

// Whether a run (of any process, this one too) holds the lock of `base_asset` in `folder` now.
bool run_lock_held(const std::filesystem::path& folder, const std::string& base_asset);

// The tokens (as their lock files name them) whose run lock another run
// holds now in `folder`, `own_asset` left out. Each lock is tried shared for
// an instant and let go at once.
std::set<std::string> tokens_running_elsewhere(const std::filesystem::path& folder, const std::string& own_asset);

// "ℹ️ 运行期间还有其他副本在交易（{tokens}），资金账户盈亏包含它们；本副本的结果见“本次运行成交盈亏”。"
// with the tokens joined by "、"; empty when there were none.
std::string other_copies_line(const std::set<std::string>& tokens);

// run_{asset}.lock, the asset as a file name part.
std::string token_lock_file_name(const std::string& base_asset);
// "⚠️ {asset} 已有另一个副本在运行，同一代币不能同时运行两个副本。"
std::string second_copy_text(const std::string& base_asset);
// The refusal for a result that is not a lock: the text above, or the
// reason the lock file could not be used.
std::string token_lock_refusal(const TokenLock::Result& result, const std::string& base_asset);

}  // namespace zemrak
