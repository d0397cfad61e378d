// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "helpers/child_process.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace zemrak::testing {

// tinyproxy on a loopback port, allowing CONNECT to `target_port` only.
// Its outgoing connections leave from 127.0.0.2, so a server can tell
// proxied requests from direct ones by the peer address.
class HttpConnectProxy {
public:
    HttpConnectProxy(std::uint16_t target_port, const std::filesystem::path& work_dir);
    std::uint16_t port() const { return port_; }
    // Ends the proxy (connections to its port are refused) and starts it
    // again on the same port, as a proxy that died and came back.
    void stop();
    void restart();

private:
    std::uint16_t port_;
    std::filesystem::path config_;
    std::unique_ptr<ChildProcess> process_;
};

// microsocks on a loopback port, optionally with a user name and password;
// outgoing connections leave from 127.0.0.2 as well.
class Socks5Proxy {
public:
    Socks5Proxy(const std::string& user = "", const std::string& password = "");
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
    std::unique_ptr<ChildProcess> process_;
};

inline constexpr const char* kProxyOutgoingAddress = "127.0.0.2";

}  // namespace zemrak::testing
