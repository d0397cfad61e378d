#include "core/checks/clock_sync.hpp"

#include "core/checks/check_texts.hpp"
#include "core/checks/gbk_text.hpp"
#include "support/utf8.hpp"

#include <chrono>
#include <thread>

namespace zemrak {

namespace text = check_text;

namespace {

std::string trimmed(const std::string& utf8) { return strip_unicode_space_utf8(utf8).value_or(utf8); }

std::string failure_line(const std::string& error) { return text::fill(text::kClockSyncFailed, "err", error); }

// Runs the Windows list; false at the first command that fails.
bool run_windows_commands(const std::string& ntp_server, CommandRunner& runner, const ClockSyncLog& log) {
    for (const auto& command : windows_time_commands(ntp_server)) {
        CommandResult result = runner.run(command.program, command.arguments, true);
        std::string out = decode_gbk(result.standard_output);
        std::string err = decode_gbk(result.standard_error);
        if (!out.empty()) log({"INFO", trimmed(out)});
        if (!err.empty()) log({"ERROR", trimmed(err)});
        if (result.exit_code != 0) {
            log({"ERROR", failure_line(trimmed(err))});
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<TimeCommand> windows_time_commands(const std::string& ntp_server) {
    return {
        {text::kCmdNet, {text::kCmdStop, text::kW32Time}},
        {text::kCmdW32tm, {text::kUnregister}},
        {text::kCmdW32tm, {text::kRegister}},
        {text::kCmdNet, {text::kCmdStart, text::kW32Time}},
        {text::kCmdW32tm,
         {text::kConfig, text::fill(text::kManualPeerList, "ntp_server", ntp_server), text::kSyncFromFlags,
          text::kReliable}},
        {text::kCmdW32tm, {text::kResync}},
    };
}

TimeCommand unix_time_command(const std::string& ntp_server) {
    return {text::kCmdSudo, {text::kCmdNtpdate, ntp_server}};
}

bool is_plain_ntp_host(std::string_view host) {
    if (host.empty() || host.front() == '-' || host.front() == '/') return false;
    for (char c : host) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == ':';
        if (!allowed) return false;
    }
    return true;
}

void _sync_time_in_thread(const std::optional<std::string>& ntp_server, const ClockSyncLog& log,
                          const ClockSyncPlatform& platform) {
    try {
        // Nothing runs without a server to name: Windows would otherwise
        // reset its time service and set an empty peer list.
        // The operator sees why the clock was left as it is.
        if (!ntp_server || ntp_server->empty()) {
            log({"SUMMARY", text::kNtpNotConfigured});
            return;
        }
        if (!is_plain_ntp_host(*ntp_server)) {
            log({"SUMMARY", text::kNtpNotAHost});
            return;
        }
        SystemCommandRunner system_runner;
        CommandRunner& runner = platform.runner ? *platform.runner : system_runner;
        std::string system = platform.system_name ? platform.system_name() : operating_system_name();
        if (system == text::kSystemWindows) {
            if (!run_windows_commands(*ntp_server, runner, log)) return;
        } else if (system == text::kSystemLinux || system == text::kSystemDarwin) {
            unsigned user = platform.effective_user ? platform.effective_user() : effective_user_id();
            if (user != 0) {
                log({"WARNING", text::kClockSyncNotAdmin});
                return;
            }
            TimeCommand command = unix_time_command(*ntp_server);
            CommandResult result = runner.run(command.program, command.arguments, false);
            if (result.exit_code != 0) {
                log({"ERROR", failure_line("")});
                return;
            }
        } else {
            log({"WARNING", text::kClockSyncUnsupported});
            return;
        }
        log({"SUMMARY", text::kClockSyncDone});
        if (platform.pause_after_success) {
            platform.pause_after_success();
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    } catch (const CommandTimedOut& e) {
        // A time command that hangs is ended at its limit: a failed synchronisation.
        log({"ERROR", failure_line(e.what())});
    } catch (const std::exception& e) {
        log({"ERROR", text::fill(text::kClockSyncUnexpected, "err", e.what())});
    }
}

}  // namespace zemrak
