// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's control surface: changes applied in-process or over
// HTTPS (POST /control), the state snapshot and the client settings.
#include "exchange_simulator_internal.hpp"

#include <algorithm>
#include <stdexcept>

namespace zsim {

namespace {

// Turns JSON control objects into changes to the running simulator and reports its state back as
// JSON. The in-process control call and POST /control both end in apply, which hands each key to
// apply_one; fault settings go on to apply_faults. A change takes effect as soon as its key is
// reached, so keys handled before a bad one stay applied. Bad input is reported by exceptions,
// which control_request turns into a 400 answer. The code takes no locks and expects to be called
// through on_server.
FillMode parse_fill_mode(const std::string& text) {
    if (text == "immediate") return FillMode::Immediate;
    if (text == "delayed") return FillMode::Delayed;
    if (text == "partial") return FillMode::Partial;
    if (text == "never") return FillMode::Never;
    throw std::invalid_argument("fill_mode must be immediate, delayed, partial or never");
}

// Uses the same words that parse_fill_mode accepts, so the fill_mode in a state snapshot can be
// sent back as a control value. The return after the switch covers a value outside the
// enumerators.
const char* fill_mode_name(FillMode mode) {
    switch (mode) {
        case FillMode::Immediate: return "immediate";
        case FillMode::Delayed: return "delayed";
        case FillMode::Partial: return "partial";
        case FillMode::Never: return "never";
    }
    return "";
}

// Replaces any conversion error with one that names the key, so the caller can tell which value
// was wrong: the text "abc" for a price gives "price must be a number or decimal text".
Decimal decimal_value(const Json& value, const char* key) {
    try {
        return zemrak::json_to_decimal(value);
    } catch (const std::exception&) {
        throw std::invalid_argument(std::string(key) + " must be a number or decimal text");
    }
}

}  // namespace

void ExchangeSimulator::Impl::apply(const Json& changes) {
    // Without this check an array would get through to the loop, with its indexes "0", "1" and so
    // on taken for control keys.
    if (!changes.is_object()) throw std::invalid_argument("control expects a JSON object");
    for (const auto& [key, value] : changes.items()) apply_one(key, value);
}

void ExchangeSimulator::Impl::apply_one(const std::string& key, const Json& value) {
    if (key == "price") {
        for (const auto& [asset, text] : value.items()) {
            auto token = std::find_if(tokens.begin(), tokens.end(),
                                      [&asset = asset](const TokenSpec& t) { return t.base_asset == asset; });
            if (token == tokens.end()) throw std::invalid_argument("unknown token " + asset);
            prices[asset] = decimal_value(text, "price");
            publish_trade(*token, prices[asset]);
        }
    } else if (key == "usdt") {
        market->set_usdt(decimal_value(value, "usdt"));
    } else if (key == "tokens") {
        for (const auto& [asset, amount] : value.items()) market->set_token(asset, decimal_value(amount, "tokens"));
    } else if (key == "fill_mode") {
        options.fill_mode = parse_fill_mode(value.get<std::string>());
        // Orders resting under "never" may fill now.
        for (const auto& token : tokens) match(token.base_asset);
    } else if (key == "fill_delay_ms") {
        options.fill_delay_ms = value.get<int>();
    } else if (key == "partial_parts") {
        options.partial_parts = std::max(1, value.get<int>());
    } else if (key == "partial_interval_ms") {
        options.partial_interval_ms = value.get<int>();
    } else if (key == "commission_asset") {
        std::string asset = value.get<std::string>();
        if (asset != "base" && asset != "usdt") throw std::invalid_argument("commission_asset must be base or usdt");
        market->settings().commission_asset = asset == "base" ? CommissionAsset::Base : CommissionAsset::Usdt;
    } else if (key == "commission_rate") {
        market->settings().commission_rate = decimal_value(value, "commission_rate");
    } else if (key == "chinese_balance_message") {
        market->settings().chinese_balance_message = value.get<bool>();
    } else if (key == "trades_per_second") {
        options.trades_per_second = value.get<double>();
    } else if (key == "volatility") {
        options.volatility = value.get<double>();
    } else if (key == "wrap_events") {
        options.wrap_events = value.get<bool>();
    } else if (key == "sntp_offset_seconds") {
        const double seconds = value.get<double>();
        if (!(seconds >= -1e9 && seconds <= 1e9))
            throw std::invalid_argument("sntp_offset_seconds: at most 1e9 either way");
        sntp->set_offset_seconds(seconds);
    } else if (key == "challenge_every") {
        challenge_every = value.get<int>();
    } else if (key == "challenge_lifetime_ms") {
        options.challenge_lifetime_ms = value.get<int>();
    } else if (key == "challenge_next") {
        challenge_next = value.get<bool>();
    } else if (key == "session_expired") {
        session_expired = value.get<bool>();
    } else if (key == "new_session") {
        if (value.get<bool>()) issue_session();
    } else if (key == "rotate_listen_key") {
        if (value.get<bool>()) rotate_listen_key();
    } else if (key == "drop_streams") {
        if (value.get<bool>()) drop_streams();
    } else if (key == "drop_streams_every") {
        drop_streams_every = value.get<double>();
    } else if (key == "rate_limit") {
        faults.rate_limit_share = value.at("share").get<double>();
        faults.retry_after_s = value.value("retry_after_s", 1);
        if (faults.retry_after_s < 0) throw std::invalid_argument("rate_limit.retry_after_s must not be negative");
    } else if (key == "duplicate_reports" || key == "reorder_reports_ms") {
        apply_faults(Json{{key, value}});
    } else if (key == "rules") {
        for (const auto& [asset, rule] : value.items()) {
            if (!rule.is_object()) throw std::invalid_argument("rules." + asset + " must be an object");
            TokenRules rules;
            if (rule.contains("min_order_usdt"))
                rules.min_order_usdt = decimal_value(rule["min_order_usdt"], "min_order_usdt");
            if (rule.contains("quantity_step"))
                rules.quantity_step = decimal_value(rule["quantity_step"], "quantity_step");
            market->settings().rules[asset] = rules;
        }
    } else if (key == "faults") {
        apply_faults(value);
    } else if (key == "outage") {
        Outage outage{value.at("ms").get<int>(), value.value("after", "now"), value.value("lose_reports", false)};
        if (outage.after != "now" && outage.after != "BUY" && outage.after != "SELL") {
            throw std::invalid_argument("outage.after must be now, BUY or SELL");
        }
        if (outage.after == "now") {
            begin_outage(outage);
        } else {
            armed_outage = outage;
        }
    } else {
        throw std::invalid_argument("unknown control key " + key);
    }
}

void ExchangeSimulator::Impl::begin_outage(const Outage& outage) {
    // Uses the steady clock, so a change of the system time doesn't alter the length. The end is
    // set and not extended: a 1000 ms outage begun during a 5000 ms one brings the end forward.
    outage_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(outage.ms);
    outage_loses_reports = outage.lose_reports;
    armed_outage.reset();
    log(SimLogLevel::Info, "outage of " + std::to_string(outage.ms) + " ms begins");
}

// Changes just the faults that are named; the others keep their values.
void ExchangeSimulator::Impl::apply_faults(const Json& value) {
    for (const auto& [key, item] : value.items()) {
        if (key == "latency_ms") {
            // The map is replaced and not merged, so an empty object removes all delays.
            faults.latency_ms.clear();
            for (const auto& [endpoint, ms] : item.items()) faults.latency_ms[endpoint] = ms.get<int>();
        } else if (key == "server_error_share") {
            faults.server_error_share = item.get<double>();
        } else if (key == "html_share") {
            faults.html_share = item.get<double>();
        } else if (key == "close_share") {
            faults.close_share = item.get<double>();
        } else if (key == "hang_share") {
            faults.hang_share = item.get<double>();
        } else if (key == "endpoints") {
            // Replaces the whole set of endpoints with the given list; duplicates in it collapse.
            faults.endpoints = item.get<std::set<std::string>>();
        } else if (key == "refuse_cancels") {
            faults.refuse_cancels = item.get<int>();
        } else if (key == "fill_races_cancel") {
            faults.fill_races_cancel = item.get<int>();
        } else if (key == "compress") {
            faults.compress = item.get<bool>();
        } else if (key == "duplicate_reports") {
            faults.duplicate_reports_share = item.get<double>();
        } else if (key == "reorder_reports_ms") {
            // A negative time is raised to 0 and not refused.
            faults.reorder_reports_ms = std::max(0, item.get<int>());
        } else {
            throw std::invalid_argument("unknown fault " + key);
        }
    }
}

Json ExchangeSimulator::Impl::snapshot() const {
    Json result = market->snapshot();
    Json price_map = Json::object();
    for (const auto& token : tokens) price_map[token.base_asset] = prices.at(token.base_asset).to_string();
    result["prices"] = price_map;
    result["trades_published"] = trades_published;
    result["listen_key"] = listen_keys.empty() ? "" : listen_keys.back();
    result["listen_keys_issued"] = listen_keys.size();
    result["placements"] = placements;
    result["challenges"] = {{"issued", challenges_issued},
                            {"passed", verifications_passed},
                            {"failed_verifications", verifications_failed},
                            {"pending", pending_challenge.has_value()}};
    result["session_expired"] = session_expired;
    result["session_refusals"] = session_refusals;
    result["rate_limited"] = rate_limited;
    result["sntp"] = {
        {"port", sntp->port()}, {"offset_seconds", sntp->offset_seconds()}, {"answered", sntp->answered()}};
    result["outage"] = {
        {"active", outage_active()}, {"armed", armed_outage.has_value()}, {"reports_lost", reports_lost}};
    result["fill_mode"] = fill_mode_name(options.fill_mode);
    return result;
}

ScriptedResponse ExchangeSimulator::Impl::control_request(const RecordedRequest& request) {
    if (request.method == "GET" && request.path == "/state") return json_answer(snapshot());
    // Builds the text from the current tokens, so it matches what issue_session last wrote to
    // session.txt.
    if (request.method == "GET" && request.path == "/session") {
        ScriptedResponse response;
        response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
        response.body = paste_text();
        return response;
    }
    if (request.method == "GET" && request.path == "/settings") return json_answer(client_settings());
    if (request.method == "POST" && request.path == "/control") {
        auto changes = zemrak::parse_json(request.body);
        // Answers text that isn't JSON separately from JSON that apply refuses, whose own message
        // is passed on below.
        if (!changes) return json_answer(Json{{"error", "body is not JSON"}}, 400);
        try {
            apply(*changes);
        } catch (const std::exception& e) {
            return json_answer(Json{{"error", e.what()}}, 400);
        }
        return json_answer(Json{{"ok", true}});
    }
    // Also reached when the path exists but the method is wrong, such as GET /control.
    return json_answer(Json{{"error", "no such control route"}}, 404);
}

Json ExchangeSimulator::Impl::client_settings() const {
    std::string host = host_name();
    // All four roles are served by the same exchange port. The values must stay strings, because
    // exchange-sim prints each of them with get<std::string>.
    return Json{{"web_host", host},
                {"stream_host", host},
                {"token_list_host", host},
                {"ip_echo_host", host},
                {"ca_file", ca_path.string()},
                // Not a plain host name: the window's clock setting leaves it
                // alone; the clock offset is measured from it.
                {"ntp_server", "127.0.0.1:" + std::to_string(sntp->port())}};
}

}  // namespace zsim
