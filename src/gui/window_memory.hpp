// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QSettings;

namespace zemrak::gui {

// The window's memory, zemrak_window.ini in the app folder: the form's last
// values, its ticks, the window's size. Anything planted in its place (a
// link, a FIFO, a folder) is removed before the memory is read or written,
// so nothing is read from or written through it.
QString window_memory_path();
// Writes what `memory` holds (QSettings writes a new file and renames it),
// owner-only.
void save_window_memory(QSettings& memory);

}  // namespace zemrak::gui
