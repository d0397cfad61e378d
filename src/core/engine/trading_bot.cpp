// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/trading_bot.hpp"

#include "config/token_settings.hpp"
#include "core/engine/engine_constants.hpp"
#include "core/engine/engine_texts.hpp"
#include "core/engine/report_fields.hpp"
#include "core/engine/waits.hpp"
#include "support/process_log.hpp"
#include "support/type_name.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace zemrak {

namespace asio = boost::asio;
namespace text = engine_text;

std::string_view state_name(TradingState state) {
    switch (state) {
        case TradingState::ATTEMPTING_BUY: return "ATTEMPTING_BUY";
        case TradingState::TRACKING_BUY: return "TRACKING_BUY";
        case TradingState::CANCELLING_BUY: return "CANCELLING_BUY";
        case TradingState::ATTEMPTING_SELL: return "ATTEMPTING_SELL";
        case TradingState::TRACKING_SELL: return "TRACKING_SELL";
        case TradingState::CANCELLING_SELL: return "CANCELLING_SELL";
        case TradingState::CHECK_AND_CLEANUP: return "CHECK_AND_CLEANUP";
        case TradingState::STOPPED_SUCCESS: return "STOPPED_SUCCESS";
        case TradingState::STOPPED_AWAITING_FUNDS: return "STOPPED_AWAITING_FUNDS";
        case TradingState::STOPPED_FATAL_ERROR: return "STOPPED_FATAL_ERROR";
        case TradingState::CYCLE_COMPLETE: return "CYCLE_COMPLETE";
        case TradingState::PAUSED: return "PAUSED";
        case TradingState::FINAL_CLEANUP: return "FINAL_CLEANUP";
    }
    return "UNKNOWN";
}

TradingBot::TradingBot(EventLoop& loop, EngineSettings settings, EngineListener* gui_emitter,
                       std::shared_ptr<Exchange> exchange)
    : loop_(loop),
      settings_(std::move(settings)),
      gui_emitter_(gui_emitter),
      book_(ledger_, settings_.BASE_ASSET),
      patience_(settings_.EXCHANGE_PATIENCE_SECONDS, waits::scale()),
      exchange_(std::move(exchange)),
      random_(std::random_device{}()) {
    state_handlers_ = {
        {TradingState::ATTEMPTING_BUY, &TradingBot::_state_attempting_buy},
        {TradingState::TRACKING_BUY, &TradingBot::_state_tracking_buy},
        {TradingState::CANCELLING_BUY, &TradingBot::_state_cancelling_buy},
        {TradingState::ATTEMPTING_SELL, &TradingBot::_state_attempting_sell},
        {TradingState::TRACKING_SELL, &TradingBot::_state_tracking_sell},
        {TradingState::CANCELLING_SELL, &TradingBot::_state_cancelling_sell},
        {TradingState::CHECK_AND_CLEANUP, &TradingBot::_state_check_and_cleanup},
        {TradingState::STOPPED_SUCCESS, &TradingBot::_state_stopped},
        {TradingState::STOPPED_AWAITING_FUNDS, &TradingBot::_state_stopped},
        {TradingState::STOPPED_FATAL_ERROR, &TradingBot::_state_stopped},
        {TradingState::CYCLE_COMPLETE, &TradingBot::_state_cycle_complete},
        {TradingState::PAUSED, &TradingBot::_state_paused},
        {TradingState::FINAL_CLEANUP, &TradingBot::_state_final_cleanup},
    };
    auto on_failure = [this](const std::string& task, std::exception_ptr error) { on_task_failure(task, error); };
    exchange_->set_stream_handlers(on_failure, [this](const std::string& line) { _log(line, "INFO"); });
    tasks_.set_failure_handler(on_failure);
    book_.set_unclaimed_lifetime(waits::scaled(kReportLifetime));
    if (!settings_.TOTP_SECRET.empty()) {
        try {
            verification_handler_ = std::make_unique<VerificationHandler>(settings_.TOTP_SECRET, exchange_);
            _log(text::kVerifierReady, "INFO");
        } catch (const std::exception& e) {
            _log(text::kVerifierFailed + std::string(e.what()), "ERROR");
        }
    }
}

TradingBot::~TradingBot() = default;

void TradingBot::_log(const std::string& message, const std::string& level) {
    std::string upper = level;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (upper == "DEBUG") {
        process_log::debug(message);
    } else {
        process_log::info(message);
    }
    if (gui_emitter_ != nullptr) gui_emitter_->log_entries({{upper, message}});
}

std::string TradingBot::_get_error_message_from_response(const std::optional<FailureResponse>& response) {
    if (!response) return text::kNoResponse;
    auto body = parse_json(response->text);
    if (body && body->is_object() && body->contains("message")) {
        const Json& message = (*body)["message"];
        if (message.is_string()) return message.get<std::string>();
        // A null or non-text message says nothing; the body does.
        if (!message.is_null()) return dump_for_log(message);
    }
    return clip_for_log(response->text);
}

// ---- controls (any thread) -------------------------------------------------

void TradingBot::stop() {
    asio::post(loop_.io, [this] {
        _log(text::kStopAsked, "SUMMARY");
        if (!stop_requested_at_) {
            stop_requested_at_ = std::chrono::steady_clock::now();
            _log(check_text::fill(text::kStopGrace, "seconds",
                                  Decimal::from_double(settings_.STOP_GRACE_SECONDS).to_string()),
                 "SUMMARY");
        }
        stop_for(StopReason::Operator);
        pause_controller_.set();
        stop_wakeup_.notify();
    });
}

void TradingBot::stop_without_grace() {
    asio::post(loop_.io, [this] { stop_without_grace_ = true; });
    stop();
}

bool TradingBot::stop_grace_over() const {
    if (!stop_requested_at_) return false;
    if (stop_without_grace_) return true;
    auto grace = waits::scaled(std::chrono::duration<double>(settings_.STOP_GRACE_SECONDS));
    return std::chrono::steady_clock::now() - *stop_requested_at_ >= grace;
}

void TradingBot::pause() {
    asio::post(loop_.io, [this] {
        _log(text::kPauseAsked, "SUMMARY");
        pause_requested_ = true;
    });
}

void TradingBot::resume() {
    asio::post(loop_.io, [this] {
        if (!pause_requested_) return;
        pause_requested_ = false;
        pause_controller_.set();
    });
}

// ---- run ---------------------------------------------------------------------

asio::awaitable<void> TradingBot::start() {
    running_ = true;
    // A stop or a pause asked for before the loop ran is kept: the run then
    // goes straight to its final sweep, or waits, instead of trading on.
    pause_controller_.set();
    _log(text::kStarting, "INFO");
    std::optional<TradingState> ended;
    try {
        ended = co_await record_initial_balance();
        trading_started_ = !ended;
        if (!ended) co_await look_for_leftovers();
    } catch (const SessionExpired&) {
        ended = TradingState::STOPPED_FATAL_ERROR;
        report_expired_session();
    }
    // A run that cannot start ends through the driver too: it alone moves
    // the state, and its end state's handler tells the end.
    if (ended) {
        co_await _run_state_machine(*ended);
        co_return;
    }
    co_await exchange_->start_streams(loop_);
    tasks_.spawn(loop_.io, text::kPriceTask, _price_updater());
    tasks_.spawn(loop_.io, text::kReportTask, _execution_report_processor());
    // The driver runs as a task of its own, so that a dead consumer or stream
    // task can end it.
    driver_running_ = true;
    _log(text::kDriverStarted, "INFO");
    auto driver = asio::co_spawn(loop_.io, _run_state_machine(TradingState::ATTEMPTING_BUY),
                                 asio::bind_cancellation_slot(driver_signal_.slot(), asio::use_awaitable));
    try {
        co_await std::move(driver);
    } catch (...) {
        driver_running_ = false;
        throw;
    }
    driver_running_ = false;
}

// The funding wallet before the first buy. An exchange that does not answer
// is waited out within the patience: a balance nobody read is not 0. None
// when the run may trade; else the state it ends in.
asio::awaitable<std::optional<TradingState>> TradingBot::record_initial_balance() {
    std::shared_ptr<const Exchange> client = exchange_;
    auto query = [client] { return client->fetch_funding_wallet_usdt_balance(); };
    patience_.restart();
    QueryReply<WalletUsdt> reply;
    for (;;) {
        reply = co_await run_blocking(loop_, query);
        end_if_session_expired();
        if (!reply.unreachable) note_exchange_answered();
        // A stop ends the wait: nothing was traded yet.
        if (reply.value || !reply.unreachable || stopping() || !co_await wait_for_exchange()) break;
    }
    if (!reply.value) {
        _log(text::kWalletUnreadable + reply.reason, "SUMMARY");
        co_return TradingState::STOPPED_FATAL_ERROR;
    }
    // The PnL's starting point counts USDT other copies' open buys hold: it
    // is still the account's, and the final balance counts it the same way.
    // What this run may spend is the free part.
    initial_usdt_balance_ = reply.value->total();
    const Decimal spendable = reply.value->free;
    _log(text::kInitialBalanceRecorded + initial_usdt_balance_.to_fixed(2), "SUMMARY");

    Decimal minimum = settings_.TRADE_AMOUNT_USDT * Decimal::parse("1.2");
    Decimal suggested = settings_.TRADE_AMOUNT_USDT * Decimal::parse("1.5");
    if (spendable < minimum) {
        _log(text::kBalanceBelowMinimum + spendable.to_fixed(2), "SUMMARY");
        std::string line = check_text::fill(text::kMinimumRequired, "minimum", minimum.to_fixed(2));
        _log(check_text::fill(line, "suggested", suggested.to_fixed(2)), "SUMMARY");
        _log(check_text::fill(text::kTransferMore, "amount", (minimum - spendable).to_fixed(2)), "SUMMARY");
        co_return TradingState::STOPPED_AWAITING_FUNDS;
    }
    std::string line = check_text::fill(text::kBalanceEnough, "spendable", spendable.to_fixed(2));
    _log(check_text::fill(line, "minimum", minimum.to_fixed(2)), "SUMMARY");
    co_return std::nullopt;
}

namespace {
// States of the trading legs and the diagnostic sweep: a stop's grace bounds
// them. A cycle that has sold is still counted: its completion only books.
bool is_leg_state(TradingState state) {
    switch (state) {
        case TradingState::ATTEMPTING_BUY:
        case TradingState::TRACKING_BUY:
        case TradingState::CANCELLING_BUY:
        case TradingState::ATTEMPTING_SELL:
        case TradingState::TRACKING_SELL:
        case TradingState::CANCELLING_SELL:
        case TradingState::CHECK_AND_CLEANUP:
        case TradingState::PAUSED: return true;
        default: return false;
    }
}

// Every state but the three ends.
bool is_live_state(TradingState state) {
    return state != TradingState::STOPPED_SUCCESS && state != TradingState::STOPPED_AWAITING_FUNDS &&
           state != TradingState::STOPPED_FATAL_ERROR;
}
}  // namespace

void TradingBot::on_task_failure(const std::string& task, std::exception_ptr error) {
    if (is_cancellation(error)) return;
    process_log::error(task + text::kTaskDied + describe_exception(error));
    if (!driver_running_ || task_failure_) return;
    task_failure_ = task;
    driver_signal_.emit(asio::cancellation_type::terminal);
}

void TradingBot::enter_state(TradingState state) {
    current_state_ = state;
    if (gui_emitter_ != nullptr) gui_emitter_->state_changed(state);
}

asio::awaitable<void> TradingBot::_run_state_machine(TradingState first) {
    enter_state(first);
    while (running_) {
        auto handler = state_handlers_.find(current_state_);
        if (handler == state_handlers_.end()) {
            enter_state(TradingState::STOPPED_FATAL_ERROR);
            continue;
        }
        std::exception_ptr failure;
        bool expired = false;
        try {
            // A 401 met by a task of the run (the listen key's renewal).
            if (is_live_state(current_state_)) end_if_session_expired();
            TradingState next = co_await (this->*(handler->second))();
            // The leg at work had its grace after a stop: the final sweep
            // cancels and sells what it left.
            if (is_leg_state(next) && stop_grace_over()) {
                // The seconds really waited: a leg's step can end past the grace.
                const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - *stop_requested_at_;
                const double seconds = waited.count() / waits::scale();
                _log(check_text::fill(text::kStopGraceOver, "seconds",
                                      Decimal::from_double(std::round(seconds)).to_string()),
                     "SUMMARY");
                next = TradingState::FINAL_CLEANUP;
            }
            if (next != current_state_) {
                std::string line = check_text::fill(text::kStateChange, "from", state_name(current_state_));
                _log(check_text::fill(line, "to", state_name(next)), "DEBUG");
                enter_state(next);
            }
        } catch (const SessionExpired&) {
            expired = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (expired) {
            // No sweep can work without a session.
            report_expired_session();
            enter_state(TradingState::STOPPED_FATAL_ERROR);
            continue;
        }
        if (!failure) continue;
        if (is_cancellation(failure)) {
            // The driver itself was cancelled: the run ends without a state,
            // unless a task of the run died, which is a failure of the run.
            if (!task_failure_) {
                running_ = false;
                break;
            }
            co_await asio::this_coro::reset_cancellation_state();
            _log(text::kDriverFailed, "ERROR");
            process_log::error("\n" + *task_failure_ + text::kTaskEnded);
        } else {
            _log(text::kDriverFailed, "ERROR");
            process_log::error("\n" + describe_exception(failure));
        }
        enter_state(TradingState::STOPPED_FATAL_ERROR);
    }
}

asio::awaitable<void> TradingBot::_price_updater() {
    while (running_) {
        Decimal price = co_await exchange_->prices().pop();
        if (price_observer_) price_observer_(price);
        note_price(price);
    }
}

void TradingBot::note_price(const Decimal& price) {
    latest_price_ = price;
    latest_price_at_ = std::chrono::steady_clock::now();
    price_seen_.notify();
}

bool TradingBot::price_is_fresh() const {
    return !latest_price_.is_zero() &&
           std::chrono::steady_clock::now() - latest_price_at_ <= waits::scaled(kStreamSilenceLimit);
}

asio::awaitable<TradingState> TradingBot::_state_paused() {
    _log(text::kPaused, "SUMMARY");
    pause_controller_.clear();
    co_await pause_controller_.wait();
    _log(text::kResumed, "SUMMARY");
    co_return TradingState::ATTEMPTING_BUY;
}

asio::awaitable<TradingState> TradingBot::_state_stopped() {
    close_remaining_books();
    if (journal_failures_ > 0) {
        std::string line = check_text::fill(text::kJournalRowsMissing, "count", std::to_string(journal_failures_));
        _log(check_text::fill(line, "err", journal_failure_), "SUMMARY");
    }
    if (current_state_ == TradingState::STOPPED_SUCCESS) {
        _log(text::kAllTasksDone, "SUMMARY");
    } else if (current_state_ == TradingState::STOPPED_FATAL_ERROR) {
        _log(text::kFatalStop, "SUMMARY");
        // A run that placed nothing can have left nothing of its own.
        if (placed_any_) report_possible_leftovers();
    }
    running_ = false;
    co_return current_state_;
}

asio::awaitable<void> TradingBot::shutdown() {
    running_ = false;
    exchange_->stop_streams();
    tasks_.cancel_all();
    co_await tasks_.wait_until_ended();
    co_await sleep(0.1);
    // The stream tasks end on their own after the cancellation; the loop
    // must not be torn down under them.
    co_await exchange_->wait_until_streams_ended();
    _log(text::kShutDown, "INFO");
}

// ---- helpers -----------------------------------------------------------------

asio::awaitable<void> TradingBot::sleep(double seconds) {
    if (seconds <= 0) co_return;
    asio::steady_timer timer(loop_.io, waits::scaled(std::chrono::duration<double>(seconds)));
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> TradingBot::yield_once() { co_await asio::post(loop_.io, asio::use_awaitable); }

asio::awaitable<Exchange::PlaceResult> TradingBot::place(std::string side, Decimal quantity, Decimal price) {
    std::shared_ptr<const Exchange> client = exchange_;
    auto call = [client, side, base = settings_.BASE_ASSET, quote = settings_.QUOTE_ASSET, quantity, price] {
        return client->place_order(side, base, quote, quantity, price);
    };
    auto result = co_await run_blocking(loop_, call);
    // Filed before anything else runs: its reports, early or late, are booked.
    if (result.first) {
        follow_booking(book_.file({*result.first, side == "BUY" ? LedgerFill::Side::Buy : LedgerFill::Side::Sell,
                                   cycle_serial_, quantity, price, std::chrono::steady_clock::now()}));
        report_filed_.notify();
    }
    end_if_session_expired();
    if (result.first || !placement_unreachable(result.second)) note_exchange_answered();
    if (!result.first && placement_unreachable(result.second)) {
        // The order may stand: its reports, if it does, file it.
        follow_booking(book_.expect_unanswered({"", side == "BUY" ? LedgerFill::Side::Buy : LedgerFill::Side::Sell,
                                                cycle_serial_, quantity, price, std::chrono::steady_clock::now()},
                                               settings_.BASE_ASSET + settings_.QUOTE_ASSET));
    }
    if (result.first || placement_unreachable(result.second)) {
        // An order may stand now; a buy may add tokens.
        placed_any_ = true;
        orders_seen_clear_ = false;
        if (side == "BUY") holding_seen_clear_ = false;
    }
    co_return result;
}

asio::awaitable<CancelReply> TradingBot::cancel(Json order_id) {
    std::shared_ptr<const Exchange> client = exchange_;
    auto call = [client, order_id, symbol = settings_.CANCEL_ID] { return client->request_cancel(order_id, symbol); };
    CancelReply reply = co_await run_blocking(loop_, call);
    end_if_session_expired();
    if (reply != CancelReply::Unreachable) note_exchange_answered();
    co_return reply;
}

asio::awaitable<QueryReply<Json>> TradingBot::fetch_token_balance() {
    std::shared_ptr<const Exchange> client = exchange_;
    auto call = [client, token = settings_.BASE_ASSET] { return client->fetch_balance(token); };
    QueryReply<Json> reply = co_await run_blocking(loop_, call);
    end_if_session_expired();
    if (!reply.unreachable) note_exchange_answered();
    if (reply.value) {
        Decimal amount = report_decimal(*reply.value, "amount");
        known_holding_ = amount;
        holding_seen_clear_ = holding_is_dust(amount);
    }
    co_return reply;
}

asio::awaitable<QueryReply<std::vector<Json>>> TradingBot::fetch_open_orders() {
    std::shared_ptr<const Exchange> client = exchange_;
    auto call = [client] { return client->fetch_open_orders(); };
    QueryReply<std::vector<Json>> reply = co_await run_blocking(loop_, call);
    end_if_session_expired();
    if (!reply.unreachable) note_exchange_answered();
    if (reply.value) orders_seen_clear_ = token_orders(*reply.value).empty();
    co_return reply;
}

asio::awaitable<bool> TradingBot::wait_for_exchange() {
    // A leg whose stop grace is over waits no longer: the final sweep does.
    if (current_state_ != TradingState::FINAL_CLEANUP && stop_grace_over()) co_return false;
    const auto asked = exchange_->take_retry_after();
    auto pause =
        patience_.next_pause(std::chrono::steady_clock::now(), asked ? static_cast<double>(asked->count()) : 0.0,
                             exchange_->take_unreachable_reason(), asked.has_value());
    if (!pause) co_return false;
    if (pause->announcement) _log(*pause->announcement, "SUMMARY");
    if (pause->waited >= kLongOutageSeconds && !long_outage_told_) {
        long_outage_told_ = true;
        if (gui_emitter_ != nullptr) gui_emitter_->exchange_long_unreachable(std::llround(pause->waited));
    }
    co_await sleep(pause->seconds);
    co_return true;
}

void TradingBot::note_exchange_answered() {
    if (auto line = patience_.answered(std::chrono::steady_clock::now())) {
        _log(*line, "SUMMARY");
        long_outage_told_ = false;
    }
}

// Below the dust line: less than one quantity step, or (with a price known)
// worth less than the smallest sale.
bool TradingBot::holding_is_dust(const Decimal& amount) const {
    if (below_one_step(amount)) return true;
    return !latest_price_.is_zero() && amount * latest_price_ < DUST_VALUE_THRESHOLD;
}

asio::awaitable<void> TradingBot::look_for_leftovers() {
    auto orders = co_await fetch_open_orders();
    // The holding at the start is what lost reports are later told against:
    // an exchange that does not answer is waited out within the patience.
    patience_.restart();
    auto balance = co_await fetch_token_balance();
    while (!balance.value && balance.unreachable && !stopping()) {
        // Not in the loop's condition: GCC 12 evaluates a co_await there
        // even when the test before it is false.
        if (!co_await wait_for_exchange()) break;
        balance = co_await fetch_token_balance();
    }
    // The account's holding at the start, none of it this run's: lost
    // reports are told from the balance against it.
    if (balance.value) {
        ledger_.set_foreign_holding(report_decimal(*balance.value, "amount"));
    } else if (!balance.unreachable && balance.reason.empty()) {
        ledger_.set_foreign_holding(Decimal(0));  // the token is not on the account
    }
    if (!orders.value || !balance.value) co_return;
    std::size_t count = token_orders(*orders.value).size();
    Decimal amount = report_decimal(*balance.value, "amount");
    if (count == 0 && amount < Decimal(1)) co_return;
    std::string line = check_text::fill(text::kLeftoversFound, "count", std::to_string(count));
    line = check_text::fill(line, "amount", amount.to_string());
    _log(check_text::fill(line, "token", token_display_name(settings_.SYMBOL, settings_.BASE_ASSET)), "SUMMARY");
}

void TradingBot::report_possible_leftovers() {
    if (holding_seen_clear_ && orders_seen_clear_) return;
    std::string quantity = text::kQuantityUnknown;
    std::string value = text::kValueUnknown;
    if (known_holding_) {
        Decimal held = known_holding_->is_negative() ? Decimal(0) : *known_holding_;
        quantity = held.to_string();
        if (!latest_price_.is_zero()) value = (held * latest_price_).to_fixed(2);
    }
    std::string line = check_text::fill(text::kPositionUnconfirmed, "quantity", quantity);
    line = check_text::fill(line, "value", value);
    _log(check_text::fill(line, "token", token_display_name(settings_.SYMBOL, settings_.BASE_ASSET)), "SUMMARY");
}

std::vector<Json> TradingBot::token_orders(const std::vector<Json>& orders) const {
    std::vector<Json> result;
    for (const auto& order : orders) {
        if (order.is_object() && order.value("baseAsset", Json(nullptr)) == Json(settings_.BASE_ASSET)) {
            result.push_back(order);
        }
    }
    return result;
}

asio::awaitable<void> TradingBot::cancel_token_orders(const std::vector<Json>& orders) {
    for (const auto& order : orders) co_await cancel(order.value("orderId", Json(nullptr)));
}

}  // namespace zemrak
