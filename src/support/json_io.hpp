#pragma once

#include "support/decimal.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zemrak {

using Json = nlohmann::ordered_json;

// Reads JSON text; absent when it is not JSON (malformed UTF-8 included).
std::optional<Json> parse_json(std::string_view text);

// The file layout: two blanks of indentation, non-ASCII as itself, no final
// line feed. Invalid UTF-8 inside strings is replaced, never thrown.
std::string dump_pretty(const Json& value);
// One-line form for log texts.
std::string dump_compact(const Json& value);

// A JSON value read as a decimal: a string digit for digit, an integer
// exactly, a floating-point number from its shortest round-trip text.
// Throws DecimalError for anything else.
Decimal json_to_decimal(const Json& value);

// Text form of an id that may arrive as a string or a number; integers keep
// all their digits. Empty for null or absent.
std::string json_id_text(const Json& value);

}  // namespace zemrak
