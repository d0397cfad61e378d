// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/engine/event_loop.hpp"
#include "core/exchange/api_client.hpp"
#include "support/async_queue.hpp"
#include "support/decimal.hpp"
#include "support/json_io.hpp"
#include "support/task_group.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zemrak {

// A stream silent this long (engine time) is closed and connected again, and
// no order is placed on a price older than this.
inline constexpr std::chrono::seconds kStreamSilenceLimit{30};

// What the engine asks of the exchange: the account's calls and the run's
// two streams. The calls block (the engine runs them on its pool, several at
// a time) and never retry; the streams live on the engine's loop. The
// engine receives one, so that its legs can be driven by an exchange held in
// memory as well as by the real one (HttpsExchange). The streams' queues wait
// on the loop they were started on: the exchange must end before that loop
// (the engine, its owner, does).
class Exchange {
public:
    using PlaceResult = BinanceAPIClient::PlaceResult;

    virtual ~Exchange() = default;

    // ---- the account (any pool thread) ----
    virtual PlaceResult place_order(const std::string& side, const std::string& base_asset,
                                    const std::string& quote_asset, const Decimal& quantity,
                                    const Decimal& price) const = 0;
    // `order_id` as text, or as the number an open-order entry carries.
    virtual CancelReply request_cancel(const Json& order_id, const std::string& symbol) const = 0;
    // The token's balance item ("amount", "free", "locked"); no value and no
    // reason when the token is not on the account.
    virtual QueryReply<Json> fetch_balance(const std::string& token_id) const = 0;
    virtual QueryReply<std::vector<Json>> fetch_open_orders() const = 0;
    virtual QueryReply<WalletUsdt> fetch_funding_wallet_usdt_balance() const = 0;
    // A risk challenge's answer; true when the exchange accepted the code.
    virtual bool submit_verification_code(const std::string& biz_no, const std::string& code) const = 0;

    // Some call was refused with 401: the session has expired.
    virtual bool session_refused() const = 0;
    // The longest Retry-After a rate-limited answer asked for since the last
    // call of this; absent when none did.
    virtual std::optional<std::chrono::seconds> take_retry_after() const = 0;
    // Why the last call that did not reach the exchange failed; empty when
    // none failed so since the last call of this.
    virtual std::string take_unreachable_reason() const = 0;

    // ---- the streams (the engine's loop) ----
    // Starts the price and report streams on `loop`; returns without
    // waiting for a connection. Each reconnects by itself.
    virtual boost::asio::awaitable<void> start_streams(EventLoop& loop) = 0;
    // Cancels the stream tasks; does not wait for their ends.
    virtual void stop_streams() = 0;
    // Returns once the stream tasks have ended (at once before the start).
    virtual boost::asio::awaitable<void> wait_until_streams_ended() = 0;
    // Told of a stream task that ended by an exception, and of what the
    // operator should see (a stream dropped). Set before the start.
    virtual void set_stream_handlers(TaskGroup::FailureHandler on_failure,
                                     std::function<void(const std::string&)> on_notice) = 0;
    // The token's trade prices and the account's execution reports, in order.
    virtual AsyncQueue<Decimal>& prices() = 0;
    virtual AsyncQueue<Json>& execution_reports() = 0;
};

}  // namespace zemrak
