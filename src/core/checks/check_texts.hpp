// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The operator-facing texts and command words of the proxy check, the
// start-up checks, the clock synchronisation and the authenticator test.
// Templates hold "{name}" where a value goes.

#include <string>
#include <string_view>

namespace zemrak::check_text {

// Holds fixed message templates and command words, with fill to put a value into a copy of a
// template. In the clock synchronisation, the command words go to the command runner as separate
// arguments, while the messages go to the log. Each template's placeholder has to match the name
// its caller passes to fill, so the two must change together.
inline constexpr const char* kProxyTypeNoneText = "不使用";
inline constexpr const char* kProxyTypeHttpText = "HTTP";
inline constexpr const char* kProxyTypeSocks5Text = "SOCKS5";
inline constexpr const char* kProxyPassed = "✅ 代理可用。出口 IP: {ip}";
inline constexpr const char* kProxyFailed = "🚨 代理连接失败: {err}";
inline constexpr const char* kProxyFormatError = "格式应为 IP:端口 或 IP:端口:用户名:密码";
inline constexpr const char* kProxyNotSet = "ℹ️ 未设置代理，无需检测。";
inline constexpr const char* kProxyChecking = "▶️ 正在检测 {type} 代理...";
inline constexpr const char* kProxyFormatWarning = "⚠️ 代理格式不正确，本次连接不使用代理。";
inline constexpr const char* kEchoQuery = "format=json";
inline constexpr const char* kNoConfigFile = "▶️ 未找到本地配置文件。";
inline constexpr const char* kConfigLoadFailed = "🚨 加载本地配置失败: {err}";
inline constexpr const char* kLoadingProxy = "▶️ 正在加载并检测 {type} 代理...";
inline constexpr const char* kProxyRejectedStop = "🚨 代理验证失败，已停止加载请求头。";
inline constexpr const char* kProxyPassedLoading = "▶️ 代理验证成功，开始加载请求头...";
inline constexpr const char* kNoProxyLoading = "▶️ 未配置代理，直接加载请求头...";
// Takes the trimmed error output of a failed Windows command or the message of a timed-out one; a
// failed ntpdate run fills in an empty text.
inline constexpr const char* kClockSyncFailed = "🚨 时间同步失败，请手动同步。错误: {err}";
inline constexpr const char* kClockSyncNotAdmin = "⚠️ 非管理员权限无法同步时间。";
inline constexpr const char* kClockSyncNotAdminWindows =
    "⚠️ 未以管理员身份运行，跳过系统时间同步；验证码按测得的时钟偏差校正。";
inline constexpr const char* kClockSyncUnsupported = "⚠️ 操作系统不支持自动时间同步。";
inline constexpr const char* kClockSyncDone = "✅ 时间同步完成。";
// Logged for exceptions other than CommandTimedOut, which is caught first and reported through
// kClockSyncFailed.
inline constexpr const char* kClockSyncUnexpected = "🚨 时间同步时发生未知异常: {err}";
inline constexpr const char* kNtpNotConfigured = "⚠️ 未设置时间服务器，跳过时间同步。";
inline constexpr const char* kNtpNotAHost = "⚠️ 时间服务器设置不是主机名，跳过时间同步。";
// The switch and its value form one argument: "ntp.example" gives "/manualpeerlist:ntp.example".
inline constexpr const char* kManualPeerList = "/manualpeerlist:{ntp_server}";
inline constexpr const char* kSyncFromFlags = "/syncfromflags:manual";
inline constexpr const char* kReliable = "/reliable:yes";
inline constexpr const char* kCmdNet = "net";
inline constexpr const char* kCmdStop = "stop";
inline constexpr const char* kCmdStart = "start";
inline constexpr const char* kW32Time = "w32time";
inline constexpr const char* kCmdW32tm = "w32tm";
inline constexpr const char* kUnregister = "/unregister";
inline constexpr const char* kRegister = "/register";
inline constexpr const char* kConfig = "/config";
inline constexpr const char* kResync = "/resync";
// By full path: a `sudo` found through $PATH could be anyone's program.
inline constexpr const char* kCmdSudo = "/usr/bin/sudo";
// Passed as sudo's first argument, where the synchronisation also looks it up to check that the
// program exists before running anything.
inline constexpr const char* kCmdNtpdate = "/usr/sbin/ntpdate";
inline constexpr const char* kClockSyncProgramMissing = "⚠️ 未找到 {program}，跳过系统时间同步。";
inline constexpr const char* kNtpMeasureOnly =
    "ℹ️ 时间服务器 {ntp_server} 是本机、内网或带端口的地址：只用于测量时钟偏差，不用于设置系统时间。";
// Compared exactly with the reported system name; a name that matches none of these three ends in
// kClockSyncUnsupported.
inline constexpr const char* kSystemWindows = "Windows";
inline constexpr const char* kSystemLinux = "Linux";
inline constexpr const char* kSystemDarwin = "Darwin";

// `text` with its placeholder "{name}" replaced by `value`.
inline std::string fill(std::string_view text, std::string_view name, std::string_view value) {
    std::string result(text);
    std::string placeholder = "{" + std::string(name) + "}";
    // Only the first match is replaced, and the inserted value is not searched again, so braces
    // inside an error text stay as they are. Without a match the text comes back unchanged, with
    // no error raised.
    if (auto at = result.find(placeholder); at != std::string::npos) result.replace(at, placeholder.size(), value);
    return result;
}

}  // namespace zemrak::check_text
