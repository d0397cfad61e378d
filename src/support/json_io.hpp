// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/decimal.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zemrak {

using Json = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused at parse time: a
// peer's deeply nested value would otherwise cost memory and stack far
// beyond its size.
inline constexpr int kMostJsonNesting = 64;

// Reads JSON text; absent when it is not JSON (malformed UTF-8 included) or
// nested deeper than kMostJsonNesting.
std::optional<Json> parse_json(std::string_view text);
// Why `text` is refused: "嵌套过深" for nesting beyond the limit, else "格式错误".
bool json_nested_too_deep(std::string_view text);
const char* json_refusal(std::string_view text);

// The file layout: two blanks of indentation, non-ASCII as itself, no final
// line feed. Invalid UTF-8 inside strings is replaced, never thrown.
std::string dump_pretty(const Json& value);
// One-line form.
std::string dump_compact(const Json& value);
// Outside text or values in a message or a log line: at most
// kMostLoggedBytes (cut at a character boundary, the length named).
inline constexpr std::size_t kMostLoggedBytes = 300;
std::string clip_for_log(std::string_view text);
std::string dump_for_log(const Json& value);

// A JSON value read as a decimal: a string digit for digit, an integer
// exactly, a floating-point number from its shortest round-trip text.
// Throws DecimalError for anything else.
Decimal json_to_decimal(const Json& value);

// Text form of an id that may arrive as a string or a number; integers keep
// all their digits. Empty for null or absent.
std::string json_id_text(const Json& value);

}  // namespace zemrak
