// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/stop_command.hpp"

#include "core/session/setting_numbers.hpp"
#include "core/session/stop_request_file.hpp"
#include "core/session/token_lock.hpp"

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

namespace zemrak {

// Asks a run in another process to stop and waits until its lock is released. The lock tells
// whether the run is alive: it is checked before the request is left, polled during the wait, and
// read once more for the result. Once left, the request is withdrawn whatever the outcome. A
// repeated option takes its last value.
int stop_command(const std::filesystem::path& folder, int argc, char** argv) {
    std::string base_asset;
    long long wait_seconds = 900;  // a final sweep may wait out an unreachable exchange
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        // Both options need a value, so an option in last place is refused like an unknown one.
        if (i + 1 >= argc || (option != "--base-asset" && option != "--wait")) {
            std::cerr << "zemrak-cli: stop takes --base-asset ASSET [--wait SECONDS]\n";
            return 2;
        }
        const std::string value = argv[++i];
        if (option == "--base-asset") {
            base_asset = value;
        } else if (auto parsed = parse_whole_number_setting(value); parsed && *parsed >= 1 && *parsed <= 86400) {
            wait_seconds = *parsed;
        } else {
            std::cerr << "zemrak-cli: --wait needs a whole number of seconds from 1 to 86400\n";
            return 2;
        }
    }
    if (base_asset.empty()) {
        std::cerr << "zemrak-cli: stop needs --base-asset ASSET\n";
        return 2;
    }
    // Checked first, so that no request is left when nobody is there to take it.
    if (!run_lock_held(folder, base_asset)) {
        std::cout << "ℹ️ " << base_asset << " 没有正在运行的副本（" << folder.string() << "）。" << std::endl;
        return 1;
    }
    // An empty string means the request was left; otherwise it holds the reason.
    if (std::string failure = request_run_stop(folder, base_asset); !failure.empty()) {
        std::cout << "🚨 无法发出停止请求: " << failure << std::endl;
        return 1;
    }
    std::cout << "⏹ 已请求 " << base_asset << " 的运行停止，正在等待它执行最终清扫并结束..." << std::endl;
    // The steady clock keeps the wait right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    while (run_lock_held(folder, base_asset) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // Read again because the run may have ended just as the deadline passed.
    const bool ended = !run_lock_held(folder, base_asset);
    // A request nobody took must not stop a later run.
    withdraw_stop_request(folder, base_asset);
    if (!ended) {
        std::cout << "⚠️ 等待 " << wait_seconds << " 秒后 " << base_asset
                  << " 的运行仍未结束（可能仍在清扫），请查看它的输出。" << std::endl;
        return 1;
    }
    std::cout << "✅ " << base_asset << " 的运行已结束。" << std::endl;
    return 0;
}

}  // namespace zemrak
