// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/token_settings.hpp"

#include <algorithm>
#include <cctype>

namespace zemrak {

namespace {
// Builds the cancellation and stream names of a token and writes them into the shared BotConfig. A
// selection stores the symbol, the base asset and an upper-cased CANCEL_ID; a start then derives
// the stream name and a new CANCEL_ID from the stored BASE_ASSET.
std::string ascii_cased(std::string text, int (*change)(int)) {
    // The unsigned char parameter matters: the C case functions are undefined for the negative
    // values a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [change](unsigned char c) { return static_cast<char>(change(c)); });
    return text;
}
}  // namespace

std::string selection_cancel_id(const std::string& base_asset) { return ascii_cased(base_asset, ::toupper) + "USDT"; }

std::string start_cancel_id(const std::string& base_asset) { return base_asset + "USDT"; }

std::string public_stream_name(const std::string& base_asset) {
    return ascii_cased(base_asset, ::tolower) + "usdt@aggTrade";
}

void select_token(BotConfig& config, const std::string& symbol, const std::string& base_asset) {
    config.update([&](BotSettings& s) {
        s.SYMBOL = symbol;
        s.BASE_ASSET = base_asset;
        s.CANCEL_ID = selection_cancel_id(base_asset);
    });
}

void derive_start_settings(BotConfig& config) {
    // This replaces the selection's CANCEL_ID: for "alpha_101", "ALPHA_101USDT" becomes
    // "alpha_101USDT".
    config.update([](BotSettings& s) {
        s.PUBLIC_STREAM_NAME = public_stream_name(s.BASE_ASSET);
        s.CANCEL_ID = start_cancel_id(s.BASE_ASSET);
    });
}

std::string token_display_name(const std::string& symbol, const std::string& base_asset) {
    if (symbol.empty() || symbol == base_asset) return base_asset;
    return symbol + " (" + base_asset + ")";
}

}  // namespace zemrak
