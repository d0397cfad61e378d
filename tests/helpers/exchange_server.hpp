// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/deployment_settings.hpp"
#include "support/process_log.hpp"
#include "tls_server.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zemrak::testing {

// A scripted HTTPS server on loopback with its own CA, the settings that
// point a client at it, and the process log captured.
class ScriptedExchange {
public:
    explicit ScriptedExchange(std::vector<std::string> names = {"localhost", "127.0.0.1"});
    ~ScriptedExchange();

    // Every request to `path` gets `response` until scripted again.
    void script(const std::string& path, zsim::ScriptedResponse response);
    std::vector<zsim::RecordedRequest> requests() const { return server_->requests(); }
    zsim::RecordedRequest last_request() const;
    void clear_requests() { server_->clear_requests(); }
    std::size_t connections_ended() const { return server_->connections_ended(); }
    void set_websocket_handler(const std::string& path, zsim::WebSocketHandler handler) {
        server_->set_websocket_handler(path, std::move(handler));
    }

    std::uint16_t port() const { return server_->port(); }
    DeploymentSettings settings() const;
    const std::filesystem::path& work_dir() const { return dir_; }
    const zsim::CertificateAuthority& ca() const { return ca_; }

    std::vector<std::string> log_lines() const;
    // True if some captured line contains `text`.
    bool logged(const std::string& text) const;

private:
    std::filesystem::path dir_;
    zsim::CertificateAuthority ca_;
    mutable std::mutex mutex_;
    std::map<std::string, zsim::ScriptedResponse> routes_;
    std::vector<std::string> lines_;
    std::unique_ptr<zsim::TlsServer> server_;
};

}  // namespace zemrak::testing
