// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/deployment_settings.hpp"
#include "support/json_io.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zemrak {

// One tradable token of the catalogue: the combo's text, the ticker the
// search matches, and the exchange's asset identifier.
struct TokenEntry {
    std::string name;
    std::string symbol;
    std::string base_asset;
    bool operator==(const TokenEntry&) const = default;
};

inline constexpr const char* kTokenCacheFileName = "tokens_cache.json";

// Where the list comes from and where its cache lies.
struct TokenListSource {
    std::optional<std::string> host;  // the token-list host (may carry a port)
    std::optional<std::string> ca_file;
    std::filesystem::path cache_path;
    std::chrono::milliseconds timeout{5000};
};

// Receives the operator's messages of a load (SUMMARY texts).
using SummarySink = std::function<void(const std::string& text)>;

// The entries of a token list in list order. Only a JSON array is a list;
// entries that are not objects, or lack a text "name", "symbol" or
// "base_asset" (or have an empty symbol or base asset) are skipped. A base
// asset must match [A-Za-z0-9][A-Za-z0-9_-]* (it becomes part of file
// names and a CSV cell, where a leading "=", "+", "-" or "@" would be a
// formula): entries with another are skipped and counted in `invalid_names`.
std::vector<TokenEntry> token_entries(const Json& list, std::size_t* invalid_names = nullptr);

// "⚠️ 代币列表中 {n} 个代币名称无效，已忽略。"
std::string invalid_token_names_line(std::size_t count);

// Downloads "/tokens.json" (through the proxy the settings record gives at
// this moment, certificate verified, within the source's time limit), keeps
// the downloaded array in the cache file and returns its entries. A failed
// download (including an answer that is not a JSON array) reports the
// download-failure line and returns the cached entries, or none. A download
// whose cache write fails is still used; the write failure is reported.
std::vector<TokenEntry> load_tokens_from_web(const TokenListSource& source, const SummarySink& summary);

// The same with the process's deployment settings and app base path.
std::vector<TokenEntry> load_tokens_from_web(const SummarySink& summary);

}  // namespace zemrak
