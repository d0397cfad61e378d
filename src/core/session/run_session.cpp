// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/session/run_session.hpp"

#include "core/checks/check_texts.hpp"
#include "core/checks/clock_offset.hpp"
#include "core/exchange/https_exchange.hpp"
#include "core/history/trade_journal.hpp"
#include "support/process_log.hpp"

namespace zemrak {

RunSession::RunSession(std::unique_ptr<TokenLock> lock, const std::filesystem::path& app_folder, std::string base_asset,
                       EngineListener* listener, DeploymentSettings deployment, std::function<void()> on_stop_request)
    : lock_(std::move(lock)),
      app_folder_(std::filesystem::absolute(app_folder)),
      base_asset_(std::move(base_asset)),
      deployment_(std::move(deployment)),
      listener_(listener),
      other_copies_(tokens_running_elsewhere(app_folder_, base_asset_)),
      stop_requests_(std::make_unique<StopRequestWatcher>(app_folder_, base_asset_, std::move(on_stop_request))) {}

TradingBot& RunSession::make_engine(EngineSettings settings) {
    total_cycles_ = settings.TOTAL_CYCLES;
    auto exchange = std::make_shared<HttpsExchange>(settings, deployment_);
    bot_ = std::make_unique<TradingBot>(loop_, std::move(settings), listener_, std::move(exchange));
    bot_->set_journal(TradeJournal(app_folder_, base_asset_));
    return *bot_;
}

RunSession::~RunSession() = default;

void RunSession::say(const std::string& line) {
    process_log::info(line);
    if (listener_ != nullptr) listener_->log_entries({{"SUMMARY", line}});
}

RunEnding RunSession::run(const RunRoutine& routine) {
    RunOutcome outcome;
    try {
        // Inside the try, so a throw while measuring becomes the run's failure and the routine
        // does not start.
        if (auto line = measure_and_apply_clock_offset(deployment_.ntp_server)) say(*line);
        outcome = routine(loop_, *bot_, listener_);
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    } catch (...) {
        outcome.failure = "unknown exception";
    }
    if (!outcome.failure.empty()) {
        process_log::error("engine thread: " + outcome.failure);
        say(check_text::fill(kEngineFailureLine, "err", outcome.failure));
    }
    stop_requests_.reset();
    RunEnding ending;
    // Left empty when the final balance failed or the PnL was not measured; otherwise a missing
    // figure counts as 0. This must precede the move of outcome below.
    if (!outcome.final_balance_failed && !pnl_not_measured(outcome)) ending.pnl = outcome.pnl.value_or(Decimal(0));
    ending.outcome = std::move(outcome);
    ending.total_cycles = total_cycles_;
    try {
        ending.own_result = bot_->own_trade_result();
        ending.volume = bot_->total_trade_usdt();
        ending.completed_cycles = bot_->completed_cycles();
        ending.own_result_lines = own_result_lines(ending.own_result, ending.volume);
        // Joined with the set noted at construction, so a copy that ran at either moment is named,
        // and one present at both counts once.
        other_copies_.merge(tokens_running_elsewhere(app_folder_, base_asset_));
        ending.other_copies_line = other_copies_line(other_copies_);
    } catch (const std::exception& e) {
        // The end is told in any case; only the run's own figures are missing.
        process_log::error(std::string("own result of the run: ") + e.what());
    }
    // Reached also when gathering the figures threw a standard exception, since the catch above
    // takes it.
    lock_.reset();
    return ending;
}

}  // namespace zemrak
