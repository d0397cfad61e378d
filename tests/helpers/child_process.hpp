// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zemrak::testing {

// A helper program (a proxy, the simulator, the runner) run for the length
// of a test; killed on destruction if it is still running.
class ChildProcess {
public:
    struct Options {
        std::string stdin_path;                                        // empty: /dev/null
        std::string stdout_path;                                       // empty: inherited
        std::string stderr_path;                                       // empty: inherited
        std::vector<std::pair<std::string, std::string>> environment;  // added to the parent's
    };
    explicit ChildProcess(const std::vector<std::string>& argv);
    ChildProcess(const std::vector<std::string>& argv, const Options& options);
    ~ChildProcess();

    // The exit status (128 + signal when killed), or absent after `limit`.
    std::optional<int> wait(std::chrono::seconds limit);
    void signal(int number);
    int pid() const { return pid_; }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

private:
    int pid_ = -1;
};

// A loopback port that was free a moment ago.
std::uint16_t free_port();
// Waits until something accepts connections on 127.0.0.1:port; false after ~10 s.
bool wait_for_port(std::uint16_t port);

}  // namespace zemrak::testing
