// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace zemrak {

// A crash's core dump would hold the session's cookies and the
// authenticator key: the runner and the window write none (Linux: no core
// file, and the process is not dumpable, which also keeps other programs of
// the same user from reading its memory).
void keep_secrets_out_of_core_dumps();

}  // namespace zemrak
