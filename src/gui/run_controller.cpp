#include "gui/run_controller.hpp"

#include "config/deployment_settings.hpp"
#include "core/checks/check_texts.hpp"
#include "core/checks/clock_offset.hpp"
#include "gui/clock.hpp"
#include "gui/run_routine.hpp"
#include "gui/signal_emitter.hpp"
#include "gui/window_texts.hpp"
#include "support/process_log.hpp"

#include <QThread>

#include <mutex>
#include <set>

namespace zemrak::gui {

// One run's engine together with the event loop it runs on: the controller
// and the engine thread share it, so neither outlives the other's use.
struct EngineOwner {
    EventLoop loop;
    std::unique_ptr<TradingBot> bot;  // declared after the loop: destroyed first
    // The run's hold on its token; the engine thread lets go of it when the run ends.
    std::unique_ptr<TokenLock> token_lock;
    std::string base_asset;
    long long total_cycles = 0;

    // Written by the engine thread before it sends bot_finished_signal, read
    // by the controller when that arrives.
    void set_ending(RunEnding ending) {
        std::lock_guard lock(mutex_);
        ending_ = std::move(ending);
    }
    std::optional<RunEnding> ending() const {
        std::lock_guard lock(mutex_);
        return ending_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<RunEnding> ending_;
};

namespace {

std::mutex routine_mutex;
RunRoutine installed_routine;

RunRoutine current_routine() {
    std::lock_guard lock(routine_mutex);
    if (installed_routine) return installed_routine;
    return [](EventLoop& loop, TradingBot& bot, EngineListener* listener) { return run_to_end(loop, bot, listener); };
}

// The engine thread: the whole run through the run routine, then the sound
// and the end notification, in this order. It touches no widget.
void run_bot_async(const std::shared_ptr<EngineOwner>& owner, SignalEmitter* emitter, const RunRoutine& routine) {
    TradingBot& bot = *owner->bot;
    const std::filesystem::path folder = std::filesystem::absolute(app_base_path());
    std::set<std::string> other_copies = tokens_running_elsewhere(folder, owner->base_asset);
    RunOutcome outcome;
    try {
        // The clock's offset measured again before every run: codes answer
        // the run's risk challenges.
        if (auto line = measure_and_apply_clock_offset(deployment_settings().ntp_server)) emitter->summary(*line);
        outcome = routine(owner->loop, bot, emitter);
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    } catch (...) {
        outcome.failure = "unknown exception";
    }
    if (!outcome.failure.empty()) {
        process_log::error("engine thread: " + outcome.failure);
        // Shown without debug mode: a run that broke must not look like one that ended.
        emitter->summary(check_text::fill(text::kEngineFailure, "err", outcome.failure));
    }
    RunEnding ending;
    if (!outcome.final_balance_failed && !pnl_not_measured(outcome)) ending.pnl = outcome.pnl.value_or(Decimal(0));
    ending.outcome = std::move(outcome);
    try {
        ending.own_result = bot.own_trade_result();
        ending.volume = bot.total_trade_usdt();
        ending.completed_cycles = bot.completed_cycles();
        ending.total_cycles = owner->total_cycles;
        ending.own_result_lines = own_result_lines(ending.own_result, ending.volume);
        other_copies.merge(tokens_running_elsewhere(folder, owner->base_asset));
        ending.other_copies_line = other_copies_line(other_copies);
    } catch (const std::exception& e) {
        // The end is told in any case; only the run's own figures are missing.
        process_log::error(std::string("own result of the run: ") + e.what());
    }
    const bool success = ending.succeeded();
    const Decimal pnl = ending.pnl.value_or(Decimal(0));
    owner->token_lock.reset();
    owner->set_ending(std::move(ending));
    emit emitter->play_sound_signal(QString::fromUtf8(success ? text::kSoundSuccess : text::kSoundError));
    emit emitter->bot_finished_signal(pnl);
}

}  // namespace

void set_run_routine(RunRoutine routine) {
    std::lock_guard lock(routine_mutex);
    installed_routine = std::move(routine);
}

RunController::RunController(SignalEmitter* emitter, QObject* parent) : QObject(parent), emitter_(emitter) {
    setObjectName(QStringLiteral("run_controller"));
    qRegisterMetaType<RunState>();
    qRegisterMetaType<RunEnding>();
    connect(emitter_, &SignalEmitter::bot_finished_signal, this, &RunController::on_engine_finished);
    connect(emitter_, &SignalEmitter::final_sweep_signal, this, &RunController::on_final_sweep);
}

RunController::~RunController() { end(); }

void RunController::start(EngineSettings settings, std::unique_ptr<TokenLock> lock, TradeJournal journal,
                          const std::filesystem::path& app_folder) {
    // The previous engine thread has sent its last notification (a start is
    // possible only after it); wait for its very end before its engine is
    // replaced.
    join_engine_thread();
    auto owner = std::make_shared<EngineOwner>();
    owner->token_lock = std::move(lock);
    owner->base_asset = settings.BASE_ASSET;
    owner->total_cycles = settings.TOTAL_CYCLES;
    owner->bot = std::make_unique<TradingBot>(owner->loop, std::move(settings), emitter_);
    owner->bot->set_journal(std::move(journal));
    engine_owner_ = owner;
    start_time_ = local_now();
    set_state(RunState::Running);

    engine_thread_ = QThread::create(run_bot_async, owner, emitter_, current_routine());
    engine_thread_->setObjectName(QStringLiteral("engine"));
    engine_thread_->start();
    // The watcher's thread is joined before this object goes, so `this` is
    // alive for every request it posts.
    stop_requests_ = std::make_unique<StopRequestWatcher>(app_folder, owner->base_asset, [this] {
        QMetaObject::invokeMethod(this, [this] { stop(); }, Qt::QueuedConnection);
    });
}

void RunController::pause_resume() {
    if (state_ == RunState::Running) {
        engine_owner_->bot->pause();
        set_state(RunState::Paused);
    } else if (state_ == RunState::Paused) {
        engine_owner_->bot->resume();
        set_state(RunState::Running);
    }
}

void RunController::stop() {
    if (state_ != RunState::Running && state_ != RunState::Paused) return;
    engine_owner_->bot->stop();
    set_state(RunState::Stopping);
}

void RunController::end() noexcept {
    if (engine_owner_ && engine_thread_ && engine_thread_->isRunning()) engine_owner_->bot->stop();
    join_engine_thread();
}

void RunController::set_state(RunState state) {
    state_ = state;
    emit state_changed(state);
}

void RunController::on_engine_finished() {
    if (!running()) return;
    stop_requests_.reset();
    std::optional<RunEnding> ending = engine_owner_ ? engine_owner_->ending() : std::nullopt;
    set_state(RunState::Idle);
    emit run_finished(ending.value_or(RunEnding{}));
}

void RunController::on_final_sweep() {
    if (running()) set_state(RunState::Sweeping);
}

void RunController::join_engine_thread() noexcept {
    if (!engine_thread_) return;
    engine_thread_->wait();
    delete engine_thread_;
    engine_thread_ = nullptr;
}

}  // namespace zemrak::gui
