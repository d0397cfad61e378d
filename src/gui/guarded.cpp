// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/guarded.hpp"

#include "gui/signal_emitter.hpp"
#include "support/process_log.hpp"

#include <string>

namespace zemrak::gui {

void report_handler_failure(SignalEmitter* log, const char* where, const char* what) noexcept {
    try {
        std::string message = std::string(where) + ": " + what;
        process_log::error(message);
        log->summary("⚠️ " + message);
    } catch (...) {
        // Nothing is left to report with.
    }
}

}  // namespace zemrak::gui
