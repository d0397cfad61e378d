#pragma once

#include "core/engine/engine_listener.hpp"
#include "core/exchange/token_catalogue.hpp"
#include "gui/run_controller.hpp"
#include "gui/signal_emitter.hpp"
#include "gui/token_combo_box.hpp"

#include <QMetaObject>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSoundEffect;
class QTextEdit;
class QTimer;

namespace zemrak {
struct TradeHistory;
}

namespace zemrak::gui {

// The main window: the log view on the left, the control panel and the info
// panel on the right. Widget fields carry the object names tests look up.
class BotGUI : public QWidget {
    Q_OBJECT
public:
    BotGUI();
    ~BotGUI() override;

    // The folder of the running executable (ZEMRAK_HOME overrides it): where
    // config.json and tokens_cache.json lie.
    static std::filesystem::path get_app_base_path();
    // `name` in the folder the program's shipped files are read from: the
    // "resources" folder beside the executable, or ZEMRAK_RESOURCE_DIR.
    static std::filesystem::path get_resource_path(const std::string& name);

    // Appends the entries the view shows: SUMMARY only until debug mode is
    // open. Window thread only; other threads go through log_emitter.
    void log(const std::vector<LogEntry>& entries);
    // Worker threads not yet joined (tests).
    std::size_t worker_count() const { return workers_.size(); }
    bool debug_mode_authorized() const { return debug_mode_authorized_; }

    // Token catalogue.
    void load_and_populate_tokens();
    // The last started run's form: kept at each start, filled in at construction.
    void remember_form();
    void fill_form_from_memory();

    // Starts the start-up checks on a worker: config.json, the saved proxy
    // and its check, the saved session. The program calls it once the window
    // is shown.
    void start_startup_checks();
    // Starts the once-a-second refresh of the info panel.
    void start_update_timer();
    const std::vector<TokenEntry>& tokens() const { return tokens_; }

    SignalEmitter* log_emitter = nullptr;

    // The run's state, kept by the run controller.
    bool bot_running() const;
    bool is_paused() const;

    // Sound cues: name -> effect (without Qt Multimedia: name -> WAV file,
    // played by the system); false when they could not be set up.
#ifdef ZEMRAK_QT_MULTIMEDIA
    std::map<QString, QSoundEffect*> sounds;
#else
    std::map<QString, std::filesystem::path> sounds;
#endif
    bool is_sound_available = false;

public slots:
    void handle_debug_clicked(bool checked);
    void filter_token_list();
    void handle_token_selected(int index);

    // Handlers of later roles; wired now so that each role only fills its own.
    void handle_start();
    void handle_pause_resume();
    void handle_stop();
    void on_bot_finished(const zemrak::gui::RunEnding& ending);
    void parse_headers_dialog();
    void test_totp_secret();
    void save_totp_secret();
    void handle_proxy_test_button_click();
    void update_proxy_ui(const QString& proxy_type, const QString& proxy_string);
    void update_info();
    void update_summary_data(const zemrak::gui::CycleSummary& summary);
    void play_sound(const QString& sound_name);
    // The history of every copy on the app folder, in a dialog.
    void show_history();
    // The read history, or (absent) why it could not be read.
    void open_history(const TradeHistory* history, const std::string& failure);

protected:
    // While a run is going, asks whether to stop it first, quit at once or
    // stay; with no run going the window closes at once.
    void closeEvent(QCloseEvent* event) override;

private:
    // Widgets, found by tests through their object names.
    QTextEdit* log_output = nullptr;
    TokenComboBox* token_combo = nullptr;
    QLineEdit* token_search_input = nullptr;
    QCheckBox* debug_checkbox = nullptr;
    QLineEdit* trade_count_input = nullptr;
    QLineEdit* trade_amount_input = nullptr;
    QCheckBox* amount_float_checkbox = nullptr;
    QLineEdit* trade_delay_input = nullptr;
    QCheckBox* random_delay_checkbox = nullptr;
    QLineEdit* loss_limit_input = nullptr;
    QLineEdit* target_volume_input = nullptr;
    QPushButton* btn_history = nullptr;
    QLineEdit* secret_input = nullptr;
    QPushButton* btn_test_secret = nullptr;
    QPushButton* btn_save_secret = nullptr;
    QComboBox* proxy_type_combo = nullptr;
    QLineEdit* proxy_string_input = nullptr;
    QPushButton* btn_test_proxy = nullptr;
    QPushButton* btn_parse_headers = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_pause = nullptr;
    QPushButton* btn_stop = nullptr;
    // Row name (without its colon) -> value label of the info panel.
    std::map<QString, QLabel*> info_labels;
    QTimer* update_timer = nullptr;
    RunController* run_controller_ = nullptr;
    // Seconds since the run's start, as last shown; stands still after the run.
    double elapsed_time = 0;
    // The run's time at its last counted cycle: the average per cycle stops there.
    double elapsed_at_last_cycle = 0;

    void init_ui();
    // The buttons of run control as the run state asks.
    void show_run_state(RunState state);
    // Runs `body` on a worker thread; what it throws goes to the process log
    // after `what`. Workers that have finished are joined at the next start,
    // so the list holds only the ones still running (and the last few).
    void start_worker(const char* what, std::function<void()> body);
    // Starts the one clock synchronisation attempt of this start on a worker
    // with the NTP server setting; its entries come back through log_emitter.
    void start_clock_sync();
    void log_summary(const std::string& text);
    void setup_sounds();
    // A "提示" warning box with `text` and one OK button.
    void refuse(const char* text);
    // Runs a handler body; what it throws becomes a log line, never leaves.
    template <typename Fn>
    void guarded(const char* where, Fn&& body) noexcept;
    void report_failure(const char* where, const char* what) noexcept;
    void show_tokens(const std::vector<std::size_t>& indices, bool with_choose_item);
    void connect_token_selection();
    void disconnect_token_selection();

    bool debug_mode_authorized_ = false;
    std::vector<TokenEntry> tokens_;
    QMetaObject::Connection token_selection_;
    // Clock synchronisation, start-up check, capture and proxy check workers,
    // each with the flag it sets at its end; finished ones are joined when the
    // next starts, the rest when the window is destroyed (the program itself
    // ends first). Every worker's work is bounded in time (requests by their
    // time-outs, time commands by their limit).
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Worker> workers_;
};

template <typename Fn>
void BotGUI::guarded(const char* where, Fn&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        report_failure(where, e.what());
    } catch (...) {
        report_failure(where, "unknown exception");
    }
}

}  // namespace zemrak::gui
