// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/exchange/exchange.hpp"
#include "market.hpp"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zemrak::testing {

// An exchange held in memory, for the engine's decision tables: one account
// (the simulator's Market: balances, orders, commissions, rules), a price the
// test sets, orders that fill at once or never, and calls whose answers a
// test scripts in place of the account's. No sockets, no TLS: its streams are
// the queues themselves, fed on the engine's loop (the price every few
// milliseconds of engine time, each execution report as the account makes it).
class ScriptedExchange final : public Exchange {
public:
    enum class Call { Place, Cancel, Balance, OpenOrders, Wallet, Verify };
    // A scripted answer: none at all (the exchange out of reach), a definite
    // refusal, the session refused (401), a risk challenge (placements only).
    struct Answer {
        enum class Kind { Unreachable, Refused, Expired, Challenge } kind;
        std::string message;  // a refusal's text

        static Answer unreachable() { return {Kind::Unreachable, ""}; }
        static Answer refused(std::string message) { return {Kind::Refused, std::move(message)}; }
        static Answer expired() { return {Kind::Expired, ""}; }
        static Answer challenge() { return {Kind::Challenge, ""}; }
    };
    // How a placed order fills: whole at once when its limit meets the
    // price, half at once (the rest waits for a cancel), or not at all.
    enum class Fill { Immediate, Half, Never };
    // What becomes of the account's execution reports.
    enum class Reports { Delivered, Lost, Twice, Reversed };

    ScriptedExchange(std::string base_asset, Decimal price, Decimal usdt,
                     zsim::Market::Settings market = zsim::Market::Settings{});

    // ---- the test's controls (any thread) ----
    // The next `times` calls of `call` get `answer` instead of the
    // account's; `times` <= 0: every call from now on.
    void script(Call call, Answer answer, int times = 1);
    void set_price(Decimal price);
    void set_fill(Fill fill);
    void set_reports(Reports reports);
    void set_usdt(Decimal free);
    void set_token(Decimal free);
    // Codes of this Base32 secret are accepted; without one every code is refused.
    void accept_codes_of(std::string secret);
    // The account, orders and cash flow as the simulator's state shows them.
    Json state() const;
    int calls(Call call) const;
    int verifications() const;

    // ---- Exchange ----
    PlaceResult place_order(const std::string& side, const std::string& base_asset, const std::string& quote_asset,
                            const Decimal& quantity, const Decimal& price) const override;
    CancelReply request_cancel(const Json& order_id, const std::string& symbol) const override;
    QueryReply<Json> fetch_balance(const std::string& token_id) const override;
    QueryReply<std::vector<Json>> fetch_open_orders() const override;
    QueryReply<WalletUsdt> fetch_funding_wallet_usdt_balance() const override;
    bool submit_verification_code(const std::string& biz_no, const std::string& code) const override;
    bool session_refused() const override;
    std::optional<std::chrono::seconds> take_retry_after() const override { return std::nullopt; }
    std::string take_unreachable_reason() const override;

    boost::asio::awaitable<void> start_streams(EventLoop& loop) override;
    void stop_streams() override;
    boost::asio::awaitable<void> wait_until_streams_ended() override { return tasks_.wait_until_ended(); }
    void set_stream_handlers(TaskGroup::FailureHandler on_failure, std::function<void(const std::string&)>) override {
        tasks_.set_failure_handler(std::move(on_failure));
    }
    AsyncQueue<Decimal>& prices() override { return prices_; }
    AsyncQueue<Json>& execution_reports() override { return reports_; }

private:
    // The scripted answer for this call, if one is due (with the lock held).
    std::optional<Answer> take_script(Call call) const;
    // Hands the reports the account made to the loop, as `reports_mode_`
    // says (with the lock held). They reach the engine before the call's
    // answer does: the early-report path; the simulator's streams give both
    // orders.
    void deliver_made_reports() const;
    boost::asio::awaitable<void> publish_prices(EventLoop& loop);

    std::string base_asset_;
    mutable std::mutex mutex_;
    mutable zsim::Market market_;
    // Made by the account and not yet handed to the loop.
    mutable std::vector<Json> made_reports_;
    mutable std::map<Call, std::deque<std::pair<Answer, int>>> scripts_;
    mutable std::map<Call, int> calls_;
    mutable bool session_refused_ = false;
    mutable std::string unreachable_reason_;
    mutable int verifications_ = 0;
    std::optional<std::string> secret_;
    Decimal price_;
    Fill fill_ = Fill::Immediate;
    Reports reports_mode_ = Reports::Delivered;
    // The loop the streams run on, from their start to their stop.
    EventLoop* loop_ = nullptr;
    AsyncQueue<Decimal> prices_;
    // The loop's alone, fed by posts from the calls (which are const).
    mutable AsyncQueue<Json> reports_;
    TaskGroup tasks_;
};

}  // namespace zemrak::testing
