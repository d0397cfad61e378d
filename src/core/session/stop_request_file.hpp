// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace zemrak {

// run_{asset}.stop beside the run's lock: another process's request that
// the run of that token stop, as Ctrl+C would. A file works alike on every
// system and for every user session that may write the app folder, which
// only its owner can.
std::string stop_request_file_name(const std::string& base_asset);

// Looks for the request while it lives (every `interval`); the first one
// found is removed and `stop` is called on the watcher's thread. A request
// left from an earlier run is removed at construction.
class StopRequestWatcher {
public:
    StopRequestWatcher(std::filesystem::path folder, const std::string& base_asset, std::function<void()> stop,
                       std::chrono::milliseconds interval = std::chrono::milliseconds(250));
    StopRequestWatcher(const StopRequestWatcher&) = delete;
    StopRequestWatcher& operator=(const StopRequestWatcher&) = delete;

private:
    std::jthread thread_;
};

// Leaves the request for the run of `base_asset` in `folder`. The reason
// it could not be written, empty on success.
std::string request_run_stop(const std::filesystem::path& folder, const std::string& base_asset);

// Removes a request nobody took (the run ended by itself meanwhile).
void withdraw_stop_request(const std::filesystem::path& folder, const std::string& base_asset);

}  // namespace zemrak
