// SPDX-License-Identifier: GPL-3.0-or-later
// The clock synchronisation worker the window starts at construction, and
// again when the operator ticks "同步系统时间".
#include "gui/clock_sync_worker.hpp"

#include "config/deployment_settings.hpp"
#include "core/checks/check_texts.hpp"
#include "core/checks/clock_offset.hpp"
#include "gui/guarded.hpp"
#include "gui/main_window.hpp"
#include "gui/signal_emitter.hpp"
#include "gui/window_texts.hpp"
#include "gui/window_workers.hpp"

namespace zemrak::gui {

namespace {

const ClockSyncPlatform system_platform{};
const ClockSyncPlatform* installed_platform = nullptr;

}  // namespace

const ClockSyncPlatform& clock_sync_platform() { return installed_platform ? *installed_platform : system_platform; }

void set_clock_sync_platform(const ClockSyncPlatform* replacement) { installed_platform = replacement; }

void BotGUI::start_clock_sync(bool set_clock) {
    guarded(log_emitter_, "start_clock_sync", [&] {
        const std::optional<std::string> ntp_server = deployment_settings().ntp_server;
        // Without a server there is nothing to wait for: said at once, under the first line.
        if (!ntp_server || ntp_server->empty()) {
            log_summary(check_text::kNtpNotConfigured);
            return;
        }
        // The system clock is set only when the operator asked for it.
        if (!set_clock) log_summary(text::kClockSyncNotAsked);
        if (set_clock) clock_sync_turn_->set_clock_asked = true;
        if (clock_sync_turn_->running.exchange(true)) return;  // the running worker takes the request
        const ClockSyncPlatform platform = clock_sync_platform();
        SignalEmitter* emitter = log_emitter_;
        // Every entry goes to the log view, which shows SUMMARY entries only
        // until debug mode is open.
        // Then the clock's offset, which the codes are corrected by (after
        // the synchronisation, which may have set the clock right).
        try {
            workers_->start("clock synchronisation", [emitter, ntp_server, platform, turn = clock_sync_turn_] {
                // The first line announced the synchronisation: its outcome is
                // shown whatever it is, a failure too (the view shows SUMMARY
                // entries only).
                auto show = [emitter](const LogEntry& entry) {
                    const bool outcome = entry.level == "WARNING" || entry.level == "ERROR";
                    emitter->log_entries({outcome ? LogEntry{text::kSummaryLevel, entry.text} : entry});
                };
                for (;;) {
                    try {
                        if (turn->set_clock_asked.exchange(false)) _sync_time_in_thread(ntp_server, show, platform);
                        if (auto line = measure_and_apply_clock_offset(ntp_server)) emitter->summary(*line);
                    } catch (...) {
                        turn->running = false;  // a later tick may start again
                        throw;
                    }
                    turn->running = false;
                    // A tick that came while this worker ran is taken here.
                    if (!turn->set_clock_asked || turn->running.exchange(true)) break;
                }
            });
        } catch (...) {
            clock_sync_turn_->running = false;
            throw;
        }
    });
}

}  // namespace zemrak::gui
