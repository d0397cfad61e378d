// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/checks/command_runner.hpp"
#include "core/engine/engine_listener.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemrak {

// One command: the program and its arguments, each passed as one.
struct TimeCommand {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(const TimeCommand&) const = default;
};

// The six Windows commands in order: stop, unregister, register and start
// the time service, set the NTP server as the only peer, resynchronise.
std::vector<TimeCommand> windows_time_commands(const std::string& ntp_server);
// Linux and macOS: "/usr/bin/sudo" "/usr/sbin/ntpdate" <server>.
TimeCommand unix_time_command(const std::string& ntp_server);

// A time server the system clock may be set from: not one that carries a
// port, nor a loopback, private-use or link-local address (a test
// exchange's, or anyone's on the local network). Those serve the offset
// measurement only.
bool time_server_may_set_clock(std::string_view ntp_server);

// A plain host name or address: only ASCII letters, digits, ".", "-" and
// ":" (IPv6), not empty, not starting with "-" (an option to the command).
bool is_plain_ntp_host(std::string_view text);

// What the synchronisation asks of the machine; every piece can be replaced.
struct ClockSyncPlatform {
    CommandRunner* runner = nullptr;                         // nullptr: the system's own
    std::function<std::string()> system_name;                // empty: operating_system_name
    std::function<unsigned()> effective_user;                // empty: effective_user_id
    std::function<void()> pause_after_success;               // empty: one second's sleep
    std::function<bool(const std::string&)> program_exists;  // empty: the file exists
};

// Receives each log entry (levels "INFO", "WARNING", "ERROR", "SUMMARY").
using ClockSyncLog = std::function<void(const LogEntry& entry)>;

// One attempt to set the clock from `ntp_server` with the system's time
// commands; the body of the start-up worker. Without a plain host name it
// runs nothing and warns. Never throws; reports only through `log`.
void _sync_time_in_thread(const std::optional<std::string>& ntp_server, const ClockSyncLog& log,
                          const ClockSyncPlatform& platform = {});

}  // namespace zemrak
