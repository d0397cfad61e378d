// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace zemrak::gui {

class BotGUI;

// The window's start once it is built: shown, the start-up checks started,
// the one-second statistics timer started.
void open_window(BotGUI& window);

// The program: the application object, the main window built and opened
// (open_window), the event loop run. When the loop returns the
// process ends with its code at once (see end_process). `after_show` lets a
// test add work of its own once the window is open.
[[noreturn]] void run_application(int argc, char** argv, const std::function<void(BotGUI&)>& after_show = {});

// Flushes standard output and error and ends the process with `code`
// without running destructors: worker and engine threads may still be
// running, and neither they nor the objects they use may be torn down
// under them.
[[noreturn]] void end_process(int code);

}  // namespace zemrak::gui
