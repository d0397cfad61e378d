// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zemrak {

// An environment variable's value as UTF-8; absent when unset or empty. On
// Windows it is read as wide text: the narrow copy goes through the ANSI
// code page, which loses every character outside it (a Chinese folder name
// on a Western system, or any other script).
std::optional<std::string> environment_text(const char* name);

// The same value as a path, taken whole (on Windows from the wide text).
std::optional<std::filesystem::path> environment_path(const char* name);

}  // namespace zemrak
