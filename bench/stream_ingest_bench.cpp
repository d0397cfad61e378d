// SPDX-License-Identifier: GPL-3.0-or-later
// Public stream ingest: how many trades per second of CPU one engine thread
// takes from the exchange simulator's fast mode through WebSocketManager into
// price_queue (TLS, WebSocket frames, JSON and decimal included), and the
// median latency from the simulator's send to the queue; then the same stream
// read by a plain Python asyncio consumer, and the ratio. The rate is one both
// consumers keep up with, so the latencies are not queueing time.
// Usage: stream_ingest_bench [MESSAGES] [RATE] (see kUsage below)
#include "bench_args.hpp"
#include "core/exchange/websocket_manager.hpp"
#include "exchange_simulator.hpp"
#include "support/process_log.hpp"

#include <boost/asio.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <vector>

#include <unistd.h>

namespace asio = boost::asio;

namespace {

std::int64_t clock_ns(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The simulator stamps its send time (monotonic ns) after the eighth decimal.
std::int64_t send_time(const zemrak::Decimal& price) {
    std::string text = price.to_string();
    return std::stoll(text.substr(text.find('.') + 9));
}

constexpr int kWarmup = 1000;

const bench::Usage kUsage{"stream_ingest_bench", "[MESSAGES] [RATE]",
                          "Reads the simulator's fast public stream, first through WebSocketManager,\n"
                          "then with bench/ws_consumer.py, and prints CPU throughput and latency of both.\n\n"
                          "  MESSAGES  trades measured after 1000 of warm-up; 1 to 100000000; default 100000\n"
                          "  RATE      trades the simulator publishes per second; above 0; default 20000\n"};

}  // namespace

int main(int argc, char** argv) {
    auto arguments = bench::positional_arguments(kUsage, argc, argv, 2);
    const int count = static_cast<int>(bench::whole_argument(kUsage, arguments, 0, "MESSAGES", 100000, 1, 100000000));
    const double rate = bench::positive_argument(kUsage, arguments, 1, "RATE", 20000);
    zemrak::process_log::set_sink([](std::string_view) {});
    zsim::SimulatorOptions options;
    options.work_dir = std::filesystem::temp_directory_path() / ("zemrak-ingest-" + std::to_string(getpid()));
    options.tokens = {zsim::demo_tokens().front()};
    options.trades_per_second = rate;
    options.stamp_send_time = true;
    options.log_level = zsim::SimLogLevel::Error;
    zsim::ExchangeSimulator sim(options);

    zemrak::DeploymentSettings settings;
    settings.web_host = sim.host();
    settings.stream_host = sim.host();
    settings.ca_file = sim.ca_file().string();
    auto client = std::make_shared<zemrak::BinanceAPIClient>(zemrak::HeaderMap{{"cookie", "c"}}, settings);
    zemrak::EventLoop loop;
    zemrak::WebSocketManager manager("alpha_101usdt@aggTrade", "key", client, settings);
    std::vector<double> latencies;
    double cpp_rate = 0;
    auto consume = [&]() -> asio::awaitable<void> {
        co_await manager.start(loop);
        for (int i = 0; i < kWarmup; ++i) co_await manager.price_queue.pop();
        auto cpu_start = clock_ns(CLOCK_THREAD_CPUTIME_ID);
        for (int i = 0; i < count; ++i) {
            zemrak::Decimal price = co_await manager.price_queue.pop();
            auto now = clock_ns(CLOCK_MONOTONIC);
            latencies.push_back(static_cast<double>(now - send_time(price)) / 1000.0);
        }
        cpp_rate = count / (static_cast<double>(clock_ns(CLOCK_THREAD_CPUTIME_ID) - cpu_start) / 1e9);
        manager.stop();
    };
    auto task = consume();
    asio::co_spawn(loop.io, std::move(task), asio::detached);
    loop.io.run();
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
    double cpp_median = latencies[latencies.size() / 2];

    std::string command = std::string(ZEMRAK_PYTHON) + " " + ZEMRAK_BENCH_DIR + "/ws_consumer.py wss://" + sim.host() +
                          zemrak::WebSocketManager::kPublicPath + " " + sim.ca_file().string() + " " +
                          std::to_string(count + kWarmup) + " " + std::to_string(kWarmup);
    FILE* pipe = popen(command.c_str(), "r");
    double python_rate = 0, python_median = 0;
    if (!pipe || std::fscanf(pipe, "%lf %lf", &python_rate, &python_median) != 2) {
        std::cerr << "the Python consumer did not report\n";
    }
    if (pipe) pclose(pipe);
    sim.stop();
    std::filesystem::remove_all(options.work_dir);

    std::printf("messages: %d at %.0f per second\n", count, rate);
    std::printf("WebSocketManager -> price_queue: %.0f msg per CPU second, median latency %.1f us\n", cpp_rate,
                cpp_median);
    std::printf("Python asyncio + websockets + Decimal: %.0f msg per CPU second, median latency %.1f us\n", python_rate,
                python_median);
    if (python_rate > 0) std::printf("capacity ratio: %.1fx\n", cpp_rate / python_rate);
    return 0;
}
