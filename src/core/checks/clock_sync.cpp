// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/checks/clock_sync.hpp"

#include "core/checks/check_texts.hpp"
#include "core/checks/gbk_text.hpp"
#include "support/utf8.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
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

namespace {

// The four numbers of a dotted IPv4 address, if `text` is one.
std::optional<std::array<int, 4>> ipv4_octets(std::string_view text) {
    std::array<int, 4> octets{};
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= text.size() || text[at] < '0' || text[at] > '9') return std::nullopt;
        int value = 0;
        std::size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
            value = value * 10 + (text[at++] - '0');
            ++digits;
        }
        // "010" is octal to the resolver: not the plain form read here.
        if (value > 255 || (digits > 1 && text[at - digits] == '0')) return std::nullopt;
        octets[static_cast<std::size_t>(i)] = value;
        if (i < 3 && (at >= text.size() || text[at++] != '.')) return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    return octets;
}

bool local_ipv4(const std::array<int, 4>& o) {
    return o[0] == 127 || o[0] == 10 || o[0] == 0 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) ||
           (o[0] == 192 && o[1] == 168) || (o[0] == 169 && o[1] == 254);
}

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

}  // namespace

bool time_server_may_set_clock(std::string_view ntp_server) {
    std::string host = lowered(ntp_server);
    if (host.ends_with('.')) host.pop_back();  // "127.0.0.1." and "localhost." name the same hosts
    const auto colons = std::count(host.begin(), host.end(), ':');
    if (colons == 1) return false;  // host:port
    if (colons >= 2) {
        // Read as the system reads it (any spelling of an address), then:
        // loopback, unspecified, unique-local (fc00::/7), link-local, site-
        // local, or an IPv4 address mapped or compatible.
        boost::system::error_code error;
        const boost::asio::ip::address_v6 address = boost::asio::ip::make_address_v6(host, error);
        if (error) return false;  // not an address we can judge: measure only
        if (address.is_loopback() || address.is_unspecified() || address.is_link_local() || address.is_site_local()) {
            return false;
        }
        const auto bytes = address.to_bytes();
        if ((bytes[0] & 0xfe) == 0xfc) return false;
        const bool mapped = address.is_v4_mapped();
        const bool compatible = std::all_of(bytes.begin(), bytes.begin() + 12, [](unsigned char b) { return b == 0; });
        if (mapped || compatible) return !local_ipv4({bytes[12], bytes[13], bytes[14], bytes[15]});
        return true;
    }
    if (host == "localhost" || host.ends_with(".localhost")) return false;
    if (auto octets = ipv4_octets(host)) return !local_ipv4(*octets);
    // The resolver also takes short and other-base forms of an address
    // ("127.1", "2130706433", "0x7f.1"): any other name made of digits,
    // dots and hex letters after "0x" may be one, so it only measures.
    const bool numeric_shape = !host.empty() && std::isdigit(static_cast<unsigned char>(host.front())) &&
                               host.find_first_not_of("0123456789abcdefx.") == std::string::npos;
    return !numeric_shape;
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
        if (!time_server_may_set_clock(*ntp_server)) {
            log({"SUMMARY", text::fill(text::kNtpMeasureOnly, "ntp_server", *ntp_server)});
            return;
        }
        SystemCommandRunner system_runner;
        CommandRunner& runner = platform.runner ? *platform.runner : system_runner;
        std::string system = platform.system_name ? platform.system_name() : operating_system_name();
        // Setting the clock needs the superuser or, on Windows, the administrators.
        const bool privileged = (platform.effective_user ? platform.effective_user() : effective_user_id()) == 0;
        if (system == text::kSystemWindows) {
            if (!privileged) {
                log({"WARNING", text::kClockSyncNotAdminWindows});
                return;
            }
            if (!run_windows_commands(*ntp_server, runner, log)) return;
        } else if (system == text::kSystemLinux || system == text::kSystemDarwin) {
            if (!privileged) {
                log({"WARNING", text::kClockSyncNotAdmin});
                return;
            }
            TimeCommand command = unix_time_command(*ntp_server);
            for (const std::string& program : {command.program, command.arguments.front()}) {
                const bool exists =
                    platform.program_exists ? platform.program_exists(program) : std::filesystem::exists(program);
                if (!exists) {
                    log({"WARNING", text::fill(text::kClockSyncProgramMissing, "program", program)});
                    return;
                }
            }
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
