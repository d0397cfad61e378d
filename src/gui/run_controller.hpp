// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/bot_config.hpp"
#include "core/session/run_session.hpp"

#include <QDateTime>
#include <QMetaType>
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QThread;

namespace zemrak::gui {

// Pausing: a pause was asked for and the engine has not paused yet (it does
// at its next buy). Stopping: a stop was asked for. Sweeping: the final sweep
// has begun, so neither a pause nor a stop can change the run any more.
enum class RunState { Idle, Running, Pausing, Paused, Stopping, Sweeping };

// What the window knows of a run: what the operator asked for and what the
// engine said last. The run state is derived from it, never kept beside it.
struct RunFacts {
    bool running = false;
    bool pause_asked = false;
    bool stop_asked = false;
    // The engine has entered its final sweep (and stays past it: its end
    // states follow the sweep).
    bool sweep_started = false;
    std::optional<TradingState> engine_state;
};
RunState derive_run_state(const RunFacts& facts);

class SignalEmitter;
struct EngineOwner;

// The lifecycle of a run in the window: its run session, the engine thread
// it runs on, the run state and the start time. It does no checks of its
// own; the window checks the settings before start().
class RunController : public QObject {
    Q_OBJECT
public:
    // `emitter` receives the engine's notifications and carries the engine
    // thread's end back to this thread.
    RunController(SignalEmitter* emitter, QObject* parent);
    ~RunController() override;

    RunState state() const { return derive_run_state(facts_); }
    bool running() const { return facts_.running; }
    // The operator's pause, as the pause button shows it (at once, before
    // the engine has paused).
    bool paused() const { return facts_.running && facts_.pause_asked; }
    const std::optional<QDateTime>& start_time() const { return start_time_; }

    // Starts a run on a new engine thread. `lock` is the run's hold on its
    // token in `app_folder`, released by the engine thread when the run
    // ends; meanwhile `zemrak-cli stop` for that token stops it as the stop
    // button does.
    void start(EngineSettings settings, std::unique_ptr<TokenLock> lock, const std::filesystem::path& app_folder);
    // Asks the engine to pause or to resume; nothing once a stop was asked for.
    void pause_resume();
    // Asks the engine to stop through its final sweep; the state is
    // Stopping until the sweep begins.
    void stop();
    // Stops a run still going and waits for its engine thread (windows
    // closed in tests; the program itself ends the process without this).
    void end() noexcept;

signals:
    void state_changed(zemrak::gui::RunState state);
    // Once per run, after the engine thread has said its last word.
    void run_finished(const zemrak::RunEnding& ending);

private:
    // Emits state_changed when the facts give another state than before.
    void update_facts(const std::function<void(RunFacts&)>& change);
    void on_engine_finished();
    void join_engine_thread() noexcept;

    SignalEmitter* emitter_;
    RunFacts facts_;
    RunState shown_ = RunState::Idle;
    std::optional<QDateTime> start_time_;
    std::shared_ptr<EngineOwner> engine_owner_;
    QThread* engine_thread_ = nullptr;
};

}  // namespace zemrak::gui

Q_DECLARE_METATYPE(zemrak::gui::RunState)
Q_DECLARE_METATYPE(zemrak::RunEnding)
