// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/checks/clock_sync.hpp"

namespace zemrak::gui {

// What the start's clock synchronisation asks of the machine: the system's
// own commands, name and user unless a test installed a replacement. Tests
// must: the test machines run as the superuser, and a real "ntpdate" would
// set their clock.
const ClockSyncPlatform& clock_sync_platform();
// Installs `replacement` (nullptr: back to the system's own). The caller
// keeps it alive while it is installed; windows copy it when they start.
void set_clock_sync_platform(const ClockSyncPlatform* replacement);

}  // namespace zemrak::gui
