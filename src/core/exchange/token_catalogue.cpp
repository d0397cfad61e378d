// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exchange/token_catalogue.hpp"

#include "core/checks/check_texts.hpp"
#include "core/exchange/proxy_parser.hpp"
#include "support/atomic_file.hpp"
#include "support/file_reading.hpp"
#include "support/folder_trust.hpp"
#include "support/http_transport.hpp"
#include "support/process_log.hpp"

namespace zemrak {
namespace {

// Fetches the list of tradable tokens over HTTPS and falls back to a local cache file when the
// download throws. Downloaded and cached JSON pass through the same filter, so entries from either
// source meet the same rules. The download step signals failure by exception, and the loader turns
// that into a line for the operator plus whatever the cache yields. A cache that is missing,
// refused, changeable by others or not a list gives an empty result. The cache is rewritten only
// after a successful download.
inline constexpr const char* kTokenListPath = "/tokens.json";
// The cache holds the tokens taken from a list of at most 16 MiB.
constexpr std::uintmax_t kMostCacheBytes = 16 * 1024 * 1024;
// The {err} mark is filled by name: the fill calls pass the key "err", so mark and key must change
// together.
inline constexpr const char* kDownloadFailedLine = "⚠️ 下载代币列表失败: {err}，尝试加载本地缓存";
inline constexpr const char* kCacheSaveFailedLine = "⚠️ 保存代币缓存失败: {err}";

// Meant for values already known not to be arrays. An array would also land in the default branch
// and be called "not a list".
const char* json_kind(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::object: return "an object";
        case Json::value_t::string: return "a text";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "a number";
        default: return "not a list";
    }
}

// Writes `out` only on success. An empty text still counts as present, so callers that need
// content test for it themselves.
bool text_member(const Json& entry, const char* key, std::string& out) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// The download: the parsed array, or an exception whose text is the failure.
Json download_list(const TokenListSource& source) {
    HttpRequest request;
    request.url = "https://" + DeploymentSettings::require(source.host, "token_list_host") + kTokenListPath;
    request.timeout = source.timeout;
    request.ca_file = source.ca_file;
    if (auto proxies = get_http_proxies()) request.proxy_url = proxies->at("https");
    HttpResponse response = http_perform(request);
    std::string status = "HTTP " + std::to_string(response.status);
    if (response.status >= 400) throw std::runtime_error(status + " for url: " + request.url);
    auto list = parse_json(response.body);
    if (!list && json_nested_too_deep(response.body)) throw std::runtime_error("应答嵌套过深 (" + status + ")");
    if (!list) throw std::runtime_error("answer is not JSON (" + status + ")");
    // Only an array is a list: anything else would replace a good cache with
    // a value that holds no token.
    if (!list->is_array()) {
        throw std::runtime_error(std::string("answer is not a JSON array but ") + json_kind(*list) + " (" + status +
                                 ")");
    }
    return std::move(*list);
}

// Compares plain ASCII ranges, so the locale plays no part and the bytes of non-ASCII UTF-8 text
// are refused. "A_1" passes, "-A" fails on its first character, and "A.B" or "A/B" fails in the
// loop.
bool plain_asset_name(const std::string& name) {
    auto word = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (name.empty() || !word(name.front())) return false;
    for (char c : name) {
        if (!word(c) && c != '_' && c != '-') return false;
    }
    return true;
}

// The entries of `list`, with a line for the operator when some names were refused.
std::vector<TokenEntry> entries_told(const Json& list, const SummarySink& summary) {
    std::size_t invalid = 0;
    std::vector<TokenEntry> entries = token_entries(list, &invalid);
    if (invalid > 0) summary(invalid_token_names_line(invalid));
    return entries;
}

std::vector<TokenEntry> read_cache(const std::filesystem::path& path, const SummarySink& summary) {
    const FileRead file = read_regular_file(path, kMostCacheBytes);
    // No cache yet is a normal state, as before the first successful download, so it is not
    // logged. A refused file is.
    if (file.status == FileRead::Status::Missing) return {};
    if (file.status == FileRead::Status::Refused) {
        process_log::warning("代币缓存" + file.reason + ": " + path.string());
        return {};
    }
    // A list another user could have written would choose what is traded.
    if (auto reason = changeable_by_others(path)) {
        process_log::warning("代币缓存可被其他用户修改（" + *reason + "），已忽略: " + path.string());
        return {};
    }
    auto list = parse_json(file.text);
    if (!list || !list->is_array()) {
        process_log::warning("代币缓存无法读取或不是JSON列表: " + path.string());
        return {};
    }
    return entries_told(*list, summary);
}

std::vector<TokenEntry> fall_back(const std::filesystem::path& cache_path, const std::string& err,
                                  const SummarySink& summary) {
    // Reported before the cache is read, so the operator sees the cause first and any line about
    // refused cached names after it.
    summary(check_text::fill(kDownloadFailedLine, "err", err));
    return read_cache(cache_path, summary);
}

}  // namespace

std::vector<TokenEntry> token_entries(const Json& list, std::size_t* invalid_names) {
    std::vector<TokenEntry> entries;
    // Cleared before the list check, so the caller's count is defined even when `list` is not an
    // array.
    if (invalid_names) *invalid_names = 0;
    if (!list.is_array()) return entries;
    std::size_t skipped = 0;
    for (const auto& item : list) {
        TokenEntry entry;
        // The order matters: members are looked up only once the item is known to be an object.
        // The name may be empty, while symbol and base asset may not.
        bool usable = item.is_object() && text_member(item, "name", entry.name) &&
                      text_member(item, "symbol", entry.symbol) && text_member(item, "base_asset", entry.base_asset) &&
                      !entry.symbol.empty() && !entry.base_asset.empty();
        // Two separate tallies. An otherwise complete entry with base asset "=A" counts as an
        // invalid name, which is told to the operator; one with an empty symbol and the same base
        // asset counts only as skipped, which goes to the log.
        if (usable && !plain_asset_name(entry.base_asset)) {
            if (invalid_names) ++*invalid_names;
            continue;
        }
        if (usable) {
            entries.push_back(std::move(entry));
        } else {
            ++skipped;
        }
    }
    if (skipped > 0) {
        process_log::warning("代币列表中有 " + std::to_string(skipped) +
                             " 个条目缺少 name/symbol/base_asset 文本，已跳过");
    }
    return entries;
}

std::string invalid_token_names_line(std::size_t count) {
    return "⚠️ 代币列表中 " + std::to_string(count) + " 个代币名称无效，已忽略。";
}

std::vector<TokenEntry> load_tokens_from_web(const TokenListSource& source, const SummarySink& summary) {
    Json list;
    try {
        list = download_list(source);
    } catch (const HttpTransportError& e) {
        // The log gets the full error text, while the operator's line carries the shorter phrase()
        // of the same error.
        process_log::warning(std::string("代币列表下载失败: ") + e.what());
        return fall_back(source.cache_path, e.phrase(), summary);
    } catch (const std::exception& e) {
        return fall_back(source.cache_path, e.what(), summary);
    }
    std::vector<TokenEntry> entries = entries_told(list, summary);
    // The cache keeps the tokens taken, not the answer as it came.
    Json kept = Json::array();
    // With no entries `kept` stays an empty array, which read_cache still accepts as a list; a
    // default Json would be null and be rejected there.
    for (const TokenEntry& entry : entries) {
        // These keys must match the ones token_entries looks up, or the next fallback would skip
        // every cached entry.
        kept.push_back({{"name", entry.name}, {"symbol", entry.symbol}, {"base_asset", entry.base_asset}});
    }
    try {
        write_file_atomically(source.cache_path, dump_pretty(kept));
    } catch (const std::exception& e) {
        // The fresh list is good; only keeping a copy failed.
        summary(check_text::fill(kCacheSaveFailedLine, "err", e.what()));
    }
    return entries;
}

std::vector<TokenEntry> load_tokens_from_web(const SummarySink& summary) {
    TokenListSource source;
    // Set before the try block because the fallback needs the path even when the settings cannot
    // be read.
    source.cache_path = app_base_path() / kTokenCacheFileName;
    try {
        DeploymentSettings settings = deployment_settings();
        source.host = settings.token_list_host;
        source.ca_file = settings.ca_file;
    } catch (const std::exception& e) {
        // A settings file that cannot be read is a download that cannot start.
        return fall_back(source.cache_path, e.what(), summary);
    }
    return load_tokens_from_web(source, summary);
}

}  // namespace zemrak
