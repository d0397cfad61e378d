// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/decimal.hpp"
#include "support/json_io.hpp"

#include <optional>
#include <string>

namespace zemrak {

// What the two streams' messages carry. Each message's event is its "data"
// member when it has one, else the message itself. Text that is not JSON is
// logged (DEBUG) and skipped; JSON that is not an object throws
// std::runtime_error, which ends the connection.

// The price of a public trade event: its "p" as text or number. Absent when
// the event carries none (no "p", null, empty text, false, a numeric 0, an
// empty array or object); throws std::runtime_error (DecimalError included)
// when "p" is there but is not a price.
std::optional<Decimal> price_from_public_message(const std::string& message);

// The order update of a private stream event whose "e" is "executionReport";
// absent for every other event, and for a report whose amounts ("z", "Z",
// "n") are not non-negative numbers or whose "N" is not text (logged).
std::optional<Json> report_from_private_message(const std::string& message);

}  // namespace zemrak
