// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/window_memory.hpp"

#include "config/deployment_settings.hpp"
#include "gui/window_texts.hpp"

#include <QFile>
#include <QSettings>

#include <filesystem>

namespace zemrak::gui {

// Gives the settings file's absolute path, after trying to remove an entry there that is not a
// regular file, and saves the settings with owner-only access. symlink_status looks at a link
// itself, so even one pointing to a regular file is removed.
QString window_memory_path() {
    const std::filesystem::path path = std::filesystem::absolute(app_base_path()) / text::kFormMemoryFileName;
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        std::filesystem::remove(path, ec);  // a link itself, never what it points to
    }
    return QString::fromStdWString(path.wstring());
}

void save_window_memory(QSettings& memory) {
    memory.sync();
    // Comes after sync(), which may create or replace the file and with it the permissions.
    QFile::setPermissions(memory.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

}  // namespace zemrak::gui
