// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zemrak {

// Reads a file the program keeps (settings, config.json, the token cache)
// so that nothing planted at its path can hang or redirect the read: opened
// without blocking (a FIFO would hang a plain open), refused unless it is a
// regular file (a FIFO, a device or a folder is named), never through a
// symbolic link, and at most `most_bytes` long.
struct FileRead {
    enum class Status { Read, Missing, Refused };
    Status status = Status::Missing;
    std::string text;    // Read: the whole file
    std::string reason;  // Refused: why, in the operator's words
};
FileRead read_regular_file(const std::filesystem::path& path, std::uintmax_t most_bytes);

}  // namespace zemrak
