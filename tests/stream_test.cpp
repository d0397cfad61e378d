// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/bot_config.hpp"
#include "core/engine/waits.hpp"
#include "core/exchange/stream_messages.hpp"
#include "core/exchange/websocket_manager.hpp"
#include "helpers/exchange_server.hpp"
#include "helpers/proxies.hpp"
#include "support/websocket_client.hpp"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <thread>

using namespace zemrak;
using zemrak::testing::ScriptedExchange;
using zsim::ScriptedResponse;
using zsim::WebSocketPeer;
namespace asio = boost::asio;

namespace {

// What the server's stream endpoints saw, shared with the server thread.
struct StreamLog {
    // Server handlers run on the exchange's own thread while the tests read from the main thread,
    // so this mutex guards the lists and both counters. Tests that poll a counter during a run
    // take it themselves.
    std::mutex mutex;
    std::vector<std::string> received;  // every client message, "public: ..." / "private: ..."
    int public_connections = 0;
    int private_connections = 0;
    std::vector<std::string> peers;

    // Takes the lock itself. The mutex is not recursive, so a handler must leave its own locked
    // block before calling this.
    void add(const std::string& line) {
        std::lock_guard lock(mutex);
        received.push_back(line);
    }
    // The messages of one side ("public" or "private"), in order.
    std::vector<std::string> of(const std::string& side) {
        // The result is a copy, so the caller can index it without the lock while the server
        // thread goes on appending.
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& line : received) {
            // A match at position 0 is a prefix test. For side "public" the prefix "public: " is 8
            // characters, so the text kept starts at 6 + 2 = 8.
            if (line.rfind(side + ": ", 0) == 0) out.push_back(line.substr(side.size() + 2));
        }
        return out;
    }
};

class stream_test : public ::testing::Test {
protected:
    void SetUp() override {
        // The scale belongs to the process, not to the fixture, which is why TearDown puts it back
        // to 1.0 and why a test that needs real waits sets it again after this.
        waits::set_scale(0.01);  // 20 s -> 0.2 s, 5 s -> 0.05 s
        bot_config().update([](BotSettings& s) {
            s.PROXY_TYPE = "none";
            s.PROXY_STRING = "";
        });
        // The scripted answer carries the same key that make_manager passes by default, so a
        // renewal check finds nothing to change unless a test scripts another answer.
        exchange.script("/bapi" + std::string(BinanceAPIClient::kListenKeyPath),
                        ScriptedResponse::json(R"({"success":true,"data":"listen-key-0001"})"));
    }
    // Undoes the process-wide settings even after a failed assertion, since a later test would
    // otherwise inherit a changed time scale or a proxy.
    void TearDown() override {
        waits::set_scale(1.0);
        bot_config().set(&BotSettings::PROXY_TYPE, std::string("none"));
    }

    // Public side: record the subscription, then send `messages` and hold the
    // connection open until the client leaves or `drop_after` says otherwise.
    void serve_public(std::vector<std::string> messages, bool drop_after = false) {
        exchange.set_websocket_handler(
            WebSocketManager::kPublicPath,
            [this, messages, drop_after](std::shared_ptr<WebSocketPeer> peer) -> asio::awaitable<void> {
                {
                    std::lock_guard lock(log.mutex);
                    ++log.public_connections;
                    log.peers.push_back(peer->upgrade_request().peer_address);
                }
                auto first = co_await peer->receive();
                if (first) log.add("public: " + *first);
                for (const auto& m : messages) peer->send(m);
                if (drop_after) {
                    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
                    co_await t.async_wait(asio::use_awaitable);
                    peer->drop();
                    co_return;
                }
                while (auto m = co_await peer->receive()) log.add("public: " + *m);
            });
    }

    void serve_private(std::vector<std::string> messages) {
        exchange.set_websocket_handler(WebSocketManager::kPrivatePath,
                                       [this, messages](std::shared_ptr<WebSocketPeer> peer) -> asio::awaitable<void> {
                                           {
                                               std::lock_guard lock(log.mutex);
                                               ++log.private_connections;
                                               log.peers.push_back(peer->upgrade_request().peer_address);
                                           }
                                           for (const auto& m : messages) peer->send(m);
                                           while (auto m = co_await peer->receive()) log.add("private: " + *m);
                                       });
    }

    std::unique_ptr<WebSocketManager> make_manager(std::string key = "listen-key-0001") {
        auto client = std::make_shared<BinanceAPIClient>(HeaderMap{{"cookie", "c"}}, exchange.settings());
        return std::make_unique<WebSocketManager>("alpha_1usdt@aggTrade", std::move(key), client, exchange.settings());
    }

    // Runs the loop until `done` holds (or 20 s pass, which fails the test).
    template <typename Predicate>
    bool run_until(Predicate done) {
        // A steady clock keeps the limit independent of changes to the system time. The limit is
        // real time and is not touched by the waits scale.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Runs the loop in slices of 5 ms and tests the predicate between them, on this
            // thread. A predicate must not block for long, because the manager stands still
            // meanwhile.
            loop.io.run_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Only queues the coroutine: nothing connects until the loop is run. The detached task refers
    // to the manager, so the manager must stay alive until stop_and_drain has finished.
    void start(WebSocketManager& manager) { asio::co_spawn(loop.io, manager.start(loop), asio::detached); }

    // stop() needs the loop to run before the tasks can end, so this keeps running it until none
    // is live. Call it before the manager goes out of scope, and before checking the log lines
    // that the tasks write on their way out.
    void stop_and_drain(WebSocketManager& manager) {
        manager.stop();
        EXPECT_TRUE(run_until([&] { return manager.live_tasks() == 0; }));
    }

    // Empties the queue from the oldest price on. The text form is compared because it also shows
    // the digits: "0.01234500" keeps its trailing zeros.
    std::vector<std::string> drain_prices(WebSocketManager& manager) {
        std::vector<std::string> prices;
        while (auto p = manager.price_queue.try_pop()) prices.push_back(p->to_string());
        return prices;
    }

    // Declared first, so destroyed last: the exchange's server thread, which
    // writes to it, has ended by then.
    StreamLog log;
    ScriptedExchange exchange;
    EventLoop loop;
    // Keeps the loop from running out of work. Without it, a slice with nothing pending would
    // leave the io_context stopped, and later run_for calls would return at once without a
    // restart. It is declared after `loop`, so it is released before the context is destroyed.
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(loop.io);
};

TEST_F(stream_test, prices_wrapped_and_bare_after_the_dropped_first_message) {
    // Ten messages give four prices. The first is lost to the answer slot; an empty, zero or
    // absent price, text that is no JSON and a `data` that is an array are skipped; a price given
    // as a number, 12.5, counts like one in quotes. The final "7" shows that none of the bad
    // messages ended the connection.
    serve_public({R"({"e":"aggTrade","p":"9.99"})",  // the answer slot: dropped although a trade
                  R"({"stream":"alpha_1usdt@aggTrade","data":{"e":"aggTrade","p":"0.01234500"}})",
                  R"({"e":"aggTrade","p":"0.25"})", R"({"p":""})", R"({"p":0})", R"({"q":"1"})", "not json",
                  R"({"data":{"p":12.5}})", R"({"data":[1]})", R"({"p":"7"})"});
    serve_private({});
    auto manager = make_manager();
    start(*manager);
    // "7" is the last message and the fourth valid price. Had a bad message been queued as well,
    // four entries would be reached earlier and the exact comparison below would fail.
    ASSERT_TRUE(run_until([&] { return manager->price_queue.size() >= 4; }));
    EXPECT_EQ(drain_prices(*manager), (std::vector<std::string>{"0.01234500", "0.25", "12.5", "7"}));
    auto received = log.of("public");
    // The handler logs the subscription before it sends prices, so once prices have arrived this
    // entry must exist.
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0], R"({"method":"SUBSCRIBE","params":["alpha_1usdt@aggTrade"],"id":1})");
    EXPECT_TRUE(exchange.logged("INFO - 已连接公开频道，正在订阅: alpha_1usdt@aggTrade"));
    stop_and_drain(*manager);
    // Stopping an open stream is logged as a cancelled task. A stop between two attempts gives a
    // different line, checked in stop_during_the_wait_between_attempts.
    EXPECT_TRUE(exchange.logged("INFO - 公开频道处理任务已取消。"));
    EXPECT_TRUE(exchange.logged("INFO - 私人频道处理任务已取消。"));
}

TEST_F(stream_test, execution_reports_queued_whole_other_events_dropped) {
    serve_public({});
    // Two of the five messages are reports, one bare and one wrapped in a stream envelope. The
    // subscription answer, the account event and the unreadable text must leave nothing in the
    // queue.
    serve_private({R"({"result":null,"id":2})", R"({"e":"executionReport","i":17,"X":"FILLED","extra":"kept"})",
                   R"({"stream":"alpha@k","data":{"e":"executionReport","i":"18","X":"NEW"}})",
                   R"({"e":"outboundAccountPosition"})", "garbage"});
    auto manager = make_manager();
    start(*manager);
    ASSERT_TRUE(run_until([&] { return manager->execution_report_queue.size() >= 2; }));
    auto first = manager->execution_report_queue.try_pop();
    auto second = manager->execution_report_queue.try_pop();
    // The report is passed on with its unknown fields, and `i` keeps its JSON type: 17 stays a
    // number here and "18" stays a string in the next one.
    EXPECT_EQ(dump_compact(*first), R"({"e":"executionReport","i":17,"X":"FILLED","extra":"kept"})");
    EXPECT_EQ(dump_compact(*second), R"({"e":"executionReport","i":"18","X":"NEW"})");
    // The reports may have come in before the server read the subscription, so the log needs a
    // wait of its own.
    ASSERT_TRUE(run_until([&] { return !log.of("private").empty(); }));
    EXPECT_EQ(log.of("private")[0], R"({"method":"SUBSCRIBE","params":["alpha@listen-key-0001"],"id":2})");
    // The log shows only the last four characters of the listen key. The next check makes sure
    // that the whole key is in no log line.
    EXPECT_TRUE(exchange.logged("INFO - 私人频道订阅成功，ListenKey=****0001"));
    EXPECT_FALSE(exchange.logged("listen-key-0001"));
    stop_and_drain(*manager);
    EXPECT_TRUE(manager->execution_report_queue.empty());
}

// Three answers to the renewal check are played in turn against one open connection: the same key,
// an empty key and a new key. The order matters, since each stage relies on the key left by the
// one before.
TEST_F(stream_test, listen_key_renewal) {
    serve_public({});
    serve_private({});
    auto manager = make_manager();
    start(*manager);
    // Same key: checked, nothing sent.
    ASSERT_TRUE(run_until([&] { return exchange.logged("ListenKey未变化，无需操作，继续监听..."); }));
    // The single message is the first subscription; a check that finds the same key sends nothing.
    EXPECT_EQ(log.of("private").size(), 1u);
    // No key: nothing sent, key kept.
    exchange.script("/bapi" + std::string(BinanceAPIClient::kListenKeyPath),
                    ScriptedResponse::json(R"({"success":true,"data":""})"));
    ASSERT_TRUE(run_until([&] { return exchange.logged("获取 listen key 失败"); }));
    EXPECT_EQ(manager->listen_key(), "listen-key-0001");
    // A new key: unsubscribe the old one, subscribe the new one, same connection.
    exchange.script("/bapi" + std::string(BinanceAPIClient::kListenKeyPath),
                    ScriptedResponse::json(R"({"success":true,"data":"listen-key-0002"})"));
    // Three messages in total: the first SUBSCRIBE, then the UNSUBSCRIBE and SUBSCRIBE of the
    // change.
    ASSERT_TRUE(run_until([&] { return log.of("private").size() >= 3; }));
    auto received = log.of("private");
    // The old key is given up before the new one is subscribed. The request ids are fixed by
    // purpose: 3 for the unsubscription, and 2 again for the private subscription.
    EXPECT_EQ(received[1], R"({"method":"UNSUBSCRIBE","params":["alpha@listen-key-0001"],"id":3})");
    EXPECT_EQ(received[2], R"({"method":"SUBSCRIBE","params":["alpha@listen-key-0002"],"id":2})");
    EXPECT_TRUE(exchange.logged("INFO - ListenKey已更新，旧Key=****0001, 新Key=****0002，重新订阅..."));
    EXPECT_EQ(manager->listen_key(), "listen-key-0002");
    EXPECT_EQ(bot_config().get(&BotSettings::LISTEN_KEY), "");  // the record keeps its own
    // Still one connection, so the key was exchanged on the open stream and not by reconnecting.
    EXPECT_EQ(log.private_connections, 1);
    stop_and_drain(*manager);
}

TEST_F(stream_test, dropped_stream_reconnects_and_array_ends_a_connection) {
    // The first message fills the answer slot, so "1.5" counts as a price. The server then cuts
    // the connection 50 ms later.
    serve_public({R"({"result":null,"id":1})", R"({"p":"1.5"})"}, /*drop_after=*/true);
    // An array is valid JSON but not an object. On the private side it ends the connection with an
    // error, whereas the unreadable text in the execution report test is merely skipped.
    serve_private({R"([1,2,3])"});
    auto manager = make_manager();
    start(*manager);
    // The server thread writes both counters, so the predicate locks for each look. A count of 2
    // on each side means that both streams came back after their failure.
    ASSERT_TRUE(run_until([&] {
        std::lock_guard lock(log.mutex);
        return log.public_connections >= 2 && log.private_connections >= 2;
    }));
    EXPECT_TRUE(exchange.logged("WARNING - 公开频道连接断开: "));
    // The text names the nominal 5 seconds although the scaled wait is only 0.05 s.
    EXPECT_TRUE(exchange.logged(", 5秒后自动重连..."));
    EXPECT_TRUE(exchange.logged("ERROR - 私人频道发生未知异常: message is not a JSON object"));
    // Only the front is compared, because every reconnection may have queued another "1.5".
    EXPECT_EQ(drain_prices(*manager).front(), "1.5");
    stop_and_drain(*manager);
}

// A relay can stop forwarding without closing. The public stream without a
// trade for the silence limit, and either stream without any frame (its
// peer no longer answering the pings), are connected again and the drop is
// told; a private stream that is quiet but answers the pings stays.
TEST_F(stream_test, silent_streams_are_connected_again) {
    struct Case {
        const char* name;
        bool private_answers_pings;
        bool public_trades_stop;
        bool public_reconnects;
        bool private_reconnects;
    };
    const Case cases[] = {
        {"trades stop, the peer still answers", true, true, true, false},
        {"the private peer stops answering pings", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(log.mutex);
            log.public_connections = 0;
            log.private_connections = 0;
        }
        exchange.set_websocket_handler(
            WebSocketManager::kPublicPath, [this, c](std::shared_ptr<WebSocketPeer> peer) -> asio::awaitable<void> {
                {
                    std::lock_guard lock(log.mutex);
                    ++log.public_connections;
                }
                co_await peer->receive();
                peer->send(R"({"result":null,"id":1})");
                peer->send(R"({"p":"1.5"})");
                // Trades keep coming (a message every 50 ms), or stop while
                // the connection stays open and pings are answered.
                auto trading = [peer, c]() -> asio::awaitable<void> {
                    asio::steady_timer t(co_await asio::this_coro::executor);
                    while (!c.public_trades_stop && peer->is_open()) {
                        t.expires_after(std::chrono::milliseconds(50));
                        co_await t.async_wait(asio::use_awaitable);
                        peer->send(R"({"p":"1.6"})");
                    }
                };
                asio::co_spawn(co_await asio::this_coro::executor, trading(), asio::detached);
                while (co_await peer->receive()) {}
            });
        exchange.set_websocket_handler(
            WebSocketManager::kPrivatePath, [this, c](std::shared_ptr<WebSocketPeer> peer) -> asio::awaitable<void> {
                {
                    std::lock_guard lock(log.mutex);
                    ++log.private_connections;
                }
                if (c.private_answers_pings) {
                    while (co_await peer->receive()) {}
                } else {
                    // Reads nothing, so answers no ping, and holds the connection.
                    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::seconds(3));
                    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
                }
            });
        std::vector<std::string> notices;
        auto manager = make_manager();
        manager->set_notice_handler([&](const std::string& line) { notices.push_back(line); });
        start(*manager);
        // Five silence limits (0.3 s each at this scale).
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        run_until([&] { return std::chrono::steady_clock::now() > until; });
        {
            std::lock_guard lock(log.mutex);
            EXPECT_EQ(log.public_connections > 1, c.public_reconnects) << log.public_connections;
            EXPECT_EQ(log.private_connections > 1, c.private_reconnects) << log.private_connections;
        }
        const auto told = [&](const char* line) { return std::count(notices.begin(), notices.end(), line) > 0; };
        EXPECT_EQ(told("⚠️ 公开频道连接断开，5秒后自动重连。"), c.public_reconnects);
        EXPECT_EQ(told("⚠️ 私人频道连接断开，5秒后自动重连。"), c.private_reconnects);
        stop_and_drain(*manager);
    }
    EXPECT_TRUE(exchange.logged("WARNING - 公开频道连接断开: 30秒未收到成交消息"));
    EXPECT_TRUE(exchange.logged("WARNING - 私人频道连接断开: 连接静默超时"));
}

TEST_F(stream_test, stop_during_the_wait_between_attempts) {
    // Nothing serves the stream paths: every handshake is refused.
    auto manager = make_manager();
    waits::set_scale(1.0);  // stay inside the 5-second wait
    start(*manager);
    ASSERT_TRUE(
        run_until([&] { return exchange.logged("私人频道发生未知异常") && exchange.logged("公开频道发生未知异常"); }));
    stop_and_drain(*manager);
    EXPECT_TRUE(exchange.logged("INFO - 公开频道处理任务退出。"));
    EXPECT_TRUE(exchange.logged("INFO - 私人频道处理任务退出。"));
    EXPECT_FALSE(exchange.logged("处理任务已取消"));
    EXPECT_EQ(exchange.requests().size(), 2u);  // no further attempt
}

TEST_F(stream_test, untrusted_certificate_is_refused) {
    serve_public({});
    serve_private({});
    zsim::CertificateAuthority stranger("Stranger CA");
    stranger.write_certificate(exchange.work_dir() / "stranger.pem");
    DeploymentSettings settings = exchange.settings();
    // Only the streams get the foreign CA. The REST client below keeps the exchange's own
    // settings, so the refusal concerns the stream connection alone.
    settings.ca_file = (exchange.work_dir() / "stranger.pem").string();
    auto client = std::make_shared<BinanceAPIClient>(HeaderMap{{"cookie", "c"}}, exchange.settings());
    WebSocketManager manager("alpha_1usdt@aggTrade", "k", client, settings);
    start(manager);
    ASSERT_TRUE(run_until([&] { return exchange.logged("ERROR - 公开频道发生未知异常: TLS handshake"); }))
        << ::testing::PrintToString(exchange.log_lines());
    // The TLS handshake comes before the WebSocket upgrade, so a refused certificate means that
    // the server's handler is never entered.
    EXPECT_EQ(log.public_connections, 0);
    stop_and_drain(manager);
}

// A loopback server that takes every connection and never says a word:
// neither a TLS hello nor a proxy's answer.
class SilentListener {
public:
    // Port 0 lets the system choose a free port, which port() then reports.
    SilentListener() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        // The first accept is queued before the thread starts; with no work pending, run() would
        // return at once and the thread would end.
        accept_next();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~SilentListener() {
        // The pending accept keeps run() busy indefinitely, so the context must be stopped before
        // the join or the join would never return.
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // `held_` belongs to the listener's thread, so the count is taken there and handed back
    // through a promise. The caller blocks until that thread has answered.
    std::size_t accepted() {
        std::promise<std::size_t> count;
        asio::post(io_, [&] { count.set_value(held_.size()); });
        return count.get_future().get();
    }

private:
    void accept_next() {
        acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
            if (ec) return;
            // Keeping the socket holds the connection open. Letting it go would close it, and the
            // client would see an error instead of silence.
            held_.push_back(std::move(socket));
            accept_next();
        });
    }
    // Declared before the acceptor and the sockets, which are bound to it and so have to be
    // destroyed first.
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::vector<asio::ip::tcp::socket> held_;
    std::thread thread_;
};

TEST_F(stream_test, stop_during_the_handshake_is_a_cancellation) {
    SilentListener silent;
    DeploymentSettings settings = exchange.settings();
    settings.stream_host = "127.0.0.1:" + std::to_string(silent.port());
    auto client = std::make_shared<BinanceAPIClient>(HeaderMap{{"cookie", "c"}}, exchange.settings());
    WebSocketManager manager("alpha_1usdt@aggTrade", "k", client, settings);
    // At the fixture's scale the opening could time out before the stop, and the failure would be
    // logged as an error instead of a cancellation.
    waits::set_scale(1.0);  // the opening limit stays far away
    start(manager);
    // Two accepted connections, one for each stream, so neither task is still ahead of its
    // connect.
    ASSERT_TRUE(run_until([&] { return silent.accepted() >= 2; }));
    loop.io.run_for(std::chrono::milliseconds(50));  // both sides are in their TLS handshake
    stop_and_drain(manager);
    EXPECT_TRUE(exchange.logged("INFO - 公开频道处理任务已取消。")) << ::testing::PrintToString(exchange.log_lines());
    EXPECT_TRUE(exchange.logged("INFO - 私人频道处理任务已取消。"));
    // A stop must not look like a failure, so the "unknown exception" line is absent for both
    // streams.
    EXPECT_FALSE(exchange.logged("未知异常"));
}

// The opening's limit ends whatever step is under way: a TLS handshake the
// server never answers, a proxy that never answers CONNECT. It fails as a
// time-out, never as a late success or another error.
TEST_F(stream_test, opening_limit_holds_against_silent_peers) {
    struct Case {
        const char* what;
        bool through_proxy;
    };
    for (const Case& c : {Case{"silent server", false}, Case{"silent HTTP proxy", true}}) {
        SCOPED_TRACE(c.what);
        SilentListener silent;
        WebSocketTarget target{"127.0.0.1", std::to_string(silent.port()), WebSocketManager::kPublicPath,
                               exchange.settings().ca_file, std::nullopt};
        if (c.through_proxy) {
            // The silent listener now plays the proxy, so the limit has to cover the wait for the
            // CONNECT reply and not just the TLS handshake.
            target.port = "9";  // never reached: the proxy does not answer
            target.proxy_url = "http://127.0.0.1:" + std::to_string(silent.port());
        }
        // A context of its own without a work guard: run() returns once the opening has finished
        // and nothing is left pending. A timer or read left behind would keep it from returning.
        asio::io_context io;
        std::exception_ptr failure;
        bool opened = false;
        asio::co_spawn(io, WebSocketConnection::open(target, std::chrono::milliseconds(300)),
                       [&](std::exception_ptr e, std::shared_ptr<WebSocketConnection> connection) {
                           // Exactly one outcome is expected. Recording both the exception and the
                           // connection catches a success that comes in after the limit.
                           failure = e;
                           opened = connection != nullptr;
                       });
        io.run();
        EXPECT_FALSE(opened);
        // A single connection shows that the client did reach the silent peer, and that open()
        // does not retry by itself.
        EXPECT_EQ(silent.accepted(), 1u);
        ASSERT_TRUE(failure);
        // An exception_ptr reveals its type only when rethrown. The specific handler stands first,
        // since the general one would otherwise take the time-out too.
        try {
            std::rethrow_exception(failure);
        } catch (const OpeningTimedOut& e) {
            EXPECT_STREQ(e.what(), "opening the connection timed out");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a time-out: " << e.what();
        }
    }
}

// A report whose amounts cannot be read is skipped (and logged) instead of
// ending the run where the engine reads them.
TEST(stream_messages_test, reports_with_unreadable_amounts_are_skipped) {
    // The flag says whether the report is kept. Amounts may be strings or numbers and may be
    // absent, and `N` may be null; text such as "abc", a negative amount, an object, a boolean or
    // a numeric `N` rejects the whole report.
    const std::pair<const char*, bool> cases[] = {
        {R"({"e":"executionReport","i":1,"z":"2.5","Z":"1.25","n":"0.0025","N":"ALPHA_1"})", true},
        {R"({"e":"executionReport","i":1,"z":2.5,"n":0,"N":null})", true},
        {R"({"e":"executionReport","i":1})", true},
        {R"({"e":"executionReport","i":1,"z":"abc"})", false},
        {R"({"e":"executionReport","i":1,"z":"-1"})", false},
        {R"({"e":"executionReport","i":1,"Z":{"v":1}})", false},
        {R"({"e":"executionReport","i":1,"n":true})", false},
        {R"({"e":"executionReport","i":1,"N":5})", false},
    };
    for (const auto& [message, kept] : cases) {
        EXPECT_EQ(report_from_private_message(message).has_value(), kept) << message;
    }
}

// A price or an order id nested a million deep (2 MB, under the frame
// limit) is skipped like any unreadable message: no crash, no price.
TEST(stream_messages_test, deeply_nested_messages_are_skipped) {
    // One million brackets on each side of the 1 give 2,000,001 characters. Code that recursed
    // once for each level could exhaust the stack here, when parsing or when freeing the result.
    const std::string deep = std::string(1000000, '[') + "1" + std::string(1000000, ']');
    EXPECT_FALSE(price_from_public_message(R"({"p":)" + deep + "}"));
    EXPECT_FALSE(price_from_public_message(R"({"data":{"p":)" + deep + "}}"));
    EXPECT_FALSE(report_from_private_message(R"({"e":"executionReport","i":)" + deep + "}"));
    // The counterpart: a normal price is still accepted, so the refusals above come from the
    // nesting.
    EXPECT_TRUE(price_from_public_message(R"({"p":"0.5"})"));
}

// Through a SOCKS5 proxy the stream's host name goes to the proxy (address
// type 3), whichever SOCKS5 scheme: no DNS query for it leaves the machine.
TEST_F(stream_test, socks5_streams_send_the_host_name_to_the_proxy) {
    for (const char* scheme : {"socks5", "socks5h"}) {
        SCOPED_TRACE(scheme);
        asio::io_context proxy_io;
        asio::ip::tcp::acceptor acceptor(proxy_io, {asio::ip::make_address("127.0.0.1"), 0});
        std::string request;
        std::thread fake_proxy([&] {
            asio::ip::tcp::socket client(proxy_io);
            acceptor.accept(client);
            std::array<char, 2> greeting{};  // version, number of methods, then the methods
            asio::read(client, asio::buffer(greeting));
            std::string methods(static_cast<unsigned char>(greeting[1]), '\0');
            asio::read(client, asio::buffer(methods));
            asio::write(client, asio::buffer(std::string("\x05\x00", 2)));  // no authentication
            std::array<char, 5> head{};  // version, connect, reserved, address type, name length
            asio::read(client, asio::buffer(head));
            request.assign(head.begin(), head.end());
            if (head[3] == 0x03) {
                std::string rest(static_cast<unsigned char>(head[4]) + 2, '\0');
                asio::read(client, asio::buffer(rest));
                request += rest;
            }
        });  // the connection then closes: the opening fails, as it may here
        WebSocketTarget target{
            "stream.exchange.invalid", "443", WebSocketManager::kPublicPath, std::nullopt,
            std::string(scheme) + "://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port())};
        asio::io_context io;
        asio::co_spawn(io, WebSocketConnection::open(target, std::chrono::seconds(5)),
                       [](std::exception_ptr, std::shared_ptr<WebSocketConnection>) {});
        io.run();
        fake_proxy.join();
        const std::string name = "stream.exchange.invalid";
        ASSERT_GE(request.size(), 5u);
        EXPECT_EQ(request[3], '\x03');
        EXPECT_EQ(request.substr(5, name.size()), name);
    }
}

// A proxy whose CONNECT reply never ends is not read into memory without end.
TEST_F(stream_test, an_endless_connect_reply_is_cut_at_16_kib) {
    asio::io_context proxy_io;
    asio::ip::tcp::acceptor acceptor(proxy_io, {asio::ip::make_address("127.0.0.1"), 0});
    std::thread fake_proxy([&] {
        asio::ip::tcp::socket client(proxy_io);
        acceptor.accept(client);
        asio::streambuf request;
        // Reads to the blank line that ends the CONNECT request, so the reply starts only after
        // the client has finished asking.
        asio::read_until(client, request, "\r\n\r\n");
        // The status is a success, but the blank line that would end the head never comes. Each
        // filler line has 112 bytes, so 17 + 183 x 112 = 20,513 bytes are offered, more than the
        // 16 KiB limit.
        std::string head = "HTTP/1.1 200 OK\r\n";
        while (head.size() < 20 * 1024) head += "X-Filler: " + std::string(100, 'f') + "\r\n";
        // The client may hang up in the middle of the reply. With an error code the write just
        // returns; an exception leaving the thread would end the whole program.
        boost::system::error_code ignored;
        asio::write(client, asio::buffer(head), ignored);
    });
    WebSocketTarget target{"127.0.0.1", "9", WebSocketManager::kPublicPath, std::nullopt,
                           "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port())};
    asio::io_context io;
    std::string failure;
    asio::co_spawn(io, WebSocketConnection::open(target, std::chrono::seconds(5)),
                   [&](std::exception_ptr e, std::shared_ptr<WebSocketConnection>) {
                       // If the opening succeeded, `failure` would stay empty and the comparison
                       // at the end would fail.
                       try {
                           if (e) std::rethrow_exception(e);
                       } catch (const std::exception& error) {
                           failure = error.what();
                       }
                   });
    io.run();
    fake_proxy.join();
    EXPECT_EQ(failure, "proxy CONNECT reply longer than 16 KiB");
}

TEST_F(stream_test, host_name_mismatch_names_the_host) {
    // A certificate from the trusted CA, but for another name.
    ScriptedExchange other({"example.invalid"});
    auto client = std::make_shared<BinanceAPIClient>(HeaderMap{{"cookie", "c"}}, other.settings());
    WebSocketManager manager("alpha_1usdt@aggTrade", "k", client, other.settings());
    start(manager);
    auto named = [&](const ScriptedExchange& e) {
        return e.logged(
            "TLS handshake with 127.0.0.1 failed: no alternative certificate subject name matches "
            "target host name '127.0.0.1'");
    };
    ASSERT_TRUE(run_until([&] { return named(other) || named(exchange); }))
        << ::testing::PrintToString(other.log_lines()) << ::testing::PrintToString(exchange.log_lines());
    stop_and_drain(manager);
}

TEST_F(stream_test, both_streams_through_real_proxies) {
    zemrak::testing::HttpConnectProxy http_proxy(exchange.port(), exchange.work_dir());
    zemrak::testing::Socks5Proxy socks("user", "pa ss");
    const std::pair<std::string, std::string> routes[] = {
        {"http", "127.0.0.1:" + std::to_string(http_proxy.port())},
        {"socks5", "127.0.0.1:" + std::to_string(socks.port()) + ":user:pa ss"},
    };
    for (const auto& [type, text] : routes) {
        log.peers.clear();
        bot_config().update([&type = type, &text = text](BotSettings& s) {
            s.PROXY_TYPE = type;
            s.PROXY_STRING = text;
        });
        serve_public({R"({"result":null})", R"({"p":"2"})"});
        serve_private({R"({"e":"executionReport","i":1})"});
        auto manager = make_manager();
        start(*manager);
        ASSERT_TRUE(run_until([&] {
            return !manager->price_queue.empty() && !manager->execution_report_queue.empty();
        })) << type;
        {
            std::lock_guard lock(log.mutex);
            for (const auto& peer : log.peers) EXPECT_EQ(peer, zemrak::testing::kProxyOutgoingAddress) << type;
        }
        stop_and_drain(*manager);
    }
}

}  // namespace
