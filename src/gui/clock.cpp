// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/clock.hpp"

#include <atomic>

namespace zemrak::gui {
namespace {

class SystemClock : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

const SystemClock system_clock;
// Not owned; null stands for the system clock.
std::atomic<const Clock*> installed{nullptr};

}  // namespace

const Clock& clock() {
    // Loaded once, so a set_clock on another thread cannot make the pointer null between the test
    // and its use.
    const Clock* replacement = installed.load();
    return replacement ? *replacement : system_clock;
}

void set_clock(const Clock* replacement) { installed.store(replacement); }

QDateTime local_now() {
    // Qt takes whole milliseconds here; duration_cast drops the finer part.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock().now().time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

}  // namespace zemrak::gui
