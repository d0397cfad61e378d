// SPDX-License-Identifier: GPL-3.0-or-later
#include "helpers/proxies.hpp"

#include <fstream>
#include <stdexcept>

namespace zemrak::testing {

HttpConnectProxy::HttpConnectProxy(std::uint16_t target_port, const std::filesystem::path& work_dir)
    : port_(free_port()) {
    config_ = work_dir / ("tinyproxy-" + std::to_string(port_) + ".conf");
    std::ofstream out(config_);
    out << "Port " << port_ << "\nListen 127.0.0.1\nBind " << kProxyOutgoingAddress
        << "\nTimeout 30\nMaxClients 50\nAllow 127.0.0.1\nConnectPort " << target_port << "\nLogLevel Error\n";
    out.close();
    restart();
}

void HttpConnectProxy::stop() { process_.reset(); }

void HttpConnectProxy::restart() {
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"tinyproxy", "-d", "-c", config_.string()});
    if (!wait_for_port(port_)) throw std::runtime_error("tinyproxy did not start");
}

Socks5Proxy::Socks5Proxy(const std::string& user, const std::string& password) : port_(free_port()) {
    std::vector<std::string> argv{"microsocks",          "-i", "127.0.0.1",          "-p",
                                  std::to_string(port_), "-b", kProxyOutgoingAddress};
    if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
    process_ = std::make_unique<ChildProcess>(argv);
    if (!wait_for_port(port_)) throw std::runtime_error("microsocks did not start");
}

}  // namespace zemrak::testing
