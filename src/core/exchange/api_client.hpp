// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/deployment_settings.hpp"
#include "support/decimal.hpp"
#include "support/header_map.hpp"
#include "support/http_transport.hpp"
#include "support/json_io.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zemrak {

// An answer that is JSON but not of the shape an operation reads (an array
// where an object belongs). It reaches the caller, whose error path ends
// the current state or connection.
class UnexpectedAnswerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a refused placement answered: status, headers and body.
struct FailureResponse {
    long status = 0;
    ResponseHeaders headers;
    std::string text;
    Json json;  // the body decoded, an object
};

// What a query got: its value, or nothing. `unreachable` tells that the
// exchange said nothing about the account (no connection, a time-out, a 5xx
// status, a body that is not JSON): worth waiting for, unlike a refusal.
template <typename T>
struct QueryReply {
    std::optional<T> value;
    bool unreachable = false;
    // Why there is no value, for the operator.
    std::string reason;
};

// A refused or failed placement that said nothing about the account: no
// answer at all, a 5xx status, or a rate limit (429, 418). The order may or
// may not stand.
bool placement_unreachable(const std::optional<FailureResponse>& failure);

// What a cancellation got: done, refused by the exchange (the order is
// finished or unknown), or no answer (the order may still stand).
enum class CancelReply { Cancelled, Refused, Unreachable };

// Speaks to the exchange's web trading endpoints with the captured browser
// headers. Every call blocks; failures come back as empty results plus a line
// in the process log, never retried here.
// The funding wallet's USDT: what can be spent and what open orders hold.
struct WalletUsdt {
    Decimal free;
    Decimal locked;
    Decimal total() const { return free + locked; }
};

class BinanceAPIClient {
public:
    static constexpr const char* kOrderPath = "/asset/v1/private/alpha-trade/order/place";
    static constexpr const char* kCancelPath = "/defi/v1/private/alpha-trade/order/cancel";
    static constexpr const char* kListenKeyPath = "/defi/v1/private/alpha-trade/get-listen-key";
    static constexpr const char* kOpenOrdersPath = "/defi/v1/private/alpha-trade/order/get-open-order";
    static constexpr const char* kBalancePath = "/defi/v1/private/wallet-direct/cloud-wallet/alpha";
    static constexpr const char* kWalletBalancePath = "/asset/v2/private/asset-service/wallet/balance";
    static constexpr const char* kVerifyPath = "/accounts/v1/private/risk/challenge/verifySingleFactor";

    using PlaceResult = std::pair<std::optional<std::string>, std::optional<FailureResponse>>;
    // Sends one request and returns its answer, as http_perform does.
    using Transport = std::function<HttpResponse(const HttpRequest&)>;

    // Throws std::invalid_argument when `headers` is empty. `transport` is
    // http_perform unless a fuzz target answers in its place.
    BinanceAPIClient(HeaderMap headers, DeploymentSettings settings, Transport transport = http_perform);

    PlaceResult place_order(const std::string& side, const std::string& base_asset, const std::string& quote_asset,
                            const Decimal& quantity, const Decimal& price) const;
    // `order_id` as text, or as the number an open-order entry carries.
    bool cancel_order(const Json& order_id, const std::string& symbol) const;
    CancelReply request_cancel(const Json& order_id, const std::string& symbol) const;
    std::optional<std::string> get_new_listen_key() const;
    std::vector<Json> get_open_orders() const;
    std::optional<Json> query_balance(const std::string& token_id) const;
    // The same two queries, telling a refusal from an exchange out of reach.
    // A balance answer that lists no item of the token has no reason: the
    // token is not on the account.
    QueryReply<std::vector<Json>> fetch_open_orders() const;
    QueryReply<Json> fetch_balance(const std::string& token_id) const;
    // The funding wallet's USDT, free plus locked: the figure a run's PnL
    // compares (a buy open on the account is still the account's money).
    Decimal get_funding_wallet_usdt_balance() const;
    // The same query, absent when it failed (a failure is not a balance of 0).
    std::optional<Decimal> query_funding_wallet_usdt_balance() const;
    QueryReply<WalletUsdt> fetch_funding_wallet_usdt_balance() const;
    bool submit_verification_code(const std::string& biz_no, const std::string& verify_code) const;

    const HeaderMap& headers() const { return headers_; }
    // Some request of this client was refused with 401: the session has expired.
    bool session_refused() const { return session_refused_; }
    // The longest Retry-After a rate-limited answer (429, 418) asked for
    // since the last call of this; absent when none did.
    std::optional<std::chrono::seconds> take_retry_after() const;
    // Why the last call that did not reach the exchange (no connection, a
    // rate limit, a server error) failed, as the operator can act on it;
    // empty when no call failed so since the last call of this.
    std::string take_unreachable_reason() const;

private:
    struct Answer;
    void note_retry_after(long long seconds) const;
    void note_unreachable(std::string reason) const;
    Answer send(const char* method, const std::string& path, const std::optional<std::string>& body,
                std::chrono::seconds timeout, bool fail_on_error_status) const;

    HeaderMap headers_;
    std::chrono::seconds timeout_{15};
    DeploymentSettings settings_;
    Transport transport_;
    mutable std::atomic<bool> session_refused_{false};
    // Seconds, -1 for none.
    mutable std::atomic<long long> retry_after_{-1};
    mutable std::mutex reason_mutex_;
    mutable std::string unreachable_reason_;
};

// The JSON text of an order, numbers written through the nearest double.
std::string build_order_body(const std::string& side, const std::string& base_asset, const std::string& quote_asset,
                             const Decimal& quantity, const Decimal& price);

}  // namespace zemrak
