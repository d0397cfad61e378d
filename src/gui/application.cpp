// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/application.hpp"

#include "config/deployment_settings.hpp"
#include "gui/dialogs.hpp"
#include "gui/main_window.hpp"
#include "gui/qt_translation.hpp"
#include "gui/window_texts.hpp"
#include "support/process_log.hpp"

#include <QApplication>
#include <QSessionManager>
#include <QTimer>

#include <csignal>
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
#if !defined(_WIN32)
    // A closed standard error (a terminal gone) is no reason to end a run.
    ::signal(SIGPIPE, SIG_IGN);
#endif
    // The process log writes INFO and above to standard error and to the day's file.
    QApplication app(argc, argv);
    if (!install_qt_translation(app))
        std::cerr << "Qt 的中文翻译（qtbase_zh_CN.qm）未找到，标准按钮将显示英文。" << std::endl;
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
    process_log::keep_in_files(app_base_path());
    BotGUI window;
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager& manager) {
        // Windows then shows that the program holds the shutdown;
        // the operator may still force it, which ends the run unswept.
        if (window.end_of_session()) manager.cancel();
    });
    open_window(window);
    if (settings_problem)
        show_message(&window, QMessageBox::Warning, QString::fromUtf8(text::kNoticeTitle), *settings_problem);
    if (after_show) after_show(window);
    end_process(app.exec());
}

}  // namespace zemrak::gui
