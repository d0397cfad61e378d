// One place_order round trip over real TLS against a loopback server.
#include "core/api_client.hpp"
#include "tls_server.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

#include <unistd.h>

namespace {

void BM_place_order_round_trip(benchmark::State& state) {
    zsim::CertificateAuthority ca;
    auto ca_file = std::filesystem::temp_directory_path() / ("zemrak-bench-ca-" + std::to_string(getpid()) + ".pem");
    ca.write_certificate(ca_file);
    zsim::TlsServer server({ca.issue({"127.0.0.1"})}, [](const zsim::RecordedRequest&) {
        return zsim::ScriptedResponse::json(R"({"success":true,"data":123456789})");
    });
    zemrak::DeploymentSettings settings;
    settings.web_host = "127.0.0.1:" + std::to_string(server.port());
    settings.ca_file = ca_file.string();
    zemrak::BinanceAPIClient client(zemrak::HeaderMap{{"cookie", "c"}}, settings);
    auto quantity = zemrak::Decimal::parse("810.12");
    auto price = zemrak::Decimal::parse("0.01237035");
    for (auto _ : state) {
        auto result = client.place_order("BUY", "ALPHA_1", "USDT", quantity, price);
        if (!result.first) state.SkipWithError("placement failed");
    }
    server.stop();
    std::filesystem::remove(ca_file);
}
BENCHMARK(BM_place_order_round_trip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
