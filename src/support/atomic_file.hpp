// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string_view>

namespace zemrak {

enum class FileAccess { Default, OwnerOnly };

// Replaces `path` whole: writes a temporary file in the same folder, flushes
// it to disk and renames it over the old file. On any failure the old file
// is left as it was, the temporary file is removed and std::system_error or
// std::filesystem::filesystem_error is thrown. Nothing is written into a
// folder another user may write (std::runtime_error names why).
// The temporary file is named ".<name>.tmp.<process id>.<unique part>". Each
// write first removes the temporary files for `path` whose process no longer
// runs (a writer killed half-way), so no copy of the content stays behind;
// those of running processes are left alone.
void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           FileAccess access = FileAccess::Default);

}  // namespace zemrak
