// Public stream ingest: how many trades per second of CPU one engine thread
// takes from a loopback WSS server through WebSocketManager into price_queue
// (TLS, WebSocket frames, JSON and decimal included), and the median latency
// from the server's send to the queue; then the same stream read by a plain
// Python asyncio consumer, and the ratio. The server paces the stream at a
// rate both consumers keep up with, so the latencies are not queueing time.
#include "core/websocket_manager.hpp"
#include "support/process_log.hpp"
#include "tls_server.hpp"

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
std::int64_t monotonic_ns() { return clock_ns(CLOCK_MONOTONIC); }

// The trade price carries its send time: "1.<monotonic ns>".
std::string trade(std::int64_t sent) {
    return R"({"stream":"bench@aggTrade","data":{"e":"aggTrade","p":"1.)" + std::to_string(sent) +
           R"(","q":"12.5","T":1}})";
}

constexpr int kWarmup = 1000;

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::stoi(argv[1]) : 100000;
    zemrak::process_log::set_sink([](std::string_view) {});
    zsim::CertificateAuthority ca;
    auto dir = std::filesystem::temp_directory_path() / ("zemrak-ingest-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    ca.write_certificate(dir / "ca.pem");
    zsim::TlsServer server({ca.issue({"127.0.0.1"})}, [](const zsim::RecordedRequest&) {
        return zsim::ScriptedResponse::json("{}", 404);
    });
    // Each connection: the subscription answer, then the trades, paced in
    // batches so that the send time is close to the moment of writing.
    server.set_websocket_handler(zemrak::WebSocketManager::PUBLIC_PATH,
                                 [count](std::shared_ptr<zsim::WebSocketPeer> peer) -> asio::awaitable<void> {
                                     co_await peer->receive();
                                     peer->send(R"({"result":null,"id":1})");
                                     asio::steady_timer pause(co_await asio::this_coro::executor);
                                     for (int sent = 0; sent < count + kWarmup && peer->is_open();) {
                                         for (int i = 0; i < 50 && sent < count + kWarmup; ++i, ++sent) {
                                             peer->send(trade(monotonic_ns()));
                                         }
                                         pause.expires_after(std::chrono::microseconds(2500));  // 20k/s
                                         co_await pause.async_wait(asio::use_awaitable);
                                     }
                                     while (co_await peer->receive()) {
                                     }
                                 });
    std::string host = "127.0.0.1:" + std::to_string(server.port());

    zemrak::DeploymentSettings settings;
    settings.web_host = host;
    settings.stream_host = host;
    settings.ca_file = (dir / "ca.pem").string();
    auto client = std::make_shared<zemrak::BinanceAPIClient>(zemrak::HeaderMap{{"cookie", "c"}}, settings);
    zemrak::EventLoop loop;
    zemrak::WebSocketManager manager("bench@aggTrade", "key", client, settings);
    std::vector<double> latencies;
    double cpp_rate = 0;
    asio::co_spawn(
        loop.io,
        [&]() -> asio::awaitable<void> {
            co_await manager.start(loop);
            for (int i = 0; i < kWarmup; ++i) co_await manager.price_queue.pop();
            auto cpu_start = clock_ns(CLOCK_THREAD_CPUTIME_ID);
            for (int i = 0; i < count; ++i) {
                zemrak::Decimal price = co_await manager.price_queue.pop();
                auto now = monotonic_ns();
                auto sent = std::stoll(price.to_string().substr(2));
                latencies.push_back(static_cast<double>(now - sent) / 1000.0);
            }
            cpp_rate = count / (static_cast<double>(clock_ns(CLOCK_THREAD_CPUTIME_ID) - cpu_start) / 1e9);
            manager.stop();
        },
        asio::detached);
    loop.io.run();
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
    double cpp_median = latencies[latencies.size() / 2];

    std::string command = std::string(ZEMRAK_PYTHON) + " " + ZEMRAK_BENCH_DIR + "/ws_consumer.py wss://" + host +
                          zemrak::WebSocketManager::PUBLIC_PATH + " " + settings.ca_file->c_str() + " " +
                          std::to_string(count + kWarmup);
    FILE* pipe = popen(command.c_str(), "r");
    double python_rate = 0, python_median = 0;
    if (!pipe || std::fscanf(pipe, "%lf %lf", &python_rate, &python_median) != 2) {
        std::cerr << "the Python consumer did not report\n";
    }
    if (pipe) pclose(pipe);
    server.stop();
    std::filesystem::remove_all(dir);

    std::printf("messages: %d\n", count);
    std::printf("WebSocketManager -> price_queue: %.0f msg per CPU second, median latency %.1f us\n", cpp_rate, cpp_median);
    std::printf("Python asyncio + websockets + Decimal: %.0f msg per CPU second, median latency %.1f us\n", python_rate,
                python_median);
    if (python_rate > 0) std::printf("capacity ratio: %.1fx\n", cpp_rate / python_rate);
    return 0;
}
