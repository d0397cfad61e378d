// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/engine/engine_listener.hpp"
#include "gui/run_controller.hpp"

#include <QString>
#include <QWidget>

#include <atomic>
#include <chrono>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QCloseEvent;
class QSoundEffect;
class QTimer;

namespace zemrak {
struct TradeHistory;
}

namespace zemrak::gui {

class CredentialsPanel;
class InfoPanel;
class LogView;
class RunButtons;
class RunFormPanel;
class RunNotifier;
class SignalEmitter;
class WindowWorkers;
struct CycleSummary;

// The main window: the log view on the left; on the right the control panel
// (the run form, the credentials and the run buttons) above the info panel.
// It wires the panels to the run controller and starts the window's workers;
// each panel owns its controls (found by tests through their object names).
class BotGUI : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 620;
    static constexpr int kMinimumHeight = 460;

    BotGUI();
    ~BotGUI() override;

    // The folder of the running executable (ZEMRAK_HOME overrides it): where
    // config.json and tokens_cache.json lie.
    static std::filesystem::path get_app_base_path();
    // `name` in the folder the program's shipped files are read from: the
    // "resources" folder beside the executable, or ZEMRAK_RESOURCE_DIR.
    static std::filesystem::path get_resource_path(const std::string& name);

    // Appends the entries the view shows: SUMMARY only until debug mode is
    // open. Window thread only; other threads go through emitter().
    void log(const std::vector<LogEntry>& entries);
    // Worker threads not yet joined (tests).
    std::size_t worker_count() const;
    bool debug_mode_authorized() const { return debug_mode_authorized_; }

    // Starts the start-up checks on a worker: config.json, the saved proxy
    // and its check, the saved session. The program calls it once the window
    // is shown.
    void start_startup_checks();
    // Starts the once-a-second refresh of the info panel.
    void start_update_timer();

    // The carrier of other threads' notifications to this window.
    SignalEmitter* emitter() const { return log_emitter_; }

    // The run's state, kept by the run controller.
    bool bot_running() const;
    bool is_paused() const;

    // Sound cues: name -> effect (without Qt Multimedia: name -> WAV file,
    // played by the system).
#ifdef ZEMRAK_QT_MULTIMEDIA
    using SoundCues = std::map<QString, QSoundEffect*>;
#else
    using SoundCues = std::map<QString, std::filesystem::path>;
#endif
    const SoundCues& sound_cues() const { return sounds_; }
    // False when the sound cues could not be set up.
    bool sound_available() const { return sound_available_; }

public slots:
    void handle_debug_clicked(bool checked);
    void handle_start();
    void handle_pause_resume();
    void handle_stop();
    void on_bot_finished(const zemrak::RunEnding& ending);
    void update_info();
    void update_summary_data(const zemrak::gui::CycleSummary& summary);
    void play_sound(const QString& sound_name);
    // The history of every copy on the app folder, in a dialog.
    void show_history();
    // The read history, or (absent) why it could not be read.
    void open_history(const TradeHistory* history, const std::string& failure);
    // The exchange has been out of reach for `seconds` while the run waits.
    void notify_long_outage(long long seconds);

    // The desktop session ends (log-off, shutdown): a run going is stopped
    // and swept as the close guard's "停止并退出" does, the window closing at
    // the run's end. True when the session should be asked to wait.
    bool end_of_session();

protected:
    // While a run is going, asks whether to stop it first, quit at once or
    // stay; with no run going the window closes at once.
    void closeEvent(QCloseEvent* event) override;

private:
    void init_ui();
    // Kept beside the form's memory when the window closes.
    void remember_window_size() const;
    void show_run_state(RunState state);
    bool ask_start_despite(const std::string& proxy_failure);
    bool ask_yes_no(const std::string& question);
    void show_run_end(const RunEnding& ending);
    // The window's title with the token the run trades.
    QString run_title() const;
    // The tray's tooltip during a run: the title, the cycles, the own result once known.
    QString run_tooltip(long long done, long long total, const std::optional<Decimal>& own_result) const;
    void notify_run_end(const RunEnding& ending);
    // Measures the clock's offset against the NTP server setting on a
    // worker, setting the system clock first when `set_clock` (the
    // operator's tick); its entries come back through emitter(). One
    // worker at a time: a tick during a measurement is taken by that worker
    // once it is done, instead of a second worker setting the clock beside it.
    void start_clock_sync(bool set_clock);
    void log_summary(const std::string& text);
    // Opens the folder of the process log's day files in the system's file manager.
    void open_log_folder();
    void setup_sounds();

    SignalEmitter* log_emitter_ = nullptr;
    SoundCues sounds_;
    bool sound_available_ = false;
    QTimer* update_timer = nullptr;
    LogView* log_view_ = nullptr;
    RunFormPanel* run_form_ = nullptr;
    CredentialsPanel* credentials_ = nullptr;
    RunButtons* run_buttons_ = nullptr;
    InfoPanel* info_panel_ = nullptr;
    RunNotifier* notifier_ = nullptr;
    RunController* run_controller_ = nullptr;
    std::unique_ptr<WindowWorkers> workers_;
    struct ClockSyncTurn {
        std::atomic<bool> running{false};
        std::atomic<bool> set_clock_asked{false};
    };
    std::shared_ptr<ClockSyncTurn> clock_sync_turn_ = std::make_shared<ClockSyncTurn>();
    bool debug_mode_authorized_ = false;
    // Debug mode opens diagnostics only: a short pause after three wrong
    // passwords is enough to make guessing slow.
    static constexpr int kWrongDebugAnswersBeforePause = 3;
    static constexpr std::chrono::seconds kDebugQuestionPause{5};
    int wrong_debug_answers_ = 0;
    std::chrono::steady_clock::time_point debug_question_paused_until_{};
    // The symbol of the token the current (or last) run trades.
    std::string run_symbol_;
    // The window closes once the run it was asked to stop has ended.
    bool close_after_run_ = false;
};

}  // namespace zemrak::gui
