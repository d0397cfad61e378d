// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>

#include <chrono>

namespace zemrak::gui {

// The time the window's timer handlers read (start time, running time,
// countdowns). Tests put a ManualClock in place and call the handlers
// themselves instead of waiting for real ticks.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
};

// The clock in use: the system clock unless a test installed another.
const Clock& clock();
// Installs `replacement` (nullptr: back to the system clock). The caller
// keeps it alive while it is installed.
void set_clock(const Clock* replacement);

// now() of the clock in use, as local date and time.
QDateTime local_now();

// A clock that moves only when told.
class ManualClock : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point start) : now_(start) {}
    std::chrono::system_clock::time_point now() const override { return now_; }
    void set(std::chrono::system_clock::time_point time) { now_ = time; }
    void advance(std::chrono::system_clock::duration step) { now_ += step; }

private:
    std::chrono::system_clock::time_point now_;
};

}  // namespace zemrak::gui
