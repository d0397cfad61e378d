// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "gui_test_support.hpp"

#include "exchange_simulator.hpp"
#include "gui/scripted_dialogs.hpp"
#include "gui/sound_cues.hpp"

#include <QString>

#include <memory>

namespace zemrak::testing {

// One window against an in-process exchange simulator, with the engine's
// waits scaled down: the app base path, the deployment settings, the demo
// session in the settings record and the sound files from the build.
class SimulatedWindow {
public:
    SimulatedWindow();
    ~SimulatedWindow();

    zsim::ExchangeSimulator& sim() { return *sim_; }
    gui::BotGUI& window() { return *window_; }
    const std::filesystem::path& home() const { return home_->path(); }

    // ZETA (ALPHA_101), the session, `cycles` × `amount`, no pause, no
    // random delay and no floating amount.
    void prepare_run(const QString& cycles, const QString& amount = "10");
    // Presses "启动交易" and answers the confirmation with its confirm button.
    void start_confirmed(gui::ScriptedDialogs& dialogs);
    // Waits until the sound effects have loaded.
    bool sounds_ready();
    // Waits for the run to end (bot_running false).
    bool wait_for_end();
    // Start, pause and stop buttons as "start=on|off pause=on|off:TEXT stop=on|off:TEXT".
    QString buttons() const;
    QString row(const char* name) const;

private:
    std::filesystem::path work_;
    std::unique_ptr<zsim::ExchangeSimulator> sim_;
    std::unique_ptr<WindowTestHome> home_;
    std::unique_ptr<gui::BotGUI> window_;
};

// The button states of run control, by name: Idle, Running, Paused, Stopping.
QString button_state(const char* name);

}  // namespace zemrak::testing
