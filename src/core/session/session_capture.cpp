// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/session/session_capture.hpp"

#include "config/bot_config.hpp"
#include "core/checks/proxy_check.hpp"
#include "core/exchange/api_client.hpp"
#include "core/exchange/proxy_parser.hpp"
#include "core/session/local_config_reader.hpp"
#include "support/atomic_file.hpp"
#include "support/http_transport.hpp"
#include "support/json_io.hpp"
#include "support/process_log.hpp"
#include "support/utf8.hpp"

#include <mutex>

namespace zemrak {

namespace {

// Turns pasted browser headers into a proven session and keeps it in the shared settings record
// and in config.json. A capture stores the proxy, parses the paste, probes the exchange and stores
// headers and listen key together only when a key came back; a paste that fails to parse or prove
// itself empties both. A later check probes the headers already in the record and applies the
// result only if they are still the same. The probe takes its proxy from the settings, so the
// proxy has to be in the record before anything is probed.
bool is_line_break(char32_t c) {
    return c == '\n' || c == '\r' || c == 0x0b || c == 0x0c || c == 0x1c || c == 0x1d || c == 0x1e || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

// Malformed bytes become U+FFFD, so any paste can be read.
std::u32string decode_lenient(std::string_view text) {
    std::u32string result;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t before = pos;
        if (auto code_point = next_code_point(text, pos)) {
            result.push_back(*code_point);
        } else {
            result.push_back(0xfffd);
            // Whatever the failed decode did to pos, exactly one byte is consumed. The loop
            // therefore always advances, and decoding picks up again at the next byte.
            pos = before + 1;
        }
    }
    return result;
}

// Drops the breaks themselves and keeps empty lines between them: "a\n\nb" gives three lines,
// while "a\n" gives one, because a break at the very end starts no further line.
std::vector<std::u32string> split_lines(std::u32string_view text) {
    std::vector<std::u32string> lines;
    std::u32string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (!is_line_break(c)) {
            current.push_back(c);
            continue;
        }
        // A CR followed by LF is one break; counted as two it would add an empty line after each
        // line of a Windows paste.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        lines.push_back(std::move(current));
        // A moved-from string holds an unspecified value, so it is cleared before the next line is
        // collected in it.
        current.clear();
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

// The function-local static is built on first use, even with several threads calling, and gives
// every config.json write in this process the same mutex.
std::mutex& config_write_mutex() {
    static std::mutex mutex;
    return mutex;
}

const char* kExpired = "🚨 请求头授权已过期，请在网站扫码登录后抓取。";
const char* kCaptureFailed = "🚨 解析请求头失败:请检查网络情况及更换节点尝试";
const char* kValidationFailed = "🚨 请求头验证失败，请检查网络情况及更换节点尝试。";

// What a paste lacks to be a logged-in browser session's request headers:
// any "name: value" line at all, or the cookie that carries the session.
// Absent when it has both; only the exchange can tell whether they are valid.
std::optional<std::string> missing_session_part(const HeaderMap& headers) {
    // The empty map is tested first: it has no cookie either, and would otherwise be reported as
    // headers that merely lack one.
    if (headers.empty()) return "“名称: 值”形式的请求头";
    if (!headers.find("cookie")) return "cookie（登录会话）";
    return std::nullopt;
}

// Empties headers and key in one update, so the record never shows a key whose headers are gone.
// The proxy fields stay, and config.json is not rewritten.
void drop_session() {
    bot_config().update([](BotSettings& s) {
        s.REQUEST_HEADERS = HeaderMap{};
        s.LISTEN_KEY.clear();
    });
}

}  // namespace

// Works by position: once blank lines are dropped, the cursor i consumes one line for "name:
// value" and two for a name whose value stands on the following line. Dropping the blanks first
// lets such a pair match even with an empty line in between.
HeaderMap _internal_parse_headers(std::string_view text) {
    std::u32string body = strip_unicode_space(decode_lenient(text));
    if (!body.empty() && body.front() == U'(' && body.find(U')') != std::u32string::npos) {
        auto first_line_feed = body.find(U'\n');
        auto last_close = body.rfind(U')');
        // Everything on the opening line goes with the parenthesis: "(x\na: 1\n)" becomes "a: 1".
        // Without a line feed before the last ")", the text is left as it is.
        if (first_line_feed != std::u32string::npos && first_line_feed < last_close) {
            body = strip_unicode_space(std::u32string_view(body).substr(first_line_feed, last_close - first_line_feed));
        }
    }
    std::vector<std::u32string> lines;
    for (auto& line : split_lines(body)) {
        auto trimmed = strip_unicode_space(line);
        if (!trimmed.empty()) lines.push_back(std::move(trimmed));
    }
    // Blank lines were dropped above, so front() has a character to look at.
    auto is_pseudo = [&](std::size_t index) { return lines[index].front() == U':'; };
    HeaderMap headers;
    std::size_t i = 0;
    while (i < lines.size()) {
        const std::u32string& line = lines[i];
        if (is_pseudo(i)) {
            ++i;
            continue;
        }
        // A pseudo-header line is never taken as a value: "x:" followed by ":path: /" leaves x
        // empty and lets the next round skip the path line.
        bool next_is_value = i + 1 < lines.size() && !is_pseudo(i + 1);
        // Only the first colon separates, so "host: h:8443" gives the value "h:8443" whole.
        auto colon = line.find(U':');
        if (colon != std::u32string::npos) {
            std::u32string name = strip_unicode_space(std::u32string_view(line).substr(0, colon));
            std::u32string value = strip_unicode_space(std::u32string_view(line).substr(colon + 1));
            if (value.empty() && next_is_value) {
                value = lines[i + 1];
                i += 2;
            } else {
                i += 1;
            }
            if (!name.empty()) headers.set(encode_utf8(name), encode_utf8(value));
        } else if (next_is_value) {
            headers.set(encode_utf8(line), encode_utf8(lines[i + 1]));
            i += 2;
        } else {
            // A bare name with no line to pair with, such as the last line of a cut-off paste, is
            // dropped.
            i += 1;
        }
    }
    return headers;
}

ProbeResult probe_session(const HeaderMap& headers, const DeploymentSettings& settings) {
    HttpRequest request;
    request.method = "POST";
    request.headers = headers;
    request.body = "{}";
    request.timeout = std::chrono::seconds(10);
    request.ca_file = settings.ca_file;
    ProbeResult result;
    try {
        request.url = settings.web_base_url() + BinanceAPIClient::kListenKeyPath;
        if (auto proxies = get_http_proxies()) request.proxy_url = proxies->at("https");
        HttpResponse response = http_perform(request);
        if (response.status == 401) {
            result.outcome = ProbeResult::Outcome::Expired;
            return result;
        }
        if (response.status >= 500 || response.status == 429 || response.status == 418) {
            result.outcome = ProbeResult::Outcome::Unreachable;
            result.detail = "HTTP " + std::to_string(response.status);
            return result;
        }
        if (response.status >= 400) {
            result.outcome = ProbeResult::Outcome::Refused;
            result.detail = "HTTP " + std::to_string(response.status);
            return result;
        }
        auto body = parse_json(response.body);
        if (!body || !body->is_object()) {
            result.detail =
                (json_nested_too_deep(response.body) ? "应答嵌套过深 (HTTP " : "answer is not a JSON object (HTTP ") +
                std::to_string(response.status) + ")";
            return result;
        }
        auto data = body->find("data");
        if (data != body->end() && data->is_string() && !data->get<std::string>().empty()) {
            result.outcome = ProbeResult::Outcome::Key;
            result.listen_key = data->get<std::string>();
        } else {
            result.outcome = ProbeResult::Outcome::NoKey;
            result.detail = "获取 KEY 失败。";
        }
    } catch (const MissingSettingError& e) {
        // The setup, not the network or the session: said as it is.
        result.outcome = ProbeResult::Outcome::NotConfigured;
        result.detail = e.what();
    } catch (const HttpTransportError& e) {
        process_log::warning(std::string("验证请求头时网络请求失败: ") + e.what());
        result.outcome = ProbeResult::Outcome::Unreachable;
        result.detail = e.phrase();
    } catch (const std::exception& e) {
        result.outcome = ProbeResult::Outcome::Failed;
        result.detail = e.what();
    }
    return result;
}

std::filesystem::path _get_config_path() { return app_base_path() / "config.json"; }

CaptureResult capture_session(std::string_view pasted, const std::string& proxy_type, const std::string& proxy_string,
                              const DeploymentSettings& settings, const SummarySink& summary) {
    // A chosen proxy of the wrong shape would send the probe direct: refused
    // before anything is sent or changed.
    if (proxy_format_warning(proxy_type, proxy_string)) {
        summary("🚨 代理格式不正确，应为 IP:端口 或 IP:端口:用户名:密码。未解析请求头。");
        return CaptureResult::Failed;
    }
    bot_config().update([&](BotSettings& s) {
        s.PROXY_TYPE = proxy_type;
        s.PROXY_STRING = proxy_string;
    });
    summary("▶️ 正在后台解析请求头...");
    if (pasted.size() > kMaxPasteBytes) {
        drop_session();
        summary("🚨 请求头内容过大（超过1MB），请只粘贴请求头。");
        return CaptureResult::Failed;
    }
    HeaderMap headers = _internal_parse_headers(pasted);
    if (auto missing = missing_session_part(headers)) {
        drop_session();
        summary("🚨 粘贴的内容不是请求头：没有找到 " + *missing + "。请在浏览器开发者工具中复制请求头后再试。");
        return CaptureResult::Failed;
    }
    ProbeResult probe = probe_session(headers, settings);
    if (probe.outcome != ProbeResult::Outcome::Key) {
        drop_session();
        if (probe.outcome == ProbeResult::Outcome::NotConfigured) {
            summary("🚨 " + probe.detail);
        } else {
            summary(probe.outcome == ProbeResult::Outcome::Expired ? kExpired : kCaptureFailed);
        }
        return CaptureResult::Failed;
    }
    bot_config().update([&](BotSettings& s) {
        s.REQUEST_HEADERS = headers;
        s.LISTEN_KEY = probe.listen_key;
    });
    summary("✅ KEY 获取完成");
    // The proxy values shown when the capture began are the ones saved.
    bot_config().update([&](BotSettings& s) {
        s.PROXY_TYPE = proxy_type;
        s.PROXY_STRING = proxy_string;
    });
    return save_local_config(summary) ? CaptureResult::Saved : CaptureResult::NotSaved;
}

bool _validate_headers_task(const DeploymentSettings& settings, const SummarySink& summary) {
    return check_saved_session(settings, summary) == SessionCheck::Valid;
}

SessionCheck check_saved_session(const DeploymentSettings& settings, const SummarySink& summary) {
    HeaderMap headers = bot_config().get(&BotSettings::REQUEST_HEADERS);
    if (headers.empty()) {
        summary("🚨 本地请求头为空，请重新解析。");
        return SessionCheck::Invalid;
    }
    ProbeResult probe = probe_session(headers, settings);
    bool key = probe.outcome == ProbeResult::Outcome::Key;
    // Neither says anything about the session, which is kept.
    bool unreachable =
        probe.outcome == ProbeResult::Outcome::Unreachable || probe.outcome == ProbeResult::Outcome::NotConfigured;
    // Compare and set under the record's one lock: the result belongs to the
    // headers probed, so a capture that finished meanwhile keeps its session.
    bool current = false;
    bot_config().update([&](BotSettings& s) {
        current = s.REQUEST_HEADERS == headers;
        if (!current || unreachable) return;
        if (key) {
            s.LISTEN_KEY = probe.listen_key;
        } else {
            s.REQUEST_HEADERS = HeaderMap{};
            s.LISTEN_KEY.clear();
        }
    });
    if (!current) {
        process_log::info("本地请求头的验证结果未采用：验证期间请求头已被替换。");
        return SessionCheck::Invalid;
    }
    switch (probe.outcome) {
        case ProbeResult::Outcome::Key: summary("✅ 请求头验证完成，KEY 有效。"); return SessionCheck::Valid;
        case ProbeResult::Outcome::Unreachable:
            process_log::error("验证本地请求头失败: " + probe.detail);
            summary("🚨 无法连接交易所，请检查网络或代理：" + probe.detail);
            return SessionCheck::Unreachable;
        case ProbeResult::Outcome::NotConfigured: summary("🚨 " + probe.detail); return SessionCheck::Unreachable;
        case ProbeResult::Outcome::Expired: summary(kExpired); break;
        case ProbeResult::Outcome::Refused: summary(kValidationFailed); break;
        case ProbeResult::Outcome::NoKey:
        case ProbeResult::Outcome::Failed:
            process_log::error("验证本地请求头失败: " + probe.detail);
            summary(kValidationFailed);
            break;
    }
    return SessionCheck::Invalid;
}

bool save_local_config(const SummarySink& summary, const std::filesystem::path& path) {
    BotSettings settings = bot_config().snapshot();
    Json headers = Json::object();
    for (const auto& [name, value] : settings.REQUEST_HEADERS.entries()) headers[name] = value;
    Json config = {{"request_headers", headers},
                   {"listen_key", settings.LISTEN_KEY},
                   {"proxy_type", settings.PROXY_TYPE},
                   {"proxy_string", settings.PROXY_STRING}};
    // Serialising happens inside the try, before the file is written. Text that cannot be turned
    // into JSON is thus reported as a failed save and leaves the existing file alone.
    try {
        std::lock_guard lock(config_write_mutex());
        write_file_atomically(path, dump_pretty(config), FileAccess::OwnerOnly);
    } catch (const std::exception& e) {
        summary(std::string("🚨 保存配置失败: ") + e.what());
        return false;
    }
    summary("✅ 当前配置已自动保存。");
    return true;
}

std::string load_local_config(const std::filesystem::path& path) {
    LocalConfigRead read = read_local_config(path);
    switch (read.status) {
        case LocalConfigRead::Status::Missing: return "找不到配置文件 " + path.string();
        case LocalConfigRead::Status::Unreadable: return read.error;
        case LocalConfigRead::Status::Loaded: break;
    }
    bot_config().update([&](BotSettings& s) {
        s.REQUEST_HEADERS = read.config.request_headers;
        s.PROXY_TYPE = read.config.proxy_type;
        s.PROXY_STRING = read.config.proxy_string;
    });
    return "";
}

}  // namespace zemrak
