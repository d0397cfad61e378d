// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/deployment_settings.hpp"
#include "gui/main_window.hpp"
#include "gui/signal_emitter.hpp"
#include "gui/token_combo_box.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTextEdit>
#include <QTimer>

#include <memory>
#include <stdexcept>

#include <filesystem>
#include <string>

namespace zemrak::testing {

// A UTF-8 text of the core as the widgets hold it.
inline QString q(const std::string& utf8) { return QString::fromStdString(utf8); }
inline QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// A fresh app base path (ZEMRAK_HOME) and deployment settings for one test;
// both are put back when it ends.
class WindowTestHome {
public:
    explicit WindowTestHome(DeploymentSettings settings = {});
    ~WindowTestHome();
    WindowTestHome(const WindowTestHome&) = delete;
    WindowTestHome& operator=(const WindowTestHome&) = delete;
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// The window's child of type W named `name` (its object name), as tests
// find the window's parts. Throws (failing the test) when there is none.
template <typename W>
W* part(const QObject& window, const char* name) {
    W* found = window.findChild<W*>(QString::fromLatin1(name));
    if (!found) throw std::runtime_error(std::string("the window has no part named ") + name);
    return found;
}

// The info panel's value label of the row `row_name` (without its colon):
// the label the row's name label stands for.
QLabel* info_value(const QObject& window, const QString& row_name);
// The info panel's value labels in row order.
QList<QLabel*> info_values(const QObject& window);

// What a screen reader reads for a widget through the accessibility
// interface: the names of the labels it is labelled by, then its own name.
QString screen_reader_reading(QWidget* widget);

// The window's run controller.
gui::RunController* run_controller_of(const QObject& window);

// A run that does nothing until released: the window's run state without an
// exchange. Started through the window's run controller with no token lock;
// the destructor releases it and waits for its end.
class HeldRun {
public:
    explicit HeldRun(gui::BotGUI& window);
    ~HeldRun();
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;
    // Lets the run end (STOPPED_SUCCESS, PnL 0) and waits until the window has seen it end.
    bool release();

private:
    struct Gate;
    gui::BotGUI& window_;
    std::shared_ptr<Gate> gate_;
};

// The log view's lines; the last one is the empty block after the final
// line break.
QStringList view_lines(const gui::BotGUI& window);
// The lines without the time ("HH:MM:SS ") that debug lines begin with.
QStringList without_times(const QStringList& lines);

// Saves `image` as `name` in the build's screenshots folder; false when it
// could not be written.
bool save_screenshot(const QImage& image, const char* name);

// The combo's item texts and, per item, whether it carries data.
QStringList combo_texts(const gui::BotGUI& window);
QList<bool> combo_has_data(const gui::BotGUI& window);

}  // namespace zemrak::testing
