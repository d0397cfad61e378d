// SPDX-License-Identifier: GPL-3.0-or-later
// The exchange simulator, where a wrong simulator would hide engine faults:
// balances and locks, report sequences, challenges, session expiry, streams.
#include "core/engine/waits.hpp"
#include "core/exchange/websocket_manager.hpp"
#include "core/session/session_capture.hpp"
#include "exchange_simulator.hpp"
#include "helpers/engine_run.hpp"
#include "market.hpp"
#include "support/process_log.hpp"
#include "support/totp.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include <atomic>

#include <unistd.h>

using namespace zemrak;
using zsim::Market;

namespace {

// Amounts are built from text so that they are exact; a double such as 0.1 would bring rounding
// into the balance checks.
Decimal d(const char* text) { return Decimal::parse(text); }

// A market with 100 USDT and a commission of 0.001, or 0.1%, that collects its reports. The
// callback holds this object's address, so a fixture must stay where it was built. The reports are
// declared before the market and so exist for as long as it can send any.
struct MarketFixture {
    std::vector<Json> reports;
    Market market{Market::Settings{zsim::CommissionAsset::Base, d("0.001"), false, {}}, d("100"),
                  [this](const Json& r) { reports.push_back(r); }};
    Decimal free(const std::string& asset) { return market.tokens().at(asset).free; }
    Decimal locked(const std::string& asset) { return market.tokens().at(asset).locked; }
};

TEST(market_test, orders_lock_and_fills_move_balances) {
    MarketFixture f;
    auto buy = f.market.place("ALPHA_1", "BUY", d("20"), d("0.5"));
    ASSERT_TRUE(buy.order_id);
    EXPECT_EQ(f.market.usdt_free(), d("90"));
    EXPECT_EQ(f.market.usdt_locked(), d("10"));
    f.market.execute(*buy.order_id, d("20"));
    EXPECT_EQ(f.market.usdt_locked(), d("0"));
    EXPECT_EQ(f.free("ALPHA_1"), d("19.98"));  // 0.1% commission in the token
    EXPECT_EQ(f.market.bought_usdt(), d("10"));

    auto too_much = f.market.place("ALPHA_1", "SELL", d("20"), d("0.5"));
    EXPECT_FALSE(too_much.order_id);
    EXPECT_EQ(too_much.error, "Order failed: insufficient balance");
    auto sell = f.market.place("ALPHA_1", "SELL", d("19.98"), d("0.6"));
    ASSERT_TRUE(sell.order_id);
    EXPECT_EQ(f.free("ALPHA_1"), d("0"));
    EXPECT_EQ(f.locked("ALPHA_1"), d("19.98"));
    f.market.execute(*sell.order_id, d("10"));
    EXPECT_TRUE(f.market.cancel(*sell.order_id));  // the rest returns to free
    EXPECT_EQ(f.free("ALPHA_1"), d("9.98"));
    EXPECT_EQ(f.locked("ALPHA_1"), d("0"));
    EXPECT_EQ(f.market.usdt_free(), d("90") + d("6") - d("0.006"));  // proceeds less 0.1% in USDT
    EXPECT_FALSE(f.market.cancel(*sell.order_id));                   // finished
    EXPECT_FALSE(f.market.cancel(424242));                           // unknown

    auto cancelled_buy = f.market.place("ALPHA_1", "BUY", d("10"), d("1"));
    EXPECT_TRUE(f.market.cancel(*cancelled_buy.order_id));
    EXPECT_EQ(f.market.usdt_locked(), d("0"));
    EXPECT_FALSE(f.market.place("ALPHA_1", "BUY", d("1000"), d("1")).order_id);
}

TEST(market_test, partial_fills_report_each_trade_then_filled) {
    MarketFixture f;
    f.market.settings().commission_asset = zsim::CommissionAsset::Usdt;
    auto buy = f.market.place("ALPHA_1", "BUY", d("9"), d("0.5"));
    for (int i = 0; i < 3; ++i) f.market.execute(*buy.order_id, d("3"));
    ASSERT_EQ(f.reports.size(), 4u);
    struct Expected {
        const char* status;
        const char* last;
        const char* cumulative;
        const char* quote;
    };
    const Expected expected[] = {{"NEW", "0", "0", "0"},
                                 {"PARTIALLY_FILLED", "3", "3", "1.5"},
                                 {"PARTIALLY_FILLED", "3", "6", "3.0"},
                                 {"FILLED", "3", "9", "4.5"}};
    for (std::size_t i = 0; i < 4; ++i) {
        const Json& r = f.reports[i];
        EXPECT_EQ(r["e"], "executionReport");
        EXPECT_EQ(r["i"], *buy.order_id);
        EXPECT_EQ(r["S"], "BUY");
        EXPECT_EQ(r["X"], expected[i].status);
        EXPECT_EQ(d(r["l"].get<std::string>().c_str()), d(expected[i].last)) << i;
        EXPECT_EQ(d(r["z"].get<std::string>().c_str()), d(expected[i].cumulative)) << i;
        EXPECT_EQ(d(r["Z"].get<std::string>().c_str()), d(expected[i].quote)) << i;
        EXPECT_EQ(r["q"], "9");
    }
    EXPECT_EQ(f.reports[3]["N"], "USDT");
    EXPECT_EQ(f.market.usdt_locked(), d("0"));
    EXPECT_EQ(f.market.usdt_free(), d("100") - d("4.5") - d("0.0045"));
}

TEST(market_test, a_token_s_order_rules_refuse_with_the_exchange_s_error) {
    MarketFixture f;
    // A minimum order value of 5 USDT and a quantity step of 0.01, for this token only.
    f.market.settings().rules["ALPHA_1"] = {d("5"), d("0.01")};
    f.market.set_token("ALPHA_1", d("20"));
    struct Case {
        const char* side;
        const char* quantity;
        const char* price;
        const char* error;  // empty: accepted
    };
    // The minimum is inclusive: 0.19 × 25 = 4.75 is refused, 0.2 × 25 = 5 is accepted. The
    // quantity 0.005 breaks both rules, being worth 0.125, and the step error is the one reported,
    // so the step is checked first.
    const Case cases[] = {
        {"BUY", "0.19", "25", "Order value below the minimum of 5 USDT"},
        {"BUY", "0.2", "25", ""},
        {"SELL", "0.005", "25", "Invalid quantity: not a multiple of 0.01"},
        {"SELL", "4.99", "1", "Order value below the minimum of 5 USDT"},
        {"SELL", "5", "1", ""},
    };
    for (const Case& c : cases) {
        auto placed = f.market.place("ALPHA_1", c.side, d(c.quantity), d(c.price));
        EXPECT_EQ(placed.order_id.has_value(), !*c.error) << c.quantity;
        EXPECT_EQ(placed.error, c.error) << c.quantity;
    }
    // Other tokens keep no rules.
    EXPECT_TRUE(f.market.place("ALPHA_2", "BUY", d("0.001"), d("1")).order_id);
}

// Starts a simulator for each test and a client that logs in with the simulator's own paste, run
// through the real header parser. The log sink and the time scale are global, so TearDown restores
// them whatever a test has changed.
class simulator_test : public ::testing::Test {
protected:
    void SetUp() override {
        process_log::set_sink([](std::string_view) {});
        options_.log_level = zsim::SimLogLevel::Error;
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folder.
        options_.work_dir = std::filesystem::temp_directory_path() / ("zemrak-simtest-" + std::to_string(getpid()));
        sim_ = std::make_unique<zsim::ExchangeSimulator>(options_);
        client_ = std::make_unique<BinanceAPIClient>(_internal_parse_headers(sim_->session_paste_text()),
                                                     zemrak::testing::simulator_deployment(*sim_));
    }
    void TearDown() override {
        // The simulator goes first because the last line deletes its work folder.
        sim_.reset();
        process_log::reset_sink();
        waits::set_scale(1);
        std::filesystem::remove_all(options_.work_dir);
    }

    zsim::SimulatorOptions options_;
    std::unique_ptr<zsim::ExchangeSimulator> sim_;
    std::unique_ptr<BinanceAPIClient> client_;
};

TEST_F(simulator_test, endpoints_speak_the_client_shapes) {
    EXPECT_EQ(client_->get_funding_wallet_usdt_balance(), d("1000"));
    EXPECT_EQ(client_->get_new_listen_key(), sim_->current_listen_key());
    auto balance = client_->query_balance("alpha_303");  // the lower-case base asset
    ASSERT_TRUE(balance);
    EXPECT_EQ((*balance)["amount"], "0");
    // Without fills the order stays open long enough to be listed and cancelled.
    sim_->control({{"fill_mode", "never"}});
    auto [id, failure] = client_->place_order("BUY", "ALPHA_101", "USDT", d("10"), d("0.4"));
    ASSERT_TRUE(id);
    auto open = client_->get_open_orders();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["baseAsset"], "ALPHA_101");
    EXPECT_TRUE(client_->cancel_order(open[0]["orderId"], "ALPHA_101USDT"));
    EXPECT_FALSE(client_->cancel_order(Json(*id), "ALPHA_101USDT"));  // already finished
    EXPECT_TRUE(client_->get_open_orders().empty());

    // No ALPHA_101 is held, since the earlier buy did not fill, so this sell must fail. The switch
    // changes the language of the refusal, which lets both wordings be tested.
    sim_->control({{"chinese_balance_message", true}});
    auto [none, refusal] = client_->place_order("SELL", "ALPHA_101", "USDT", d("10"), d("0.4"));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->json["message"], "余额不足");
    // An unknown key is an error, so a misspelt switch cannot leave a test running under the wrong
    // conditions.
    EXPECT_THROW(sim_->control({{"no_such_key", 1}}), std::invalid_argument);
}

TEST_F(simulator_test, challenge_holds_placements_until_the_code_is_right) {
    sim_->control({{"challenge_next", true}, {"fill_mode", "never"}});
    auto [id, challenge] = client_->place_order("BUY", "ALPHA_101", "USDT", d("10"), d("0.4"));
    ASSERT_FALSE(id);
    ASSERT_TRUE(challenge);
    auto biz_no = challenge->headers.get("risk_challenge_biz_no");
    ASSERT_TRUE(biz_no);
    EXPECT_NE(challenge->json["message"].get<std::string>().find("认证"), std::string::npos);
    // While a challenge is pending, another placement is held as well and gets the same number. A
    // new number here would make the code sent for the first one useless.
    auto [held, again] = client_->place_order("BUY", "ALPHA_101", "USDT", d("10"), d("0.4"));
    EXPECT_FALSE(held);
    EXPECT_EQ(again->headers.get("risk_challenge_biz_no"), biz_no);

    // A valid key, but not the simulator's. The refusals come one at a time: wrong code with the
    // right number, then right code with the wrong number. Neither may use up the challenge.
    Totp wrong("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    EXPECT_FALSE(client_->submit_verification_code(*biz_no, wrong.current_code()));
    Totp right(options_.totp_secret);
    EXPECT_FALSE(client_->submit_verification_code("other", right.current_code()));
    EXPECT_TRUE(client_->submit_verification_code(*biz_no, right.current_code()));
    auto [placed, none] = client_->place_order("BUY", "ALPHA_101", "USDT", d("10"), d("0.4"));
    EXPECT_TRUE(placed);
}

TEST_F(simulator_test, expired_session_answers_401_until_renewed) {
    sim_->control({{"session_expired", true}});
    EXPECT_EQ(probe_session(client_->headers(), zemrak::testing::simulator_deployment(*sim_)).outcome,
              ProbeResult::Outcome::Expired);
    // The client reports an expired session as a balance of zero, not as an exception. A zero
    // alone therefore does not prove an empty wallet.
    EXPECT_EQ(client_->get_funding_wallet_usdt_balance(), d("0"));
    sim_->control({{"new_session", true}});
    EXPECT_EQ(probe_session(client_->headers(), zemrak::testing::simulator_deployment(*sim_)).outcome,
              ProbeResult::Outcome::Expired);  // the old headers stay refused
    auto renewed = _internal_parse_headers(sim_->session_paste_text());
    auto probe = probe_session(renewed, zemrak::testing::simulator_deployment(*sim_));
    EXPECT_EQ(probe.outcome, ProbeResult::Outcome::Key);
    // The listen key can change while the session stays in place, so a key obtained earlier may be
    // out of date.
    sim_->control({{"rotate_listen_key", true}});
    EXPECT_NE(sim_->current_listen_key(), probe.listen_key);
}

// Prices (wrapped and bare) and the account's reports through WebSocketManager.
TEST_F(simulator_test, streams_carry_prices_and_reports) {
    // Shortens the engine's waits to a twentieth so that stream timing does not slow the test
    // down.
    waits::set_scale(0.05);
    for (bool wrapped : {true, false}) {
        sim_->control({{"wrap_events", wrapped}, {"trades_per_second", 50}, {"fill_mode", "immediate"}});
        EventLoop loop;
        auto client = std::shared_ptr<const BinanceAPIClient>(
            std::make_shared<BinanceAPIClient>(client_->headers(), zemrak::testing::simulator_deployment(*sim_)));
        WebSocketManager manager("alpha_101usdt@aggTrade", sim_->current_listen_key(), client,
                                 zemrak::testing::simulator_deployment(*sim_));
        std::vector<Decimal> prices;
        std::vector<Json> reports;
        // The coroutine reaches its captures through this lambda object, so the lambda is kept in
        // a named variable that outlives the run.
        auto body = [&]() -> boost::asio::awaitable<void> {
            co_await manager.start(loop);
            while (prices.size() < 5) prices.push_back(co_await manager.price_queue.pop());
            // Captures the shared pointer by value, so the client stays alive for as long as the
            // blocking call may need it.
            auto place = [client] { return client->place_order("BUY", "ALPHA_101", "USDT", Decimal(10), Decimal(5)); };
            co_await run_blocking(loop, place);
            while (reports.size() < 2) reports.push_back(co_await manager.execution_report_queue.pop());
            manager.stop();
            // stop() does not end the tasks at once. They use the manager and the loop, both local
            // to this round, so the body waits for the count to reach zero before it returns.
            while (manager.live_tasks() > 0) {
                boost::asio::steady_timer timer(loop.io, std::chrono::milliseconds(5));
                co_await timer.async_wait(boost::asio::use_awaitable);
            }
        };
        auto task = body();
        boost::asio::co_spawn(loop.io, std::move(task), boost::asio::detached);
        // Returns early once no work is left. The 30 seconds only turn a silent stream into a
        // failed size check instead of a hang.
        loop.io.run_for(std::chrono::seconds(30));
        ASSERT_EQ(prices.size(), 5u) << wrapped;
        EXPECT_GT(prices[0], Decimal(0));
        ASSERT_EQ(reports.size(), 2u) << wrapped;
        EXPECT_EQ(reports[0]["X"], "NEW");
        EXPECT_EQ(reports[1]["X"], "FILLED");
    }
}

// A dropped stream comes back, and a rotated listen key is followed: the
// reports of a later order still arrive.
TEST_F(simulator_test, streams_reconnect_and_follow_a_rotated_listen_key) {
    waits::set_scale(0.05);  // reconnect after 0.3 s, renew after 1 s without reports
    std::atomic<int> public_connections{0};
    process_log::set_sink([&](std::string_view line) {
        // Connections are counted by the text of a log line, so a change to that wording must be
        // made here too.
        if (line.find("已连接公开频道") != std::string_view::npos) ++public_connections;
    });
    sim_->control({{"trades_per_second", 50}});
    EventLoop loop;
    auto client = std::shared_ptr<const BinanceAPIClient>(
        std::make_shared<BinanceAPIClient>(client_->headers(), zemrak::testing::simulator_deployment(*sim_)));
    const std::string first_key = sim_->current_listen_key();
    WebSocketManager manager("alpha_101usdt@aggTrade", first_key, client, zemrak::testing::simulator_deployment(*sim_));
    int prices_after_drop = 0;
    std::vector<Json> reports;
    auto pause = [&](int ms) -> boost::asio::awaitable<void> {
        boost::asio::steady_timer timer(loop.io, std::chrono::milliseconds(ms));
        co_await timer.async_wait(boost::asio::use_awaitable);
    };
    auto body = [&]() -> boost::asio::awaitable<void> {
        co_await manager.start(loop);
        // Waiting for one price proves that the first connection was up, so the drop really cuts a
        // live stream.
        co_await manager.price_queue.pop();
        // Prices queued before the drop are thrown away next, so the three counted afterwards are
        // not ones that were already waiting.
        sim_->control({{"drop_streams", true}});
        while (!manager.price_queue.empty()) manager.price_queue.try_pop();
        for (; prices_after_drop < 3; ++prices_after_drop) co_await manager.price_queue.pop();
        sim_->control({{"rotate_listen_key", true}});
        // Waits up to 200 × 20 ms, about 4 seconds, for the manager to take the new key. The order
        // is placed only after that, so that its reports go to the stream the manager is listening
        // on.
        for (int i = 0; i < 200 && manager.listen_key() == first_key; ++i) co_await pause(20);
        auto place = [client] { return client->place_order("BUY", "ALPHA_101", "USDT", Decimal(10), Decimal(5)); };
        co_await run_blocking(loop, place);
        while (reports.size() < 2) reports.push_back(co_await manager.execution_report_queue.pop());
        manager.stop();
        while (manager.live_tasks() > 0) co_await pause(5);
    };
    auto task = body();
    boost::asio::co_spawn(loop.io, std::move(task), boost::asio::detached);
    loop.io.run_for(std::chrono::seconds(60));
    process_log::set_sink([](std::string_view) {});  // the counter is about to go
    EXPECT_EQ(prices_after_drop, 3);
    EXPECT_GE(public_connections.load(), 2);  // the drop was followed by a new connection
    EXPECT_NE(manager.listen_key(), first_key);
    EXPECT_EQ(manager.listen_key(), sim_->current_listen_key());
    // This test sets no fill mode, so it also relies on the simulator filling the order by
    // default.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1]["X"], "FILLED");
}

}  // namespace
