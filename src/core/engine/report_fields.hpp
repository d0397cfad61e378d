// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/json_io.hpp"

#include <cctype>
#include <string>

namespace zemrak {

// A decimal field of an execution report, a synthetic fill or a balance
// item; 0 when it is missing or null.
inline Decimal report_decimal(const Json& record, const char* key) {
    if (!record.is_object() || !record.contains(key) || record[key].is_null()) return Decimal(0);
    return json_to_decimal(record[key]);
}

// A text field; empty when missing or not text, so it matches nothing.
inline std::string report_text(const Json& record, const char* key) {
    if (!record.is_object() || !record.contains(key) || !record[key].is_string()) return "";
    return record[key].get<std::string>();
}

// A final report of an order that executed something: filled, or
// cancelled after part of it had filled.
inline bool executed_something(const Json& report) {
    std::string status = report_text(report, "X");
    return status == "FILLED" || (status == "CANCELED" && report_decimal(report, "z") > Decimal(0));
}

// The exchange refused an order by its rules (a quantity off its step or
// none at all, a value below its smallest order): the same order fails again.
inline bool is_order_rule_refusal(const std::string& error) {
    std::string lower = error;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("invalid quantity") != std::string::npos || lower.find("minimum") != std::string::npos;
}

// The exchange refused an order for lack of balance.
inline bool is_balance_failure(const std::string& error) {
    std::string lower = error;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("insufficient") != std::string::npos || error.find("余额不足") != std::string::npos;
}

}  // namespace zemrak
