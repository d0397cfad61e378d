#pragma once

#include "config/deployment_settings.hpp"
#include "gui/main_window.hpp"

#include <QImage>
#include <QStringList>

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

// The log view's lines; the last one is the empty block after the final
// line break.
QStringList view_lines(const gui::BotGUI& window);

// Saves `image` as `name` in the build's screenshots folder; false when it
// could not be written.
bool save_screenshot(const QImage& image, const char* name);

// The combo's item texts and, per item, whether it carries data.
QStringList combo_texts(const gui::BotGUI& window);
QList<bool> combo_has_data(const gui::BotGUI& window);

}  // namespace zemrak::testing
