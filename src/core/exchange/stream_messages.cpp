// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exchange/stream_messages.hpp"

#include "support/process_log.hpp"

#include <stdexcept>

namespace zemrak {

namespace {

std::optional<Json> message_payload(const std::string& message, const std::string& channel) {
    auto json = parse_json(message);
    if (!json) {
        process_log::debug(channel + "解析消息异常: " + (json_nested_too_deep(message) ? "嵌套过深" : "not JSON") +
                           ", 原始消息: " + clip_for_log(message));
        return std::nullopt;
    }
    if (!json->is_object()) throw std::runtime_error("message is not a JSON object: " + clip_for_log(message));
    auto data = json->find("data");
    Json payload = data != json->end() ? std::move(*data) : std::move(*json);
    if (!payload.is_object()) return std::nullopt;
    return payload;
}

// An amount of a report the engine reads ("z", "Z", "n"): absent, null, or
// a number that is not negative, given as text or as a JSON number.
bool readable_amount(const Json& report, const char* key) {
    auto it = report.find(key);
    if (it == report.end() || it->is_null()) return true;
    if (!it->is_string() && !it->is_number()) return false;
    try {
        return !json_to_decimal(*it).is_negative();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::optional<Decimal> price_from_public_message(const std::string& message) {
    auto payload = message_payload(message, "公开频道");
    if (!payload) return std::nullopt;
    auto p = payload->find("p");
    if (p == payload->end() || p->is_null()) return std::nullopt;
    if (p->is_string()) {
        if (p->get_ref<const std::string&>().empty()) return std::nullopt;
        return Decimal::parse(p->get_ref<const std::string&>());
    }
    if (p->is_number()) {
        Decimal price = json_to_decimal(*p);
        if (price.is_zero()) return std::nullopt;
        return price;
    }
    if ((p->is_boolean() && !p->get<bool>()) || p->empty()) return std::nullopt;
    throw std::runtime_error("\"p\" is not a number: " + dump_for_log(*p));
}

std::optional<Json> report_from_private_message(const std::string& message) {
    auto payload = message_payload(message, "私人频道");
    if (!payload) return std::nullopt;
    auto event = payload->find("e");
    if (event == payload->end() || *event != "executionReport") return std::nullopt;
    // A report whose amounts cannot be read would end the run where they are
    // used: it is skipped here, as other unreadable messages are.
    auto asset = payload->find("N");
    const bool asset_readable = asset == payload->end() || asset->is_null() || asset->is_string();
    if (!asset_readable || !readable_amount(*payload, "z") || !readable_amount(*payload, "Z") ||
        !readable_amount(*payload, "n")) {
        process_log::warning("私人频道收到无法读取的成交回报，已跳过: " + message.substr(0, 300));
        return std::nullopt;
    }
    return payload;
}

}  // namespace zemrak
