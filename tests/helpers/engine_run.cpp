// SPDX-License-Identifier: GPL-3.0-or-later
#include "helpers/engine_run.hpp"

#include "core/session/session_capture.hpp"

namespace zemrak::testing {

void RecordingListener::log_entries(const std::vector<LogEntry>& entries) {
    std::lock_guard lock(mutex_);
    entries_.insert(entries_.end(), entries.begin(), entries.end());
}

void RecordingListener::cycle_summary(long long completed, long long, const Decimal& volume, const Decimal&) {
    if (on_cycle_) on_cycle_(completed);
    std::lock_guard lock(mutex_);
    summaries_.emplace_back(completed, volume);
}

void RecordingListener::exchange_long_unreachable(long long seconds) {
    std::lock_guard lock(mutex_);
    long_outages_.push_back(seconds);
}

std::vector<long long> RecordingListener::long_outages() const {
    std::lock_guard lock(mutex_);
    return long_outages_;
}

std::vector<Decimal> RecordingListener::cycle_profits() const {
    std::vector<Decimal> result;
    const std::string marker = "   本轮利润: ";
    for (const auto& text : texts()) {
        if (text.rfind(marker, 0) != 0) continue;
        std::string number = text.substr(marker.size());
        result.push_back(Decimal::parse(number.substr(0, number.find(' '))));
    }
    return result;
}

std::vector<LogEntry> RecordingListener::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> RecordingListener::texts() const {
    std::vector<std::string> result;
    for (const auto& entry : entries()) result.push_back(entry.text);
    return result;
}

bool RecordingListener::has(const std::string& text) const { return count(text) > 0; }

bool RecordingListener::has_containing(const std::string& part) const {
    for (const auto& text : texts()) {
        if (text.find(part) != std::string::npos) return true;
    }
    return false;
}

int RecordingListener::count(const std::string& text) const {
    int n = 0;
    for (const auto& entry : entries()) n += entry.text == text;
    return n;
}

std::vector<std::string> RecordingListener::states() const {
    std::vector<std::string> result{"ATTEMPTING_BUY"};
    const std::string marker = "状态转换: ";
    for (const auto& text : texts()) {
        if (text.rfind(marker, 0) != 0) continue;
        result.push_back(text.substr(text.find(" -> ") + 4));
    }
    return result;
}

std::vector<std::pair<long long, Decimal>> RecordingListener::summaries() const {
    std::lock_guard lock(mutex_);
    return summaries_;
}

EngineSettings zeta_engine_settings(long long cycles) {
    EngineSettings settings;
    settings.BASE_ASSET = "ALPHA_101";
    settings.QUOTE_ASSET = "USDT";
    settings.CANCEL_ID = "ALPHA_101USDT";
    settings.TRADE_AMOUNT_USDT = 10;
    settings.TOTAL_CYCLES = cycles;
    settings.RANDOM_DELAY_ENABLED = false;
    settings.FIXED_DELAY_SECONDS = 0;
    settings.AMOUNT_FLOAT_ENABLED = false;
    settings.PRICE_PRECISION = Decimal::parse("0.00000001");
    settings.QUANTITY_PRECISION = Decimal::parse("0.01");
    settings.DUST_THRESHOLD = 1;
    return settings;
}

EngineSettings simulator_engine_settings(zsim::ExchangeSimulator& sim, long long cycles) {
    EngineSettings settings = zeta_engine_settings(cycles);
    settings.REQUEST_HEADERS = _internal_parse_headers(sim.session_paste_text());
    settings.LISTEN_KEY = sim.current_listen_key();
    settings.PUBLIC_STREAM_NAME = "alpha_101usdt@aggTrade";
    return settings;
}

DeploymentSettings simulator_deployment(zsim::ExchangeSimulator& sim) {
    DeploymentSettings settings;
    settings.web_host = sim.host();
    settings.stream_host = sim.host();
    settings.ca_file = sim.ca_file().string();
    return settings;
}

EngineRun::EngineRun(zsim::ExchangeSimulator& sim, const EngineSettings& settings)
    : EngineRun(std::make_shared<HttpsExchange>(settings, simulator_deployment(sim)), settings) {}

EngineRun::EngineRun(std::shared_ptr<Exchange> exchange, EngineSettings settings)
    : bot_(std::make_unique<TradingBot>(loop_, std::move(settings), &listener_, std::move(exchange))) {}

EngineRun::~EngineRun() { finish(std::chrono::seconds(30)); }

void EngineRun::start() {
    thread_ = std::thread([this] {
        RunOutcome outcome = run_to_end(loop_, *bot_, &listener_);
        std::lock_guard lock(mutex_);
        outcome_ = std::move(outcome);
        done_ = true;
    });
}

bool EngineRun::wait_for(const std::string& part, std::chrono::seconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (listener_.has_containing(part)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool EngineRun::finish(std::chrono::seconds limit) {
    if (!thread_.joinable()) return true;
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex_);
            ended = done_;
        }
        if (ended) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        bot_->stop();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        loop_.io.stop();
    }
    thread_.join();
    return ended;
}

RunOutcome EngineRun::outcome() const {
    std::lock_guard lock(mutex_);
    return outcome_;
}

Decimal filled_buy_quote(const Json& sim_state) {
    Decimal total;
    for (const auto& order : sim_state["orders"]) {
        if (order["side"] == "BUY" && order["status"] == "FILLED") {
            total += Decimal::parse(order["cummulativeQuoteQty"].get<std::string>());
        }
    }
    return total;
}

Decimal token_amount(const Json& sim_state, const std::string& asset) {
    const Json& tokens = sim_state["tokens"];
    if (!tokens.contains(asset)) return Decimal(0);
    return Decimal::parse(tokens[asset]["amount"].get<std::string>());
}

}  // namespace zemrak::testing
