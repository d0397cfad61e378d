// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/bot_config.hpp"
#include "config/deployment_settings.hpp"
#include "core/engine/cycle_ledger.hpp"
#include "core/engine/engine_listener.hpp"
#include "core/engine/event_loop.hpp"
#include "core/engine/exchange_patience.hpp"
#include "core/engine/run_order_book.hpp"
#include "core/engine/trading_state.hpp"
#include "core/exchange/exchange.hpp"
#include "core/exchange/verification_handler.hpp"
#include "core/history/trade_journal.hpp"
#include "support/async_event.hpp"
#include "support/decimal.hpp"
#include "support/json_io.hpp"
#include "support/task_group.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zemrak {

// Why a run stops, from the mildest: the operator asked (its leg at work
// gets a grace), a limit was reached, the run could not go on (no price,
// errors without a remedy), the exchange's rules refuse its amount. A
// stronger reason replaces a milder one; the last two end the run, once
// swept, as a failure.
enum class StopReason { None, Operator, Limit, GaveUp, RulesRefused };

// The engine of one run: a state machine whose handlers buy, track, sell,
// sweep and stop, on one event loop (see EventLoop). `start` runs the whole
// run; `stop`, `pause` and `resume` may be called from any thread.
class TradingBot {
public:
    using Handler = boost::asio::awaitable<TradingState> (TradingBot::*)();

    // How long the reports of an order this run did not place are kept.
    static constexpr std::chrono::minutes kReportLifetime{10};
    static constexpr int MAX_VERIFICATION_ATTEMPTS = 3;

    // `exchange`: the account and the streams the run trades through.
    TradingBot(EventLoop& loop, EngineSettings settings, EngineListener* gui_emitter,
               std::shared_ptr<Exchange> exchange);
    ~TradingBot();
    TradingBot(const TradingBot&) = delete;
    TradingBot& operator=(const TradingBot&) = delete;

    boost::asio::awaitable<void> start();
    boost::asio::awaitable<void> shutdown();
    void stop();
    // A stop when the system ends the process within seconds: the leg at
    // work gets no grace, the final sweep starts at its next step.
    void stop_without_grace();
    void pause();
    void resume();

    TradingState current_state() const { return current_state_; }
    // A call of the run was refused with 401: the run ended on it.
    bool session_expired() const { return expired_session_reported_; }
    // The exchange asked for a risk challenge with no authenticator key set:
    // the run ended on it.
    bool challenge_without_key() const { return challenge_without_key_; }
    // The starting balance was read and was enough: the run went on to trade.
    bool trading_started() const { return trading_started_; }
    // The loss limit or the volume target ended the run.
    bool stopped_on_limit() const { return stop_reason_ == StopReason::Limit; }
    // The run ended because the exchange's rules refuse every buy of it.
    bool amount_refused_by_rules() const { return stop_reason_ == StopReason::RulesRefused; }
    long long completed_cycles() const { return completed_cycles_; }
    const Decimal& total_trade_usdt() const { return total_trade_usdt_; }
    const Decimal& initial_usdt_balance() const { return initial_usdt_balance_; }
    std::shared_ptr<const Exchange> exchange() const { return exchange_; }
    std::size_t unclaimed_report_orders() const { return book_.unclaimed_orders(); }
    // How long the last final reports lay in the book before their wait took
    // them (at most the last 1024), for the benchmarks.
    const std::deque<std::chrono::nanoseconds>& report_pickup_delays() const { return pickup_delays_; }

    static std::string _get_error_message_from_response(const std::optional<FailureResponse>& response);
    // Called on the loop with each price the price consumer takes, before it
    // is stored (a test seam: an observer that throws kills the consumer).
    void set_price_observer(std::function<void(const Decimal&)> observer) { price_observer_ = std::move(observer); }

    // Every counted cycle is appended to `journal` from now on.
    void set_journal(TradeJournal journal) { journal_ = std::move(journal); }
    // This run's own result: all it sold of its own less all it bought, less
    // the USDT commissions of those trades. Right whatever other copies do on
    // the account, and whatever an earlier run left.
    Decimal own_trade_result() const { return ledger_.own_result(); }

private:
    enum class ChallengeSite { Buy, Sell, Sweep };
    struct SessionExpired {};

    // Engine logging: the process log (DEBUG below its threshold, every
    // other level as information) and the listener.
    void _log(const std::string& message, const std::string& level = "INFO");

    // The driver: from `first` until a handler ends the run, the one writer
    // of the run's state.
    boost::asio::awaitable<void> _run_state_machine(TradingState first);
    // The driver's step to `state`, told to the listener.
    void enter_state(TradingState state);
    // The funding wallet's USDT before the first buy; the end state when the
    // run ends there (unreadable, or too little to start).
    boost::asio::awaitable<std::optional<TradingState>> record_initial_balance();
    boost::asio::awaitable<void> _price_updater();
    boost::asio::awaitable<void> _execution_report_processor();
    // Waits (at most `limit_seconds`) until the book says the order is over.
    boost::asio::awaitable<bool> _wait_for_order_update(const std::string& order_id, int limit_seconds);
    boost::asio::awaitable<std::optional<TradingState>> _handle_risk_challenge(
        ChallengeSite site, const std::optional<FailureResponse>& response);

    boost::asio::awaitable<TradingState> _state_attempting_buy();
    boost::asio::awaitable<TradingState> _state_tracking_buy();
    boost::asio::awaitable<TradingState> _state_cancelling_buy();
    boost::asio::awaitable<TradingState> _state_attempting_sell();
    boost::asio::awaitable<TradingState> _state_tracking_sell();
    boost::asio::awaitable<TradingState> _state_cancelling_sell();
    boost::asio::awaitable<TradingState> _state_check_and_cleanup();
    boost::asio::awaitable<TradingState> _state_final_cleanup();
    boost::asio::awaitable<TradingState> _state_cycle_complete();
    // The line that stops the run after a counted cycle: the loss limit or
    // the volume target reached; none while neither is.
    std::optional<std::string> limit_reached_line() const;
    boost::asio::awaitable<TradingState> _state_paused();
    boost::asio::awaitable<TradingState> _state_stopped();

    // Helpers shared by the states.
    boost::asio::awaitable<void> sleep(double seconds);
    boost::asio::awaitable<void> yield_once();
    // A price to place an order on: the last trade, not older than the
    // streams' silence limit. Waited for within the patience ("⏳ 等待最新价格…");
    // false when the patience ends (the run then stops and sweeps) or a stop
    // ends the wait.
    boost::asio::awaitable<bool> wait_for_fresh_price();
    bool price_is_fresh() const;
    void note_price(const Decimal& price);
    // Arguments by value: they must live in the coroutine's frame.
    boost::asio::awaitable<Exchange::PlaceResult> place(std::string side, Decimal quantity, Decimal price);
    boost::asio::awaitable<CancelReply> cancel(Json order_id);
    // The two looks at the account. Each definite answer is remembered, so
    // that a fatal end can tell what may be left.
    boost::asio::awaitable<QueryReply<Json>> fetch_token_balance();
    boost::asio::awaitable<QueryReply<std::vector<Json>>> fetch_open_orders();
    // After a call the exchange left unanswered: waits out the next pause of
    // the patience and returns true, or false once the patience is used up.
    boost::asio::awaitable<bool> wait_for_exchange();
    // What is left of the cycle's tokens cannot or need not be sold (and
    // says so): less than one quantity step, or less than the dust quantity
    // and worth less than the smallest sale.
    bool cycle_sold(const Decimal& left);
    // An answer came: after an announced outage, says it is over.
    void note_exchange_answered();
    // Before the first buy: names an earlier run's open orders and tokens.
    boost::asio::awaitable<void> look_for_leftovers();
    bool holding_is_dust(const Decimal& amount) const;
    // The SUMMARY line of a fatal end that could not see the account clean.
    void report_possible_leftovers();
    boost::asio::awaitable<void> cancel_token_orders(const std::vector<Json>& orders);
    std::vector<Json> token_orders(const std::vector<Json>& orders) const;
    boost::asio::awaitable<void> balance_sweep_after_refused_cancel();
    Decimal draw_buy_amount();
    TradingState take_bought(const std::string& order_id);
    void file_report(const Json& report);
    // A change the book made to the ledger: the holding the engine knows follows it.
    void follow_booking(const std::optional<LedgerFill>& change);
    // Reads the token balance and books against it what the orders the book
    // cannot close by their reports executed (only those whose cancel was
    // answered, unless `include_live`: when none of the token's orders is open).
    boost::asio::awaitable<QueryReply<Json>> settle_by_balance(bool include_live);
    // Cancels the cycle's orders that may stand without a leg tracking them
    // (found for placements the exchange did not answer): Cancelled when
    // none is left standing.
    boost::asio::awaitable<CancelReply> cancel_untracked_orders();
    void settle_against(const Decimal& held, bool include_live);
    // At the run's end: waits a while for the reports of orders not over,
    // then settles what is left against one balance read.
    boost::asio::awaitable<void> drain_run_orders();
    boost::asio::awaitable<TradingState> final_sweep();
    // A fresh price for the sweeps, waited for within the exchange patience
    // (a stop does not end it: the sweeps run after one).
    boost::asio::awaitable<bool> wait_for_price_within_patience();
    // Less than one quantity step: no order can sell it.
    bool below_one_step(const Decimal& quantity) const;
    // Writes the books not closed by a counted cycle (a cycle cut short, the
    // final sweep's sale of this run's remainders) as a journal row of their own.
    void close_remaining_books();
    void journal_books(long long cycle, const ClosedBooks& books);
    bool is_risk_challenge(const std::string& error) const;
    void name_own_position_left();
    boost::asio::awaitable<bool> token_is_swept(const Json& balance_item);
    boost::asio::awaitable<bool> token_has_no_open_orders();
    // After each call: a 401 anywhere ends the run through the fatal path at
    // once (throws SessionExpired, which the driver takes).
    void end_if_session_expired() const;
    void report_expired_session();
    // A stop was asked for and the leg at work has had its grace.
    bool stop_grace_over() const;
    bool stopping() const { return stop_reason_ != StopReason::None; }
    // A new cycle's orders (or the final sweep's) are books of their own.
    void begin_cycle() {
        ++cycle_serial_;
        cycle_ = CycleFields{};
    }
    // Stops the run for `reason`, unless a stronger one already does.
    void stop_for(StopReason reason) { stop_reason_ = std::max(stop_reason_, reason); }
    // A task of the run ended by an exception: logged, and the run ends
    // through the driver's failure path instead of going on with stale data.
    void on_task_failure(const std::string& task, std::exception_ptr error);

    EventLoop& loop_;
    EngineSettings settings_;
    EngineListener* gui_emitter_;
    bool running_ = false;
    long long completed_cycles_ = 0;
    Decimal total_trade_usdt_;
    TradingState current_state_ = TradingState::ATTEMPTING_BUY;
    std::map<TradingState, Handler> state_handlers_;
    bool pause_requested_ = false;
    // Why the run is stopping; None while it trades on.
    StopReason stop_reason_ = StopReason::None;
    // The operator's stop: when it came, and whether the system ends the
    // process within seconds (no grace). Its grace is the operator's alone.
    std::optional<std::chrono::steady_clock::time_point> stop_requested_at_;
    bool stop_without_grace_ = false;
    // Wakes the pause between cycles when a stop comes.
    Wakeup stop_wakeup_;
    // Some order was placed (or may have been) by this run.
    bool placed_any_ = false;
    AsyncEvent pause_controller_;
    CycleLedger ledger_;
    // Every order of the run; its reports are booked into `ledger_`.
    RunOrderBook book_;
    Wakeup report_filed_;
    // The cycle the orders placed now belong to: a new one at each new
    // cycle and for the final sweep.
    long long cycle_serial_ = 0;
    ExchangePatience patience_;
    // What the engine last knew of the token on the account: the quantity
    // held (balance reads, then its own fills), whether a balance read showed
    // it below the dust line with no fill since, and whether an open-order
    // list showed none of its orders with no placement since.
    std::optional<Decimal> known_holding_;
    bool holding_seen_clear_ = false;
    bool orders_seen_clear_ = false;
    std::optional<TradeJournal> journal_;
    // Rows the journal could not take, and the last reason.
    long long journal_failures_ = 0;
    std::string journal_failure_;
    bool expired_session_reported_ = false;
    bool challenge_without_key_ = false;
    bool trading_started_ = false;
    // The current outage was told to the listener as a long one.
    bool long_outage_told_ = false;
    Decimal latest_price_;
    std::chrono::steady_clock::time_point latest_price_at_{};
    Wakeup price_seen_;
    bool is_new_cycle_ = true;
    int unbought_cycles_in_a_row_ = 0;
    std::shared_ptr<Exchange> exchange_;
    std::unique_ptr<VerificationHandler> verification_handler_;
    Decimal initial_usdt_balance_;
    int buy_fail_count_ = 0;
    // Buy failures in a row the engine has no remedy for.
    int unknown_buy_errors_ = 0;
    // What the cycle at work counts, reset as a whole when a cycle (or the
    // final sweep) begins; what it bought and sold is the book's.
    struct CycleFields {
        bool initial_sell_attempt = true;
        int sell_retries = 0;
        // Its placements and risk challenges, each bounded.
        int buy_placements = 0;
        int sell_placements = 0;
        int challenges = 0;
    };
    CycleFields cycle_;
    std::mt19937_64 random_;
    // The price and report consumers.
    TaskGroup tasks_;
    std::deque<std::chrono::nanoseconds> pickup_delays_;
    boost::asio::cancellation_signal driver_signal_;
    bool driver_running_ = false;
    std::optional<std::string> task_failure_;
    std::function<void(const Decimal&)> price_observer_;
};

}  // namespace zemrak
