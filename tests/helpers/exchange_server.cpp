// SPDX-License-Identifier: GPL-3.0-or-later
#include "helpers/exchange_server.hpp"

#include <unistd.h>

#include <atomic>

namespace zemrak::testing {

ScriptedExchange::ScriptedExchange(std::vector<std::string> names) {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("zemrak-exchange-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    ca_.write_certificate(dir_ / "ca.pem");
    process_log::set_sink([this](std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
    server_ = std::make_unique<zsim::TlsServer>(
        zsim::TlsServer::Options{ca_.issue(names)}, [this](const zsim::RecordedRequest& request) {
            std::lock_guard lock(mutex_);
            auto it = routes_.find(request.path);
            if (it == routes_.end()) return zsim::ScriptedResponse::json(R"({"error":"no route"})", 404);
            return it->second;
        });
}

ScriptedExchange::~ScriptedExchange() {
    server_->stop();
    process_log::reset_sink();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void ScriptedExchange::script(const std::string& path, zsim::ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
}

zsim::RecordedRequest ScriptedExchange::last_request() const {
    auto all = requests();
    return all.empty() ? zsim::RecordedRequest{} : all.back();
}

DeploymentSettings ScriptedExchange::settings() const {
    DeploymentSettings settings;
    settings.web_host = "127.0.0.1:" + std::to_string(port());
    settings.stream_host = settings.web_host;
    settings.ca_file = (dir_ / "ca.pem").string();
    return settings;
}

std::vector<std::string> ScriptedExchange::log_lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool ScriptedExchange::logged(const std::string& text) const {
    for (const auto& line : log_lines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace zemrak::testing
