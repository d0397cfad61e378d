#include "gui/application.hpp"

#include "config/deployment_settings.hpp"
#include "gui/dialogs.hpp"
#include "gui/main_window.hpp"
#include "gui/qt_translation.hpp"
#include "gui/window_texts.hpp"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace zemrak::gui {

void end_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

void open_window(BotGUI& window) {
    window.show();
    window.start_startup_checks();
    window.start_update_timer();
}

void run_application(int argc, char** argv, const std::function<void(BotGUI&)>& after_show) {
    // The process log needs no set-up: it writes INFO and above to standard error.
    QApplication app(argc, argv);
    if (!install_qt_translation(app)) std::cerr << "Qt 的中文翻译（qtbase_zh_CN.qm）未找到，标准按钮将显示英文。" << std::endl;
    // An unusable settings file: the window opens with no hosts set (every
    // call then names the missing setting) and says why.
    std::optional<QString> settings_problem;
    try {
        deployment_settings();
    } catch (const SettingsFileError& e) {
        std::cerr << e.what() << std::endl;
        set_deployment_settings(DeploymentSettings{});
        settings_problem = QString::fromUtf8(e.what());
    }
    BotGUI window;
    open_window(window);
    if (settings_problem) show_message(&window, QMessageBox::Warning, QString::fromUtf8(text::kNoticeTitle), *settings_problem);
    if (after_show) after_show(window);
    end_process(app.exec());
}

}  // namespace zemrak::gui
