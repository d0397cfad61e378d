// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/run_controller.hpp"

#include "config/deployment_settings.hpp"
#include "gui/clock.hpp"
#include "gui/run_routine.hpp"
#include "gui/signal_emitter.hpp"
#include "gui/window_texts.hpp"

#include <QThread>

#include <mutex>

namespace zemrak::gui {

// One run's session: the controller and the engine thread share it, so
// neither outlives the other's use.
struct EngineOwner {
    std::unique_ptr<RunSession> session;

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
    return run_to_end;
}

// The engine thread: the whole run session, then the sound and the end
// notification, in this order. It touches no widget.
void run_bot_async(const std::shared_ptr<EngineOwner>& owner, SignalEmitter* emitter, const RunRoutine& routine) {
    RunEnding ending = owner->session->run(routine);
    const bool success = ending.succeeded();
    const Decimal pnl = ending.pnl.value_or(Decimal(0));
    owner->set_ending(std::move(ending));
    emit emitter->play_sound_signal(QString::fromUtf8(success ? text::kSoundSuccess : text::kSoundError));
    emit emitter->bot_finished_signal(pnl);
}

}  // namespace

RunState derive_run_state(const RunFacts& facts) {
    if (!facts.running) return RunState::Idle;
    // The final sweep has begun: a pause or a stop can no longer change the run.
    if (facts.sweep_started) return RunState::Sweeping;
    if (facts.stop_asked) return RunState::Stopping;
    if (!facts.pause_asked) return RunState::Running;
    return facts.engine_state == TradingState::PAUSED ? RunState::Paused : RunState::Pausing;
}

void set_run_routine(RunRoutine routine) {
    std::lock_guard lock(routine_mutex);
    installed_routine = std::move(routine);
}

RunController::RunController(SignalEmitter* emitter, QObject* parent) : QObject(parent), emitter_(emitter) {
    setObjectName(QStringLiteral("run_controller"));
    qRegisterMetaType<RunState>();
    qRegisterMetaType<RunEnding>();
    connect(emitter_, &SignalEmitter::bot_finished_signal, this, &RunController::on_engine_finished);
    // The state of the current run's engine (a finished run's last words
    // arrive before its end, which clears them).
    connect(emitter_, &SignalEmitter::engine_state_signal, this, [this](TradingState state) {
        if (!running()) return;
        update_facts([state](RunFacts& facts) {
            facts.engine_state = state;
            if (state == TradingState::FINAL_CLEANUP) facts.sweep_started = true;
        });
    });
}

RunController::~RunController() { end(); }

void RunController::start(EngineSettings settings, std::unique_ptr<TokenLock> lock,
                          const std::filesystem::path& app_folder) {
    // The previous engine thread has sent its last notification (a start is
    // possible only after it); wait for its very end before its engine is
    // replaced.
    join_engine_thread();
    auto owner = std::make_shared<EngineOwner>();
    // The session's stop watch is over before its run returns, and the
    // engine thread is joined before this object goes, so `this` is alive
    // for every request it posts.
    owner->session = std::make_unique<RunSession>(std::move(lock), app_folder, settings.BASE_ASSET, emitter_,
                                                  deployment_settings(), [this] {
                                                      QMetaObject::invokeMethod(
                                                          this, [this] { stop(); }, Qt::QueuedConnection);
                                                  });
    owner->session->make_engine(std::move(settings));
    engine_owner_ = owner;
    start_time_ = local_now();
    update_facts([](RunFacts& facts) {
        facts = RunFacts{};
        facts.running = true;
    });

    engine_thread_ = QThread::create(run_bot_async, owner, emitter_, current_routine());
    engine_thread_->setObjectName(QStringLiteral("engine"));
    engine_thread_->start();
}

void RunController::pause_resume() {
    const RunState now = state();
    if (now != RunState::Running && now != RunState::Pausing && now != RunState::Paused) return;
    const bool pause = !facts_.pause_asked;
    if (pause) {
        engine_owner_->session->bot().pause();
    } else {
        engine_owner_->session->bot().resume();
    }
    update_facts([pause](RunFacts& facts) {
        facts.pause_asked = pause;
        // A resumed engine is no longer paused, though it has not said so yet:
        // a pause asked again at once waits for the engine's next pause.
        if (!pause && facts.engine_state == TradingState::PAUSED) facts.engine_state.reset();
    });
}

void RunController::stop() {
    const RunState now = state();
    if (now != RunState::Running && now != RunState::Pausing && now != RunState::Paused) return;
    engine_owner_->session->bot().stop();
    update_facts([](RunFacts& facts) { facts.stop_asked = true; });
}

void RunController::end() noexcept {
    if (engine_owner_ && engine_thread_ && engine_thread_->isRunning()) engine_owner_->session->bot().stop();
    join_engine_thread();
}

void RunController::update_facts(const std::function<void(RunFacts&)>& change) {
    change(facts_);
    const RunState now = derive_run_state(facts_);
    if (now == shown_) return;
    shown_ = now;
    emit state_changed(now);
}

void RunController::on_engine_finished() {
    if (!running()) return;
    std::optional<RunEnding> ending = engine_owner_ ? engine_owner_->ending() : std::nullopt;
    update_facts([](RunFacts& facts) { facts = RunFacts{}; });
    emit run_finished(ending.value_or(RunEnding{}));
}

void RunController::join_engine_thread() noexcept {
    if (!engine_thread_) return;
    engine_thread_->wait();
    delete engine_thread_;
    engine_thread_ = nullptr;
}

}  // namespace zemrak::gui
