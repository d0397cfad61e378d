#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zemrak::testing {

// A helper program (a proxy) run for the length of a test; killed on destruction.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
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
