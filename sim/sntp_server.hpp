// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace zsim {

// An SNTP server (RFC 4330, server side) on a loopback UDP port: it answers
// every client request with the system clock plus a chosen offset, so that a
// client sees its own clock that far behind (positive) or ahead (negative).
class SntpServer {
public:
    // `address`: a loopback address to listen on; port 0 = any free port.
    SntpServer(const std::string& address, std::uint16_t port, double offset_seconds);
    ~SntpServer();
    SntpServer(const SntpServer&) = delete;
    SntpServer& operator=(const SntpServer&) = delete;

    std::uint16_t port() const { return port_; }
    void set_offset_seconds(double seconds) { offset_ms_.store(static_cast<std::int64_t>(seconds * 1000)); }
    double offset_seconds() const { return static_cast<double>(offset_ms_.load()) / 1000.0; }
    std::uint64_t answered() const { return answered_.load(); }
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    std::atomic<std::int64_t> offset_ms_;
    std::atomic<std::uint64_t> answered_{0};
    std::thread thread_;
};

}  // namespace zsim
