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
    owner->session = std::make_unique<RunSession>(
        std::move(lock), app_folder, settings.BASE_ASSET, emitter_, deployment_settings(), [this] {
            QMetaObject::invokeMethod(this, [this] { stop(); }, Qt::QueuedConnection);
        });
    owner->session->make_engine(std::move(settings));
    engine_owner_ = owner;
    start_time_ = local_now();
    set_state(RunState::Running);

    engine_thread_ = QThread::create(run_bot_async, owner, emitter_, current_routine());
    engine_thread_->setObjectName(QStringLiteral("engine"));
    engine_thread_->start();
}

void RunController::pause_resume() {
    if (state_ == RunState::Running) {
        engine_owner_->session->bot().pause();
        set_state(RunState::Paused);
    } else if (state_ == RunState::Paused) {
        engine_owner_->session->bot().resume();
        set_state(RunState::Running);
    }
}

void RunController::stop() {
    if (state_ != RunState::Running && state_ != RunState::Paused) return;
    engine_owner_->session->bot().stop();
    set_state(RunState::Stopping);
}

void RunController::end() noexcept {
    if (engine_owner_ && engine_thread_ && engine_thread_->isRunning()) engine_owner_->session->bot().stop();
    join_engine_thread();
}

void RunController::set_state(RunState state) {
    state_ = state;
    emit state_changed(state);
}

void RunController::on_engine_finished() {
    if (!running()) return;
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
