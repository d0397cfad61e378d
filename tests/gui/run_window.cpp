// SPDX-License-Identifier: GPL-3.0-or-later
#include "run_window.hpp"

#include "config/bot_config.hpp"
#include "core/engine/waits.hpp"
#include "core/session/session_capture.hpp"
#include "gui/window_texts.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSoundEffect>
#include <QTest>

#include <atomic>
#include <map>
#include <cstdlib>

#include <unistd.h>

namespace zemrak::testing {

// Drives a whole trading run through one bot window connected to an in-process exchange simulator.
// The simulator is built first because the deployment settings take their hosts and CA file from
// it; the home made from those settings and then the window follow. Tests fill the form with
// prepare_run, press start with start_confirmed and poll with wait_for_end, while buttons() yields
// text in the format of button_state(). The wait scale, environment variable and settings record
// are shared by the process, so the destructor resets them and two live instances would disturb
// each other.
SimulatedWindow::SimulatedWindow() {
    static std::atomic<int> counter{0};
    // The process id separates parallel test programs and the counter separates instances within
    // one, so process 4242 gets names ending in 4242-0, then 4242-1.
    work_ = std::filesystem::temp_directory_path() /
            ("zemrak-run-window-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    zsim::SimulatorOptions options;
    options.seed = 7;
    options.trades_per_second = 20;
    options.volatility = 0.0002;
    options.log_level = zsim::SimLogLevel::Error;
    options.work_dir = work_;
    sim_ = std::make_unique<zsim::ExchangeSimulator>(options);
    waits::set_scale(0.05);
    DeploymentSettings settings;
    settings.web_host = sim_->host();
    settings.stream_host = sim_->host();
    settings.token_list_host = sim_->host();
    settings.ip_echo_host = sim_->host();
    settings.ca_file = sim_->ca_file().string();
    home_ = std::make_unique<WindowTestHome>(settings);
    setenv("ZEMRAK_RESOURCE_DIR", ZEMRAK_SOUND_DIR, 1);
    bot_config().update([](BotSettings& s) { s = BotSettings{}; });
    window_ = std::make_unique<gui::BotGUI>();
}

SimulatedWindow::~SimulatedWindow() {
    // The window goes first, while the simulator and home it was built on still exist. Left to the
    // implicit member destruction, all three would outlive the directory removal below.
    window_.reset();
    home_.reset();
    sim_.reset();
    waits::set_scale(1);
    unsetenv("ZEMRAK_RESOURCE_DIR");
    bot_config().update([](BotSettings& s) { s = BotSettings{}; });
    std::error_code ignored;
    std::filesystem::remove_all(work_, ignored);
}

void SimulatedWindow::prepare_run(const QString& cycles, const QString& amount) {
    part<zemrak::gui::TokenComboBox>(*window_, "token_combo")->setCurrentIndex(1);  // Zeta Network (ZETA)
    bot_config().update([&](BotSettings& s) {
        s.REQUEST_HEADERS = _internal_parse_headers(sim_->session_paste_text());
        s.LISTEN_KEY = sim_->current_listen_key();
    });
    part<QLineEdit>(*window_, "trade_count_input")->setText(cycles);
    part<QLineEdit>(*window_, "trade_amount_input")->setText(amount);
    part<QLineEdit>(*window_, "trade_delay_input")->setText("0");
    part<QCheckBox>(*window_, "random_delay_checkbox")->setChecked(false);
    part<QCheckBox>(*window_, "amount_float_checkbox")->setChecked(false);
}

void SimulatedWindow::start_confirmed(gui::ScriptedDialogs& dialogs) {
    // The answer is queued before the click because click() runs the connected slots before it
    // returns.
    dialogs.setNextAnswer(gui::DialogAnswer::click(QString::fromUtf8(gui::text::kConfirmYes)));
    part<QPushButton>(*window_, "btn_start")->click();
}

bool SimulatedWindow::sounds_ready() {
    for (const auto& [name, effect] : window_->sound_cues()) {
        if (!QTest::qWaitFor([effect = effect] { return effect->status() == QSoundEffect::Ready; }, 10000)) {
            return false;
        }
    }
    return window_->sound_cues().size() == 3;
}

bool SimulatedWindow::wait_for_end() {
    // Events keep being processed while waiting, for at most three minutes. With no run active
    // this returns true at once.
    return QTest::qWaitFor([&] { return !window_->bot_running(); }, 180000);
}

QString SimulatedWindow::buttons() const {
    auto state = [](const QPushButton* b) { return QString(b->isEnabled() ? "on" : "off"); };
    return "start=" + state(part<QPushButton>(*window_, "btn_start")) +
           " pause=" + state(part<QPushButton>(*window_, "btn_pause")) + ":" +
           part<QPushButton>(*window_, "btn_pause")->text() +
           " stop=" + state(part<QPushButton>(*window_, "btn_stop")) + ":" +
           part<QPushButton>(*window_, "btn_stop")->text();
}

QString SimulatedWindow::row(const char* name) const { return info_value(*window_, QString::fromUtf8(name))->text(); }

QString button_state(const char* name) {
    using namespace gui::text;
    const QString pause = QString::fromUtf8(kPauseButton), resume = QString::fromUtf8(kResumeButton);
    const QString stop = QString::fromUtf8(kStopButton), stopping = QString::fromUtf8(kStoppingButton);
    // The table of run control's states.
    const std::map<std::string, QString> states{
        {"Idle", "start=on pause=off:" + pause + " stop=off:" + stop},
        {"Running", "start=off pause=on:" + pause + " stop=on:" + stop},
        {"Paused", "start=off pause=on:" + resume + " stop=on:" + stop},
        {"Stopping from Running", "start=off pause=off:" + pause + " stop=off:" + stopping},
        {"Stopping from Paused", "start=off pause=off:" + resume + " stop=off:" + stopping},
    };
    // An unknown name throws std::out_of_range; plain "Stopping" is not a key.
    return states.at(name);
}

}  // namespace zemrak::testing
