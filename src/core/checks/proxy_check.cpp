// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/checks/proxy_check.hpp"

#include "config/bot_config.hpp"
#include "core/checks/check_texts.hpp"
#include "core/exchange/proxy_parser.hpp"
#include "support/http_transport.hpp"
#include "support/json_io.hpp"
#include "support/process_log.hpp"

#include <algorithm>

namespace zemrak {

namespace text = check_text;

namespace {

// Tests a proxy setting by sending one HTTPS request through it to an address-echo host, and
// reports the outcome as a result with a message. check() judges the colon count, the proxy kind,
// the proxy URL, the HTTP status and the JSON answer in that order and stops at the first failure.
// Both public checks lead into it, and the button's path stores the proxy in the shared settings
// beforehand. The remaining functions translate between combo texts and stored types or describe a
// proxy to the operator.
std::size_t colon_parts(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), ':')) + 1;
}

// The bare reason is kept beside the filled-in message, so callers can use it without taking the
// sentence apart.
ProxyCheckResult failed(const std::string& error) {
    return {false, text::fill(text::kProxyFailed, "err", error), error};
}

}  // namespace

std::optional<std::string> stored_proxy_type(std::string_view type_text) {
    if (type_text == text::kProxyTypeNoneText) return "none";
    if (type_text == text::kProxyTypeHttpText) return "http";
    if (type_text == text::kProxyTypeSocks5Text) return "socks5";
    return std::nullopt;
}

// Not a full inverse of stored_proxy_type(): an unknown stored value becomes the "none" text here,
// so converting back does not restore it.
std::string combo_text_for_stored_proxy_type(std::string_view stored_type) {
    if (stored_type == "http") return text::kProxyTypeHttpText;
    if (stored_type == "socks5") return text::kProxyTypeSocks5Text;
    return text::kProxyTypeNoneText;
}

// An unknown value is passed through instead of shown as "none", so that a check made with it is
// refused under its own name.
std::string check_text_for_stored_proxy_type(std::string_view stored_type) {
    if (stored_type == "none" || stored_type == "http" || stored_type == "socks5") {
        return combo_text_for_stored_proxy_type(stored_type);
    }
    return std::string(stored_type);
}

bool proxy_check_needed(std::string_view type_text, std::string_view proxy_string) {
    return type_text != text::kProxyTypeNoneText && !proxy_string.empty();
}

std::optional<std::string> proxy_format_warning(const std::string& stored_type, const std::string& proxy_string) {
    if (stored_type == "none" || proxy_string.empty()) return std::nullopt;
    // Uses the same parser as the check, so the warning and the check agree on which strings are
    // usable.
    if (http_proxies_for(stored_type, proxy_string)) return std::nullopt;
    return std::string(text::kProxyFormatWarning);
}

std::string proxy_display(const std::string& stored_type, const std::string& proxy_string) {
    if (stored_type == "none" || !http_proxies_for(stored_type, proxy_string)) return "不使用（直连）";
    // The cut falls at the second colon: "host:8080:user:word" shows "host:8080". With two parts
    // there is no second colon, and substr with npos keeps the whole string.
    const std::size_t first = proxy_string.find(':');
    const std::size_t second = proxy_string.find(':', first + 1);
    return (stored_type == "http" ? std::string("HTTP ") : std::string("SOCKS5 ")) + proxy_string.substr(0, second);
}

namespace {

// `stored_type` is absent for a type text that names no proxy kind;
// `type_name` is how the failure names it.
ProxyCheckResult check(const std::optional<std::string>& stored_type, const std::string& type_name,
                       const std::string& proxy_string, const DeploymentSettings& settings,
                       std::chrono::milliseconds limit) {
    // The shape of the string is judged first, whatever the type.
    std::size_t parts = colon_parts(proxy_string);
    if (parts != 2 && parts != 4) return failed(text::kProxyFormatError);
    // Only the two proxy kinds have a scheme; anything else is refused
    // without a request, so a check never goes direct.
    if (stored_type != "http" && stored_type != "socks5") return failed("不支持的代理类型: " + type_name);
    auto proxies = http_proxies_for(*stored_type, proxy_string);
    if (!proxies) return failed(text::kProxyFormatError);
    try {
        HttpRequest request;
        request.url =
            "https://" + DeploymentSettings::require(settings.ip_echo_host, "ip_echo_host") + "/?" + text::kEchoQuery;
        request.timeout = limit;
        request.proxy_url = proxies->at("https");
        request.ca_file = settings.ca_file;
        HttpResponse response = http_perform(request);
        if (response.status >= 400) return failed("HTTP " + std::to_string(response.status));
        auto body = parse_json(response.body);
        if (!body || !body->is_object()) {
            const char* what = json_nested_too_deep(response.body) ? "应答嵌套过深" : "应答不是 JSON 对象";
            return failed(what + std::string(" (HTTP ") + std::to_string(response.status) + ")");
        }
        auto ip = body->find("ip");
        if (ip == body->end()) return failed("应答中缺少 \"ip\" 成员");
        if (!ip->is_string()) return failed("应答中的 \"ip\" 成员不是文本: " + dump_for_log(*ip));
        return {true, text::fill(text::kProxyPassed, "ip", ip->get<std::string>()), ""};
    } catch (const HttpTransportError& e) {
        process_log::warning(std::string("代理检测失败: ") + e.what());
        return failed(e.phrase());
    } catch (const std::exception& e) {
        return failed(e.what());
    }
}

}  // namespace

ProxyCheckResult check_stored_proxy(const std::string& stored_type, const std::string& proxy_string,
                                    const DeploymentSettings& settings, std::chrono::milliseconds limit) {
    // The stored value serves as both kind and name; check() itself refuses whatever is neither
    // "http" nor "socks5".
    return check(stored_type, stored_type, proxy_string, settings, limit);
}

ProxyCheckResult _test_proxy_logic(const std::string& proxy_string, const std::string& type_text,
                                   const DeploymentSettings& settings, std::chrono::milliseconds limit) {
    // An unknown type text converts to an absent kind, and the original text is passed along so
    // the failure can name it.
    return check(stored_proxy_type(type_text), type_text, proxy_string, settings, limit);
}

ProxyCheckResult run_proxy_check_for_button(const std::string& proxy_string, const std::string& type_text,
                                            const DeploymentSettings& settings, const ProxyCheckSink& summary,
                                            std::chrono::milliseconds limit) {
    // The proxy under test becomes the active one whatever the outcome.
    std::string stored = stored_proxy_type(type_text).value_or(type_text);
    // Stored before the request is made, so a failed check leaves the new proxy in the settings.
    bot_config().update([&](BotSettings& s) {
        s.PROXY_TYPE = stored;
        s.PROXY_STRING = proxy_string;
    });
    ProxyCheckResult result = _test_proxy_logic(proxy_string, type_text, settings, limit);
    // Called on this same thread before returning, for passed and failed checks alike.
    summary(result.message);
    return result;
}

}  // namespace zemrak
