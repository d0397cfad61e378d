#include "gui_test_support.hpp"

#include <QComboBox>
#include <QTextEdit>

#include <atomic>
#include <cstdlib>

#include <unistd.h>

namespace zemrak::testing {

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
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

QStringList view_lines(const gui::BotGUI& window) { return window.log_output->toPlainText().split(QLatin1Char('\n')); }

bool save_screenshot(const QImage& image, const char* name) {
    const std::filesystem::path folder = ZEMRAK_SCREENSHOT_DIR;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return image.save(QString::fromStdString((folder / name).string()));
}

QStringList combo_texts(const gui::BotGUI& window) {
    QStringList texts;
    for (int i = 0; i < window.token_combo->count(); ++i) texts << window.token_combo->itemText(i);
    return texts;
}

QList<bool> combo_has_data(const gui::BotGUI& window) {
    QList<bool> data;
    for (int i = 0; i < window.token_combo->count(); ++i) data << window.token_combo->itemData(i).isValid();
    return data;
}

}  // namespace zemrak::testing
