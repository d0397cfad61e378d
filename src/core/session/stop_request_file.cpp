// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/session/stop_request_file.hpp"

#include "core/session/token_lock.hpp"
#include "support/private_file.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>

namespace zemrak {

// Passes a stop request between processes through the mere existence of a file. One side creates
// it or withdraws it; the watcher in the running process polls for it, removes it and calls its
// callback once. Both sides derive the name from the token's lock file, so they agree on it
// without exchanging anything.
std::string stop_request_file_name(const std::string& base_asset) {
    std::string name = token_lock_file_name(base_asset);
    // Relies on the lock name ending in ".lock": "run_ABC.lock" loses five characters and becomes
    // "run_ABC.stop".
    return name.substr(0, name.size() - std::string(".lock").size()) + ".stop";
}

StopRequestWatcher::StopRequestWatcher(std::filesystem::path folder, const std::string& base_asset,
                                       std::function<void()> stop, std::chrono::milliseconds interval) {
    const std::filesystem::path request = folder / stop_request_file_name(base_asset);
    std::error_code ignored;
    // Done before the thread starts, so a leftover request cannot end the new run.
    std::filesystem::remove(request, ignored);
    // The lambda owns copies of all it uses. Destroying the jthread requests a stop and joins, so
    // the watcher must not be destroyed from within the callback.
    thread_ = std::jthread([request, stop = std::move(stop), interval](std::stop_token ending) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        for (;;) {
            // The predicate is always false, so the wait ends on the interval or at once when the
            // watcher is being destroyed.
            wake.wait_for(lock, ending, interval, [] { return false; });
            if (ending.stop_requested()) return;
            std::error_code error;
            // Whatever was planted there (a link too) is only a request: it is
            // removed, never opened.
            if (std::filesystem::symlink_status(request, error).type() == std::filesystem::file_type::not_found) {
                continue;
            }
            std::filesystem::remove(request, error);
            stop();
            return;
        }
    });
}

std::string request_run_stop(const std::filesystem::path& folder, const std::string& base_asset) {
    auto opened = PrivateFile::open(folder / stop_request_file_name(base_asset), PrivateFile::Mode::Append);
    if (auto* reason = std::get_if<std::string>(&opened)) return *reason;
    return {};
}

void withdraw_stop_request(const std::filesystem::path& folder, const std::string& base_asset) {
    std::error_code ignored;
    std::filesystem::remove(folder / stop_request_file_name(base_asset), ignored);
}

}  // namespace zemrak
