// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>

namespace zemrak::gui {

class SignalEmitter;

// Writes a handler's failure to the process log and, as a SUMMARY line, to
// the window's log through `log`. Never throws.
void report_handler_failure(SignalEmitter* log, const char* where, const char* what) noexcept;

// Runs a handler body; what it throws becomes a log line, never leaves: an
// exception must not unwind through Qt's event loop.
template <typename Fn>
void guarded(SignalEmitter* log, const char* where, Fn&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        report_handler_failure(log, where, e.what());
    } catch (...) {
        report_handler_failure(log, where, "unknown exception");
    }
}

}  // namespace zemrak::gui
