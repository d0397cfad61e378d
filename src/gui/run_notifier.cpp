// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/run_notifier.hpp"

#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>

#include <mutex>
#include <utility>

namespace zemrak::gui {
namespace {

// Shows run messages through the system tray, or through an installed sink that takes the tray's
// place. The sink is shared by the whole process and guarded by the mutex.
std::mutex sink_mutex;
NotificationSink installed_sink;

// Returns a copy, so the sink runs after the lock is released and may itself call
// set_notification_sink without a deadlock.
NotificationSink current_sink() {
    std::lock_guard lock(sink_mutex);
    return installed_sink;
}

}  // namespace

void set_notification_sink(NotificationSink sink) {
    std::lock_guard lock(sink_mutex);
    installed_sink = std::move(sink);
}

RunNotifier::RunNotifier(QWidget* window) : QObject(window) {
    setObjectName(QStringLiteral("run_notifier"));
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    tray_ = new QSystemTrayIcon(window->style()->standardIcon(QStyle::SP_ComputerIcon), this);
    tray_->setToolTip(window->windowTitle());
    tray_->show();
}

void RunNotifier::show_state(const QString& tooltip) {
    tooltip_ = tooltip;
    if (tray_ != nullptr) tray_->setToolTip(tooltip);
}

void RunNotifier::notify(const QString& title, const QString& message) {
    // Checked before the sink, so switching notifications off silences both ways.
    if (!enabled_) return;
    if (NotificationSink sink = current_sink()) {
        sink(title, message);
        return;
    }
    if (tray_ != nullptr && tray_->isVisible()) tray_->showMessage(title, message, QSystemTrayIcon::Information);
}

}  // namespace zemrak::gui
