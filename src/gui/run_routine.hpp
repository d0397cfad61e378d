// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/engine/run_to_end.hpp"
#include "core/session/run_session.hpp"

namespace zemrak::gui {

// What the engine thread runs: the core's run_to_end unless a test put
// another routine in place. nullptr: back to run_to_end.
void set_run_routine(RunRoutine routine);

}  // namespace zemrak::gui
