// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/bot_config.hpp"

#include <string>

namespace zemrak {

// The cancellation symbol a token selection writes: the base asset upper-cased, then "USDT".
std::string selection_cancel_id(const std::string& base_asset);
// The cancellation symbol a start writes: the base asset unchanged, then "USDT".
std::string start_cancel_id(const std::string& base_asset);
// The public trade stream of a token: the base asset lower-cased, then "usdt@aggTrade".
std::string public_stream_name(const std::string& base_asset);

// A token as the operator is shown it: its symbol beside the base asset the
// exchange names it by ("ZETA (ALPHA_101)"); the base asset alone when the
// symbol is unknown or the same.
std::string token_display_name(const std::string& symbol, const std::string& base_asset);

// A token chosen from the catalogue: SYMBOL, BASE_ASSET and CANCEL_ID in one piece.
void select_token(BotConfig& config, const std::string& symbol, const std::string& base_asset);
// The fields a start derives from BASE_ASSET: PUBLIC_STREAM_NAME and CANCEL_ID, in one piece.
void derive_start_settings(BotConfig& config);

}  // namespace zemrak
