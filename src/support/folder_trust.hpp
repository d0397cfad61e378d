// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zemrak {

// Why another local user could change `file`: it, or the folder that holds
// it, belongs to someone else (not this user, not the administrator) or may
// be written by group or others. Absent when only this user (or the
// administrator) can. What such a file says (hosts, a CA file) must not be
// trusted: whoever wrote it could collect the session. On Windows the
// owner and the access list tell (the system and the administrators count
// as the administrator).
std::optional<std::string> changeable_by_others(const std::filesystem::path& file);

// The same for a folder the program writes into: what it writes there (a
// journal, a lock, config.json) could be replaced or read back by whoever
// else may write it. Absent for a folder that does not exist.
std::optional<std::string> folder_changeable_by_others(const std::filesystem::path& folder);

}  // namespace zemrak
