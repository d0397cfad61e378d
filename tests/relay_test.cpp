// SPDX-License-Identifier: GPL-3.0-or-later
// The latency relay that puts a network's round trips between a client and a
// loopback server: every exchange pays at least the added delay, and the bytes
// of large streams, HTTPS bodies and WebSocket frames arrive unchanged and in
// order. Timings are checked only from below (the machine may be slow).
#include "exchange_simulator.hpp"
#include "latency_relay.hpp"
#include "support/http_transport.hpp"
#include "support/process_log.hpp"
#include "support/websocket_client.hpp"
#include "tls_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <filesystem>
#include <random>
#include <thread>

#include <unistd.h>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A plain TCP server that sends back what it reads and ends its sending when
// the client ends its own.
class EchoServer {
public:
    EchoServer() {
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~EchoServer() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
            if (ec) co_return;
            asio::co_spawn(io_, echo(std::move(socket)), asio::detached);
        }
    }
    static asio::awaitable<void> echo(tcp::socket socket) {
        std::vector<char> buffer(32 * 1024);
        for (;;) {
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), kTuple);
            if (ec) {
                socket.shutdown(tcp::socket::shutdown_send, ec);
                co_return;
            }
            auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(buffer.data(), n), kTuple);
            if (write_ec) co_return;
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::thread thread_;
};

std::string random_bytes(std::size_t size, std::uint32_t seed, bool printable) {
    std::mt19937 rng(seed);
    std::string text(size, '\0');
    for (auto& c : text) c = static_cast<char>(printable ? 'a' + rng() % 26 : rng() & 0xff);
    return text;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

zsim::LatencyRelay::Options relay_to(std::uint16_t port, std::chrono::milliseconds round_trip) {
    zsim::LatencyRelay::Options options;
    options.target_port = port;
    options.round_trip = round_trip;
    return options;
}

// A new connection pays the emulated TCP handshake and then a round trip per
// exchange; a second exchange on it pays one round trip.
TEST(relay_test, exchanges_pay_the_added_round_trips) {
    constexpr auto kRoundTrip = 80ms;
    EchoServer server;
    zsim::LatencyRelay relay(relay_to(server.port(), kRoundTrip));
    asio::io_context io;
    tcp::socket socket(io);
    char reply[4];

    auto start = Clock::now();
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), relay.port()));
    asio::write(socket, asio::buffer("ping", 4));
    asio::read(socket, asio::buffer(reply));
    double first_ms = ms_since(start);
    EXPECT_EQ(std::string(reply, 4), "ping");
    EXPECT_GE(first_ms, 2.0 * kRoundTrip.count());

    start = Clock::now();
    asio::write(socket, asio::buffer("pong", 4));
    asio::read(socket, asio::buffer(reply));
    double second_ms = ms_since(start);
    EXPECT_EQ(std::string(reply, 4), "pong");
    EXPECT_GE(second_ms, 1.0 * kRoundTrip.count());
}

// Megabytes both ways at once, written in uneven pieces: the echo equals what
// was sent, and the client's end of sending comes back as the end of the echo.
TEST(relay_test, large_streams_pass_unchanged_and_in_order) {
    EchoServer server;
    zsim::LatencyRelay relay(relay_to(server.port(), 20ms));
    const std::string sent = random_bytes(12 * 1024 * 1024, 7, false);
    std::string received;
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), relay.port()));
    auto writer = [&]() -> asio::awaitable<void> {
        std::size_t offset = 0;
        for (std::size_t piece = 1; offset < sent.size(); piece = piece * 7 % 300007 + 1) {
            std::size_t size = std::min(piece, sent.size() - offset);
            co_await asio::async_write(socket, asio::buffer(sent.data() + offset, size), asio::use_awaitable);
            offset += size;
        }
        socket.shutdown(tcp::socket::shutdown_send);
    };
    auto reader = [&]() -> asio::awaitable<void> {
        std::vector<char> buffer(50000);
        for (;;) {
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), kTuple);
            received.append(buffer.data(), n);
            if (ec) co_return;
        }
    };
    asio::co_spawn(io, writer(), asio::detached);
    asio::co_spawn(io, reader(), asio::detached);
    io.run_for(120s);
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "the echo differs from what was sent";
}

class relay_tls_test : public ::testing::Test {
protected:
    void SetUp() override {
        zemrak::process_log::set_sink([](std::string_view) {});
        ca_file_ = std::filesystem::temp_directory_path() / ("zemrak-relay-ca-" + std::to_string(getpid()) + ".pem");
        ca_.write_certificate(ca_file_);
        server_ = std::make_unique<zsim::TlsServer>(zsim::TlsServer::Options{ca_.issue({"127.0.0.1"})},
                                                    [this](const zsim::RecordedRequest& request) {
                                                        zsim::ScriptedResponse response;
                                                        response.headers = {{"Content-Type", "text/plain"}};
                                                        if (request.path == "/big") response.body = big_body_;
                                                        return response;
                                                    });
        server_->set_websocket_handler("/echo", [](std::shared_ptr<zsim::WebSocketPeer> peer) -> asio::awaitable<void> {
            while (auto text = co_await peer->receive()) peer->send(std::move(*text));
        });
        relay_ = std::make_unique<zsim::LatencyRelay>(relay_to(server_->port(), kRoundTrip));
    }
    void TearDown() override {
        relay_.reset();
        server_.reset();
        std::filesystem::remove(ca_file_);
        zemrak::process_log::reset_sink();
    }

    zemrak::HttpRequest request(const std::string& method, const std::string& path) const {
        zemrak::HttpRequest request;
        request.method = method;
        request.url = "https://127.0.0.1:" + std::to_string(relay_->port()) + path;
        request.ca_file = ca_file_.string();
        request.headers = zemrak::HeaderMap{{"content-type", "text/plain"}};
        request.timeout = 60s;
        return request;
    }

    static constexpr auto kRoundTrip = 40ms;
    const std::string big_body_ = random_bytes(6 * 1024 * 1024, 11, true);
    zsim::CertificateAuthority ca_;
    std::filesystem::path ca_file_;
    std::unique_ptr<zsim::TlsServer> server_;
    std::unique_ptr<zsim::LatencyRelay> relay_;
};

// Large HTTPS bodies both ways; a request on a new TLS connection pays the
// TCP and TLS handshakes and its own round trip.
TEST_F(relay_tls_test, https_bodies_pass_unchanged) {
    auto start = Clock::now();
    auto answer = zemrak::http_perform(request("GET", "/big"));
    double elapsed_ms = ms_since(start);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body == big_body_) << "the body arrived changed, " << answer.body.size() << " bytes";
    EXPECT_GE(elapsed_ms, 3.0 * kRoundTrip.count());

    auto upload = request("POST", "/upload");
    upload.body = random_bytes(900 * 1024, 13, true);  // the server reads request bodies up to 1 MiB
    EXPECT_EQ(zemrak::http_perform(upload).status, 200);
    auto recorded = server_->requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_TRUE(recorded[1].body == *upload.body)
        << "the upload arrived changed, " << recorded[1].body.size() << " bytes";
}

// WebSocket frames of every length encoding (7-bit, 16-bit, 64-bit) go out
// and come back through the relay in order and unchanged.
TEST_F(relay_tls_test, websocket_frames_pass_unchanged_and_in_order) {
    const std::size_t sizes[] = {
        1,       // smallest
        125,     // largest 7-bit length
        126,     // smallest 16-bit length
        65535,   // largest 16-bit length
        65536,   // smallest 64-bit length
        700000,  // several reads and writes of the relay
    };
    std::vector<std::string> sent;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t size : sizes)
            sent.push_back(random_bytes(size, static_cast<std::uint32_t>(sent.size()), true));
    }
    std::vector<std::string> received;
    std::string failure;
    asio::io_context io;
    auto body = [&]() -> asio::awaitable<void> {
        try {
            // A named target: a braced temporary as this argument crashed with g++ 12.
            zemrak::WebSocketTarget target{"127.0.0.1", std::to_string(relay_->port()), "/echo", ca_file_.string(),
                                           std::nullopt};
            auto connection = co_await zemrak::WebSocketConnection::open(std::move(target), 30s);
            for (const auto& text : sent) co_await connection->write(text);
            while (received.size() < sent.size()) received.push_back(co_await connection->read());
            connection->close_now();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    };
    asio::co_spawn(io, body(), asio::detached);
    io.run_for(120s);
    EXPECT_EQ(failure, "");
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(received[i] == sent[i]) << "message " << i;
}

// The simulator's rtt_ms: its advertised port is a relay, so the web
// endpoints pay the round trips, and its streams still flow.
TEST(relay_simulator_test, rtt_option_delays_the_exchange_port) {
    zemrak::process_log::set_sink([](std::string_view) {});
    constexpr int kRoundTripMs = 60;
    zsim::SimulatorOptions options;
    options.log_level = zsim::SimLogLevel::Error;
    options.work_dir = std::filesystem::temp_directory_path() / ("zemrak-relaysim-" + std::to_string(getpid()));
    options.rtt_ms = kRoundTripMs;
    options.trades_per_second = 50;
    {
        zsim::ExchangeSimulator sim(options);
        EXPECT_EQ(sim.host(), "127.0.0.1:" + std::to_string(sim.port()));
        zemrak::HttpRequest tokens;
        tokens.url = "https://" + sim.host() + "/tokens.json";
        tokens.ca_file = sim.ca_file().string();
        auto start = Clock::now();
        auto answer = zemrak::http_perform(tokens);
        double elapsed_ms = ms_since(start);
        EXPECT_EQ(answer.status, 200);
        EXPECT_NE(answer.body.find("ALPHA_101"), std::string::npos);
        EXPECT_GE(elapsed_ms, 3.0 * kRoundTripMs);

        std::string trade;
        std::string failure;
        asio::io_context io;
        auto body = [&]() -> asio::awaitable<void> {
            try {
                zemrak::WebSocketTarget target{"127.0.0.1", std::to_string(sim.port()), "/w3w/wsa/stream",
                                               sim.ca_file().string(), std::nullopt};
                auto connection = co_await zemrak::WebSocketConnection::open(std::move(target), 30s);
                co_await connection->write(R"({"method":"SUBSCRIBE","params":["alpha_101usdt@aggTrade"],"id":1})");
                while (trade.find("aggTrade") == std::string::npos || trade.find("\"p\"") == std::string::npos) {
                    trade = co_await connection->read();
                }
                connection->close_now();
            } catch (const std::exception& e) {
                failure = e.what();
            }
        };
        asio::co_spawn(io, body(), asio::detached);
        io.run_for(60s);
        EXPECT_EQ(failure, "");
        EXPECT_NE(trade.find("ALPHA_101USDT"), std::string::npos) << trade;
    }
    std::filesystem::remove_all(options.work_dir);
    zemrak::process_log::reset_sink();
}

}  // namespace
