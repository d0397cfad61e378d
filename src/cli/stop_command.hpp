// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

namespace zemrak {

// `zemrak-cli stop --base-asset ASSET [--wait SECONDS]`: asks the copy that
// runs ASSET from `folder` to stop as Ctrl+C would (through its final
// sweep) and waits for its end. 0 once it ended; 1 when none runs, the
// request cannot be left or the wait ran out; 2 for bad arguments.
int stop_command(const std::filesystem::path& folder, int argc, char** argv);

}  // namespace zemrak
