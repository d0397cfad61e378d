// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui_test_support.hpp"

#include "config/bot_config.hpp"
#include "gui/run_routine.hpp"

#include <QAccessible>
#include <QComboBox>
#include <QRegularExpression>
#include <QTest>
#include <QTextEdit>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace zemrak::testing {

// Gives window tests their surroundings: a temporary app folder with its settings, a run that
// stands still until released, and readers that turn the log, the info panel and the combo into
// plain lists. The environment variable and the deployment settings belong to the whole process,
// so one home lives at a time, made before the window. Folder names join the process id and a
// counter, which keeps parallel test programs and successive homes apart.
WindowTestHome::WindowTestHome(DeploymentSettings settings) {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("zemrak-window-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    setenv("ZEMRAK_HOME", dir_.c_str(), 1);
    set_deployment_settings(std::move(settings));
}

WindowTestHome::~WindowTestHome() {
    unsetenv("ZEMRAK_HOME");
    set_deployment_settings(DeploymentSettings{});
    // The error_code overload reports a failed removal without throwing, since an exception
    // leaving a destructor ends the program.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

QString screen_reader_reading(QWidget* widget) {
    QAccessibleInterface* self = QAccessible::queryAccessibleInterface(widget);
    if (!self) return {};
    QStringList parts;
    for (const auto& [label, relation] : self->relations(QAccessible::Label)) {
        parts << label->text(QAccessible::Name);
    }
    parts << self->text(QAccessible::Name);
    return parts.join(QLatin1Char(' '));
}

gui::RunController* run_controller_of(const QObject& window) {
    return part<gui::RunController>(window, "run_controller");
}

// Held by both HeldRun and the routine through shared_ptr, so the routine can still wait on it if
// the HeldRun is gone first.
struct HeldRun::Gate {
    std::mutex mutex;
    std::condition_variable opened_cv;
    bool opened = false;
};

HeldRun::HeldRun(gui::BotGUI& window) : window_(window), gate_(std::make_shared<Gate>()) {
    gui::set_run_routine([gate = gate_](EventLoop&, TradingBot&, EngineListener*) {
        std::unique_lock lock(gate->mutex);
        // The predicate covers a release that came before the wait as well as a spurious wake-up.
        gate->opened_cv.wait(lock, [&] { return gate->opened; });
        RunOutcome outcome;
        outcome.end_state = TradingState::STOPPED_SUCCESS;
        outcome.pnl = Decimal(0);
        outcome.trading_started = true;
        return outcome;
    });
    EngineSettings settings = bot_config().engine_copy();
    // The engine is made but never runs: any session will do.
    if (settings.REQUEST_HEADERS.empty()) settings.REQUEST_HEADERS.set("x-held-run", "1");
    run_controller_of(window)->start(std::move(settings), nullptr, gui::BotGUI::get_app_base_path());
    // Takes the replacement back, so that it stands in for this one run.
    gui::set_run_routine(nullptr);
}

// Opens the gate, then keeps events running for up to 10 seconds until the window no longer
// reports a run. A second call, as from the destructor, finds the gate open and just waits for the
// same condition.
bool HeldRun::release() {
    {
        std::lock_guard lock(gate_->mutex);
        gate_->opened = true;
    }
    gate_->opened_cv.notify_all();
    return QTest::qWaitFor([&] { return !window_.bot_running(); }, 10000);
}

HeldRun::~HeldRun() { release(); }

QStringList view_lines(const gui::BotGUI& window) {
    return part<QTextEdit>(window, "log_output")->toPlainText().split(QLatin1Char('\n'));
}

QStringList without_times(const QStringList& lines) {
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
    QStringList plain;
    for (QString line : lines) plain << line.remove(time);
    return plain;
}

// Follows the buddy of the label whose text is the row name plus a colon.
QLabel* info_value(const QObject& window, const QString& row_name) {
    for (QLabel* label : part<QWidget>(window, "info_panel")->findChildren<QLabel*>()) {
        if (label->text() == row_name + QLatin1Char(':')) {
            if (auto* value = qobject_cast<QLabel*>(label->buddy())) return value;
        }
    }
    throw std::runtime_error("the info panel has no row " + row_name.toStdString());
}

// findChildren follows the order of the children, so row order holds while the panel creates its
// labels row by row.
QList<QLabel*> info_values(const QObject& window) {
    QList<QLabel*> values;
    for (QLabel* label : part<QWidget>(window, "info_panel")->findChildren<QLabel*>()) {
        if (auto* value = qobject_cast<QLabel*>(label->buddy())) values << value;
    }
    return values;
}

bool save_screenshot(const QImage& image, const char* name) {
    const std::filesystem::path folder = ZEMRAK_SCREENSHOT_DIR;
    // A folder that cannot be made shows up as false from save.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return image.save(QString::fromStdString((folder / name).string()));
}

QStringList combo_texts(const gui::BotGUI& window) {
    QStringList texts;
    const auto* combo = part<zemrak::gui::TokenComboBox>(window, "token_combo");
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    return texts;
}

QList<bool> combo_has_data(const gui::BotGUI& window) {
    QList<bool> data;
    const auto* combo = part<zemrak::gui::TokenComboBox>(window, "token_combo");
    for (int i = 0; i < combo->count(); ++i) data << combo->itemData(i).isValid();
    return data;
}

}  // namespace zemrak::testing
