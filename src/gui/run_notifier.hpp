// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QSystemTrayIcon;
class QWidget;

namespace zemrak::gui {

// Where desktop notifications go: the tray icon's message, or, while a test
// has installed one, a recorder (as ScriptedDialogs stands in for dialogs).
// An empty sink puts the tray icon back.
using NotificationSink = std::function<void(const QString& title, const QString& message)>;
void set_notification_sink(NotificationSink sink);

// What an operator who is not watching the window is told: a tray icon
// (where the desktop has a tray) whose tooltip carries the run's state, and
// a desktop notification at the moments that need the operator. Window
// thread only.
class RunNotifier : public QObject {
    Q_OBJECT
public:
    explicit RunNotifier(QWidget* window);

    // The "桌面通知" tick: off, nothing is notified (the tooltip stays).
    void set_enabled(bool enabled) { enabled_ = enabled; }
    bool enabled() const { return enabled_; }
    void show_state(const QString& tooltip);
    const QString& tooltip() const { return tooltip_; }
    void notify(const QString& title, const QString& message);

private:
    QSystemTrayIcon* tray_ = nullptr;
    QString tooltip_;
    bool enabled_ = true;
};

}  // namespace zemrak::gui
