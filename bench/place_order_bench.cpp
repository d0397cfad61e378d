// SPDX-License-Identifier: GPL-3.0-or-later
// place_order round trips over real TLS against a loopback server, with no
// added delay and with a 30 ms round trip shown by a relay in front of it:
//  - transport: the request place_order sends, on a connection of its own
//    (connect, TLS handshake, request, close) or on the thread's kept one;
//  - client: BinanceAPIClient::place_order itself (kept connection).
// Arguments of each benchmark: round trip in ms, kept (1) or own connection (0).
#include "core/exchange/api_client.hpp"
#include "latency_relay.hpp"
#include "support/http_transport.hpp"
#include "support/process_log.hpp"
#include "tls_server.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include <unistd.h>

namespace {

// A scripted order endpoint, optionally behind a latency relay.
struct Exchange {
    zsim::CertificateAuthority ca;
    std::filesystem::path ca_file;
    std::unique_ptr<zsim::TlsServer> server;
    std::unique_ptr<zsim::LatencyRelay> relay;
    zemrak::DeploymentSettings settings;

    explicit Exchange(int rtt_ms) {
        ca_file = std::filesystem::temp_directory_path() /
                  ("zemrak-bench-ca-" + std::to_string(getpid()) + "-" + std::to_string(rtt_ms) + ".pem");
        ca.write_certificate(ca_file);
        zsim::TlsServer::Options options{ca.issue({"127.0.0.1"})};
        options.record_requests = false;
        server = std::make_unique<zsim::TlsServer>(options, [](const zsim::RecordedRequest&) {
            return zsim::ScriptedResponse::json(R"({"success":true,"data":123456789})");
        });
        std::uint16_t port = server->port();
        if (rtt_ms > 0) {
            zsim::LatencyRelay::Options relay_options;
            relay_options.target_port = port;
            relay_options.round_trip = std::chrono::milliseconds(rtt_ms);
            relay = std::make_unique<zsim::LatencyRelay>(relay_options);
            port = relay->port();
        }
        settings.web_host = "127.0.0.1:" + std::to_string(port);
        settings.ca_file = ca_file.string();
    }
    ~Exchange() {
        if (relay) relay->stop();
        server->stop();
        std::filesystem::remove(ca_file);
    }
};

// The client's log lines would only slow the loop and flood the output.
[[maybe_unused]] const bool kQuietLog = (zemrak::process_log::set_sink([](std::string_view) {}), true);

const zemrak::HeaderMap kHeaders{{"cookie", "c"}, {"content-type", "application/json"}, {"clienttype", "web"}};
const auto kQuantity = zemrak::Decimal::parse("810.12");
const auto kPrice = zemrak::Decimal::parse("0.01237035");

void BM_place_order_transport(benchmark::State& state) {
    Exchange exchange(static_cast<int>(state.range(0)));
    zemrak::HttpRequest request;
    request.method = "POST";
    request.url = exchange.settings.web_base_url() + zemrak::BinanceAPIClient::kOrderPath;
    request.headers = kHeaders;
    request.body = zemrak::build_order_body("BUY", "ALPHA_1", "USDT", kQuantity, kPrice);
    request.timeout = std::chrono::seconds(15);
    request.ca_file = exchange.settings.ca_file;
    request.reuse_connection = state.range(1) != 0;
    zemrak::http_perform(request);  // a kept connection is open before the first timed call
    for (auto _ : state) {
        if (zemrak::http_perform(request).status != 200) state.SkipWithError("placement failed");
    }
}
BENCHMARK(BM_place_order_transport)
    ->ArgNames({"rtt_ms", "kept"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({30, 0})
    ->Args({30, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

void BM_place_order_client(benchmark::State& state) {
    Exchange exchange(static_cast<int>(state.range(0)));
    zemrak::BinanceAPIClient client(kHeaders, exchange.settings);
    client.place_order("BUY", "ALPHA_1", "USDT", kQuantity, kPrice);
    for (auto _ : state) {
        if (!client.place_order("BUY", "ALPHA_1", "USDT", kQuantity, kPrice).first) {
            state.SkipWithError("placement failed");
        }
    }
}
BENCHMARK(BM_place_order_client)
    ->ArgName("rtt_ms")
    ->Arg(0)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

}  // namespace
