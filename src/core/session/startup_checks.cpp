// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/session/startup_checks.hpp"

#include "config/bot_config.hpp"
#include "core/checks/check_texts.hpp"
#include "core/session/local_config_reader.hpp"
#include "core/session/session_capture.hpp"
#include "support/process_log.hpp"

namespace zemrak {

namespace text = check_text;

StartupOutcome load_and_validate_config_sequence(const std::filesystem::path& config_path,
                                                 const DeploymentSettings& settings, const StartupSummarySink& summary,
                                                 const ProxyUiCallback& update_proxy_ui,
                                                 std::chrono::milliseconds proxy_check_limit) {
    LocalConfigRead read = read_local_config(config_path);
    if (read.status == LocalConfigRead::Status::Missing) {
        summary(text::kNoConfigFile);
        return StartupOutcome::NoConfig;
    }
    if (read.status == LocalConfigRead::Status::Unreadable) {
        summary(text::fill(text::kConfigLoadFailed, "err", read.error));
        return StartupOutcome::LoadFailed;
    }
    if (read.skipped_headers > 0) {
        process_log::warning("config.json 中有 " + std::to_string(read.skipped_headers) +
                             " 个请求头含有回车、换行或空字符（或值不是文本），已跳过。");
    }
    const LocalConfig& config = read.config;

    // The worker sets the proxy itself before anything is checked or probed,
    // so nothing can go out around the saved proxy; the window only shows it.
    bot_config().update([&](BotSettings& s) {
        s.PROXY_TYPE = config.proxy_type;
        s.PROXY_STRING = config.proxy_string;
    });
    if (update_proxy_ui) update_proxy_ui(config.proxy_type, config.proxy_string);

    bool proxy_checked = config.proxy_type != "none" && !config.proxy_string.empty();
    if (proxy_checked) {
        summary(text::fill(text::kLoadingProxy, "type", check_text_for_stored_proxy_type(config.proxy_type)));
        ProxyCheckResult check =
            check_stored_proxy(config.proxy_type, config.proxy_string, settings, proxy_check_limit);
        summary(check.message);
        if (!check.passed) {
            summary(text::kProxyRejectedStop);
            return StartupOutcome::ProxyFailed;
        }
        summary(text::kProxyPassedLoading);
    } else {
        summary(text::kNoProxyLoading);
    }

    bot_config().set(&BotSettings::REQUEST_HEADERS, config.request_headers);
    return _validate_headers_task(settings, summary) ? StartupOutcome::SessionValid : StartupOutcome::NoSession;
}

}  // namespace zemrak
