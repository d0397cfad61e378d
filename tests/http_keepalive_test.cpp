// SPDX-License-Identifier: GPL-3.0-or-later
// Kept-alive HTTPS connections: kept per route for every thread, replaced when the
// server closes it or the route changes, never a silent second send, and the
// certificate checked on every new connection.
#include "config/bot_config.hpp"
#include "core/exchange/api_client.hpp"
#include "helpers/exchange_server.hpp"
#include "helpers/proxies.hpp"
#include "support/http_transport.hpp"
#include "tls_server.hpp"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <map>
#include <set>
#include <thread>

using namespace zemrak;
namespace asio = boost::asio;
using zemrak::testing::ScriptedExchange;
using zsim::RecordedRequest;
using zsim::ScriptedResponse;

namespace {

const std::string kListenKey = "/bapi" + std::string(BinanceAPIClient::kListenKeyPath);

HttpRequest get(const ScriptedExchange& exchange, const std::string& path) {
    HttpRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(exchange.port()) + path;
    request.ca_file = (exchange.work_dir() / "ca.pem").string();
    request.headers = HeaderMap{{"cookie", "session=1"}, {"X-Trace", "t"}};
    return request;
}

// Waits until the server has ended `count` connections (its closing packets
// are then on their way over loopback).
void await_ended(const ScriptedExchange& exchange, std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (exchange.connections_ended() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(exchange.connections_ended(), count);
}

std::vector<RecordedRequest> requests_to(const ScriptedExchange& exchange, const std::string& path) {
    std::vector<RecordedRequest> found;
    for (auto& request : exchange.requests()) {
        if (request.path == path) found.push_back(request);
    }
    return found;
}

TEST(http_keepalive_test, requests_of_one_thread_share_a_connection_and_nothing_else) {
    ScriptedExchange exchange;
    // The answer offers a cookie and asks to keep the connection: neither may
    // change what the next request sends.
    ScriptedResponse answer = ScriptedResponse::json(R"({"ok":true})");
    answer.headers.emplace_back("Set-Cookie", "learned=1; Path=/");
    answer.headers.emplace_back("Keep-Alive", "timeout=5");
    exchange.script("/a", answer);
    exchange.script("/b", answer);

    HttpRequest post = get(exchange, "/b");
    post.method = "POST";
    post.body = R"({"n":1})";
    for (const HttpRequest& request : {get(exchange, "/a"), post, get(exchange, "/a"), post}) {
        EXPECT_EQ(http_perform(request).status, 200);
    }
    auto seen = exchange.requests();
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& request : seen) EXPECT_EQ(request.peer_port, seen[0].peer_port) << request.target;
    EXPECT_EQ(seen[2].headers, seen[0].headers);
    EXPECT_EQ(seen[3].headers, seen[1].headers);
    EXPECT_EQ(seen[3].body, R"({"n":1})");
    EXPECT_EQ(seen[2].header("cookie"), "session=1");

    // A request of its own opens and closes its own connection.
    exchange.clear_requests();
    HttpRequest single = get(exchange, "/a");
    single.reuse_connection = false;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(http_perform(single).status, 200);
    EXPECT_EQ(http_perform(get(exchange, "/a")).status, 200);
    seen = exchange.requests();
    ASSERT_EQ(seen.size(), 3u);
    std::set<std::uint16_t> ports{seen[0].peer_port, seen[1].peer_port, seen[2].peer_port};
    EXPECT_EQ(ports.size(), 3u);
}

TEST(http_keepalive_test, a_kept_connection_serves_the_next_request_whatever_thread_sends_it) {
    ScriptedExchange exchange;
    exchange.script("/t", ScriptedResponse::json("{}"));
    // One request after another, each from a thread of its own: one connection.
    for (int i = 0; i < 6; ++i) {
        std::thread([&, i] {
            EXPECT_EQ(http_perform(get(exchange, "/t?one=" + std::to_string(i))).status, 200);
        }).join();
    }
    std::set<std::uint16_t> sequential_ports;
    for (const auto& request : exchange.requests()) sequential_ports.insert(request.peer_port);
    EXPECT_EQ(sequential_ports.size(), 1u);

    // Threads at once: a connection carries one request at a time, so they
    // open more, but never more than run at the same time, and none fails.
    constexpr int kThreads = 4;
    constexpr int kEach = 5;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            HttpRequest request = get(exchange, "/t?thread=" + std::to_string(t));
            for (int i = 0; i < kEach; ++i) {
                try {
                    if (http_perform(request).status != 200) ++failures;
                } catch (const HttpTransportError&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    std::set<std::uint16_t> ports;
    for (const auto& request : exchange.requests()) ports.insert(request.peer_port);
    EXPECT_EQ(exchange.requests().size(), 6u + kThreads * kEach);
    EXPECT_LE(ports.size(), static_cast<std::size_t>(kThreads));
}

class keepalive_proxy_test : public ::testing::Test {
protected:
    void use_proxy(const std::string& type, const std::string& text) {
        bot_config().update([&](BotSettings& s) {
            s.PROXY_TYPE = type;
            s.PROXY_STRING = text;
        });
    }
    void SetUp() override { use_proxy("none", ""); }
    void TearDown() override { use_proxy("none", ""); }
    ScriptedExchange exchange;
};

TEST_F(keepalive_proxy_test, a_changed_proxy_takes_a_new_connection_from_the_next_request_on) {
    exchange.script(kListenKey, ScriptedResponse::json(R"({"data":"K"})"));
    zemrak::testing::HttpConnectProxy http_proxy(exchange.port(), exchange.work_dir());
    zemrak::testing::Socks5Proxy socks;
    zemrak::testing::Socks5Proxy guarded("trader", "secret");
    const std::string direct = "127.0.0.1";
    const std::string proxied = zemrak::testing::kProxyOutgoingAddress;
    auto at = [](std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); };
    struct Step {
        const char* what;
        std::string type;
        std::string text;
        bool answered;
        std::string peer;  // the address the server sees
        // An earlier step's route: its kept connection may carry the step.
        const char* same_route_as = nullptr;
    };
    const Step steps[] = {
        {"direct", "none", "", true, direct},
        {"HTTP proxy", "http", at(http_proxy.port()), true, proxied},
        {"SOCKS5 proxy", "socks5", at(socks.port()), true, proxied},
        {"SOCKS5 with a password", "socks5", at(guarded.port()) + ":trader:secret", true, proxied},
        // Same proxy, another password: a new connection, so the proxy refuses it.
        {"same SOCKS5, wrong password", "socks5", at(guarded.port()) + ":trader:wrong", false, ""},
        {"back to the right password", "socks5", at(guarded.port()) + ":trader:secret", true, proxied,
         "SOCKS5 with a password"},
        {"direct again", "none", "", true, direct, "direct"},
    };
    BinanceAPIClient client(HeaderMap{{"cookie", "c"}}, exchange.settings());
    std::set<std::uint16_t> used_ports;
    std::map<std::string, std::uint16_t> port_of_step;
    for (const auto& step : steps) {
        use_proxy(step.type, step.text);
        exchange.clear_requests();
        for (int i = 0; i < 2; ++i) EXPECT_EQ(client.get_new_listen_key().has_value(), step.answered) << step.what;
        auto seen = exchange.requests();
        if (!step.answered) {
            EXPECT_TRUE(seen.empty()) << step.what;
            continue;
        }
        ASSERT_EQ(seen.size(), 2u) << step.what;
        EXPECT_EQ(seen[0].peer_address, step.peer) << step.what;
        EXPECT_EQ(seen[1].peer_address, step.peer) << step.what;
        EXPECT_EQ(seen[1].peer_port, seen[0].peer_port) << step.what << ": both on one connection";
        port_of_step[step.what] = seen[0].peer_port;
        if (step.same_route_as != nullptr) {
            // Never another route's connection: its own, or a new one.
            std::uint16_t earlier = port_of_step[step.same_route_as];
            EXPECT_TRUE(seen[0].peer_port == earlier || used_ports.insert(seen[0].peer_port).second) << step.what;
        } else {
            EXPECT_TRUE(used_ports.insert(seen[0].peer_port).second) << step.what << ": a new connection";
        }
    }
}

TEST(http_keepalive_test, a_connection_the_server_closed_is_replaced_without_a_failure) {
    ScriptedExchange exchange;
    ScriptedResponse closing = ScriptedResponse::json(R"({"n":"closing"})");
    closing.close_after_answer = true;
    exchange.script("/closing", closing);
    exchange.script("/next", ScriptedResponse::json(R"({"n":"next"})"));

    // Twice, so that the second round starts on a replaced connection.
    for (std::size_t round = 1; round <= 2; ++round) {
        EXPECT_EQ(http_perform(get(exchange, "/closing")).body, R"({"n":"closing"})");
        await_ended(exchange, round);
        EXPECT_EQ(http_perform(get(exchange, "/next")).body, R"({"n":"next"})") << round;
    }
    auto closing_seen = requests_to(exchange, "/closing");
    auto next_seen = requests_to(exchange, "/next");
    ASSERT_EQ(closing_seen.size(), 2u);
    ASSERT_EQ(next_seen.size(), 2u);  // each sent once
    EXPECT_NE(next_seen[0].peer_port, closing_seen[0].peer_port);
    EXPECT_EQ(closing_seen[1].peer_port, next_seen[0].peer_port);  // the replacement was kept
    EXPECT_NE(next_seen[1].peer_port, closing_seen[1].peer_port);
}

TEST(http_keepalive_test, a_server_restarted_on_the_same_port_is_reached_anew) {
    zsim::CertificateAuthority ca;
    ScriptedExchange files;  // a folder for the CA file
    auto ca_file = files.work_dir() / "restart-ca.pem";
    ca.write_certificate(ca_file);
    auto answer = [](const char* text) {
        return [text](const RecordedRequest&) { return ScriptedResponse::json(text); };
    };
    auto first = std::make_unique<zsim::TlsServer>(zsim::TlsServer::Options{ca.issue({"127.0.0.1"})}, answer("1"));
    std::uint16_t port = first->port();
    HttpRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(port) + "/x";
    request.ca_file = ca_file.string();
    EXPECT_EQ(http_perform(request).body, "1");
    first.reset();  // every connection of the first server ends without a TLS goodbye
    zsim::TlsServer::Options options{ca.issue({"127.0.0.1"})};
    options.port = port;
    zsim::TlsServer second(options, answer("2"));
    EXPECT_EQ(http_perform(request).body, "2");
    EXPECT_EQ(second.requests().size(), 1u);
}

TEST(http_keepalive_test, a_request_the_server_took_and_left_unanswered_is_not_sent_again) {
    ScriptedExchange exchange;
    exchange.script("/ok", ScriptedResponse::json("{}"));
    ScriptedResponse hang_up;
    hang_up.close_without_answer = true;
    exchange.script("/order", hang_up);

    struct Case {
        const char* what;
        bool warm;  // a kept connection is open before the request
    };
    for (const Case c : {Case{"kept connection", true}, Case{"new connection", false}}) {
        exchange.clear_requests();
        HttpRequest order = get(exchange, "/order");
        order.method = "POST";
        order.body = R"({"side":"BUY"})";
        if (c.warm) {
            EXPECT_EQ(http_perform(get(exchange, "/ok")).status, 200);
        } else {
            order.reuse_connection = false;
        }
        EXPECT_THROW(http_perform(order), HttpTransportError) << c.what;
        EXPECT_EQ(requests_to(exchange, "/order").size(), 1u) << c.what << ": the server got it once";
        // The next request goes out on a new connection and is answered.
        EXPECT_EQ(http_perform(get(exchange, "/ok")).status, 200) << c.what;
    }
}

TEST(http_keepalive_test, a_timed_out_answer_never_reaches_the_next_request) {
    ScriptedExchange exchange;
    ScriptedResponse slow = ScriptedResponse::json(R"({"n":"slow"})");
    slow.delay = std::chrono::milliseconds(600);
    exchange.script("/slow", slow);
    exchange.script("/fast", ScriptedResponse::json(R"({"n":"fast"})"));
    EXPECT_EQ(http_perform(get(exchange, "/fast")).body, R"({"n":"fast"})");
    HttpRequest impatient = get(exchange, "/slow");
    impatient.timeout = std::chrono::milliseconds(100);
    EXPECT_THROW(http_perform(impatient), HttpTransportError);
    // The late answer would be the first thing on the old connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(http_perform(get(exchange, "/fast")).body, R"({"n":"fast"})");
}

TEST(http_keepalive_test, every_new_connection_checks_the_certificate) {
    // A kept connection to a trusted server on a port, then another server on
    // that port whose certificate must not pass.
    zsim::CertificateAuthority trusted;
    zsim::CertificateAuthority stranger("Stranger CA");
    ScriptedExchange files;
    auto ca_file = files.work_dir() / "trusted-ca.pem";
    trusted.write_certificate(ca_file);
    struct Case {
        const char* what;
        const zsim::CertificateAuthority& issuer;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"signed by another CA", stranger, {"127.0.0.1"}},
        {"trusted CA, another name", trusted, {"exchange.invalid"}},
    };
    auto answer = [](const RecordedRequest&) { return ScriptedResponse::json("{}"); };
    for (const auto& c : cases) {
        auto genuine =
            std::make_unique<zsim::TlsServer>(zsim::TlsServer::Options{trusted.issue({"127.0.0.1"})}, answer);
        std::uint16_t port = genuine->port();
        HttpRequest request;
        request.url = "https://127.0.0.1:" + std::to_string(port) + "/x";
        request.ca_file = ca_file.string();
        EXPECT_EQ(http_perform(request).status, 200) << c.what;
        genuine.reset();
        zsim::TlsServer::Options options{c.issuer.issue(c.names)};
        options.port = port;
        zsim::TlsServer impostor(options, answer);
        EXPECT_THROW(http_perform(request), HttpTransportError) << c.what;
        EXPECT_TRUE(impostor.requests().empty()) << c.what;
    }
}

// A port that takes each connection and hangs up at once.
class HangUpServer {
public:
    HangUpServer() {
        acceptor_.open(asio::ip::tcp::v4());
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        thread_ = std::thread([this] {
            for (;;) {
                asio::ip::tcp::socket socket(io_);
                boost::system::error_code error;
                acceptor_.accept(socket, error);
                if (error || stopping_) return;
                socket.set_option(asio::socket_base::linger(true, 0), error);  // a reset, not a polite close
            }
        });
    }
    ~HangUpServer() {
        stopping_ = true;
        boost::system::error_code ignored;
        asio::ip::tcp::socket wake(io_);
        wake.connect({asio::ip::make_address("127.0.0.1"), port()}, ignored);
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_{io_};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Each way a request can get no answer carries the phrase the operator reads.
TEST(http_keepalive_test, every_failure_kind_has_its_chinese_phrase) {
    ScriptedExchange exchange;
    ScriptedResponse slow = ScriptedResponse::json("{}");
    slow.delay = std::chrono::milliseconds(2000);
    exchange.script("/slow", slow);
    // 17 MiB that compress to a few kilobytes on the wire: the decoded answer is capped.
    ScriptedResponse huge = ScriptedResponse::json("\"" + std::string(17 * 1024 * 1024, 'a') + "\"");
    huge.content_encoding = "gzip";
    exchange.script("/huge", huge);
    ScriptedResponse long_headers = ScriptedResponse::json("{}");
    // Header lines of 60 KB each (a line can hold no more here), 360 KB in all.
    for (int i = 0; i < 6; ++i)
        long_headers.headers.emplace_back("X-Filler-" + std::to_string(i), std::string(60 * 1024, 'h'));
    exchange.script("/long-headers", long_headers);
    HangUpServer hang_up;
    zemrak::testing::Socks5Proxy locked("zemrak", "s3cret");
    const std::string closed = std::to_string(zemrak::testing::free_port());
    struct Case {
        const char* what;
        std::function<void(HttpRequest&)> change;
        const char* phrase;
    };
    const Case cases[] = {
        {"nobody listens", [&](HttpRequest& r) { r.url = "https://127.0.0.1:" + closed + "/"; }, "连接被拒绝"},
        {"the name does not resolve", [](HttpRequest& r) { r.url = "https://no-such-host.invalid/"; }, "找不到主机"},
        {"no answer in time",
         [](HttpRequest& r) {
             r.url += "slow";
             r.timeout = std::chrono::milliseconds(200);
         },
         "连接超时"},
        {"an untrusted certificate", [](HttpRequest& r) { r.ca_file.reset(); }, "证书校验失败"},
        {"the proxy is not there", [&](HttpRequest& r) { r.proxy_url = "http://127.0.0.1:" + closed; }, "代理拒绝连接"},
        {"the proxy wants other credentials",
         [&](HttpRequest& r) { r.proxy_url = "socks5h://zemrak:wrong@127.0.0.1:" + std::to_string(locked.port()); },
         "代理需要用户名和密码"},
        {"the peer hangs up",
         [&](HttpRequest& r) { r.url = "https://127.0.0.1:" + std::to_string(hang_up.port()) + "/"; }, "连接被重置"},
        {"an answer above 16 MiB", [](HttpRequest& r) { r.url += "huge"; }, "应答过大（超过 16 MB）"},
        {"header lines above what is read", [](HttpRequest& r) { r.url += "long-headers"; }, "应答头过大"},
    };
    for (const Case& c : cases) {
        HttpRequest request = get(exchange, "/");
        request.reuse_connection = false;
        c.change(request);
        try {
            http_perform(request);
            ADD_FAILURE() << c.what << ": answered";
        } catch (const HttpTransportError& e) {
            EXPECT_EQ(e.phrase(), c.phrase) << c.what << ": " << e.what();
        }
    }
}

}  // namespace
