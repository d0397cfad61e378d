// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/run_to_end.hpp"

#include "core/engine/waits.hpp"
#include "support/process_log.hpp"
#include "support/type_name.hpp"

#include <boost/asio/steady_timer.hpp>

namespace zemrak {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds kFinalBalanceWait{10};

// The text of whatever ended the run: a std::exception's own text, or a
// description of anything else thrown.
std::string failure_text(const std::exception_ptr& error) {
    // An exception_ptr can only be examined by rethrowing it. The catch-all covers thrown values
    // that have no what().
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return describe_exception(error);
    }
}

asio::awaitable<void> final_balance(EventLoop& loop, TradingBot& bot, EngineListener* listener, RunOutcome& outcome) {
    process_log::info(kFinalQueryWaitLine);
    if (listener != nullptr) listener->log_entries({{"SUMMARY", kFinalQueryWaitLine}});
    asio::steady_timer timer(loop.io, waits::scaled(kFinalBalanceWait));
    co_await timer.async_wait(asio::use_awaitable);
    std::shared_ptr<const Exchange> exchange = bot.exchange();
    auto query = [exchange]() -> std::optional<Decimal> {
        const QueryReply<WalletUsdt> reply = exchange->fetch_funding_wallet_usdt_balance();
        if (!reply.value) return std::nullopt;
        return reply.value->total();
    };
    std::optional<Decimal> balance = co_await run_blocking(loop, query);
    outcome.final_usdt_balance = balance;
    if (balance) {
        outcome.pnl = *balance - bot.initial_usdt_balance();
    } else {
        outcome.final_balance_failed = true;
    }
}

asio::awaitable<void> whole_run(EventLoop& loop, TradingBot& bot, EngineListener* listener, RunOutcome& outcome) {
    try {
        co_await bot.start();
        // Other end states skip the query, leaving pnl empty and final_balance_failed false, which
        // pnl_not_measured relies on.
        if (bot.current_state() == TradingState::STOPPED_SUCCESS) co_await final_balance(loop, bot, listener, outcome);
    } catch (...) {
        // A handler cannot co_await, so shutdown follows in its own try block.
        outcome.failure = failure_text(std::current_exception());
    }
    // The streams and tasks are released whatever happened before.
    try {
        co_await bot.shutdown();
    } catch (...) {
        // The first failure is kept; one from shutdown is recorded only if nothing failed earlier.
        if (outcome.failure.empty()) outcome.failure = failure_text(std::current_exception());
    }
    outcome.end_state = bot.current_state();
    outcome.session_expired = bot.session_expired();
    outcome.challenge_without_key = bot.challenge_without_key();
    outcome.trading_started = bot.trading_started();
    outcome.stopped_on_limit = bot.stopped_on_limit();
    outcome.amount_refused_by_rules = bot.amount_refused_by_rules();
    // Must stay last: it makes run() in run_to_end return, and outcome has to be complete by then.
    loop.io.stop();
}

}  // namespace

bool pnl_not_measured(const RunOutcome& outcome) {
    return !outcome.pnl && !outcome.final_balance_failed && outcome.end_state != TradingState::STOPPED_AWAITING_FUNDS;
}

std::vector<std::string> own_result_lines(const Decimal& own_result, const Decimal& volume) {
    std::vector<std::string> lines{"📊 本次运行成交盈亏: " + own_result.to_fixed(4, true) + " USDT"};
    // Zero volume would be a division by zero.
    if (!volume.is_zero()) {
        // The sign is flipped so a loss shows as a positive cost: -0.5 over a volume of 2000 gives
        // 0.25 per 1000.
        Decimal cost = -own_result / volume * Decimal(1000);
        lines.push_back("📊 每千U交易磨损: " + cost.to_fixed(4) + " USDT");
    }
    return lines;
}

RunOutcome run_to_end(EventLoop& loop, TradingBot& bot, EngineListener* listener) {
    RunOutcome outcome;
    auto task = whole_run(loop, bot, listener, outcome);
    // Capturing locals by reference works because run() below keeps this frame alive. An error
    // reaching this handler means whole_run did not finish normally, so the loop is stopped here.
    asio::co_spawn(loop.io, std::move(task), [&](std::exception_ptr error) {
        if (!error) return;
        outcome.failure = failure_text(error);
        loop.io.stop();
    });
    // The loop is left stopped; io needs a restart before it can run again.
    loop.io.run();
    return outcome;
}

}  // namespace zemrak
