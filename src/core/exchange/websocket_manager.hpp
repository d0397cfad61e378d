// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/deployment_settings.hpp"
#include "core/engine/event_loop.hpp"
#include "core/exchange/api_client.hpp"
#include "core/exchange/exchange.hpp"
#include "support/async_queue.hpp"
#include "support/decimal.hpp"
#include "support/json_io.hpp"
#include "support/task_group.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace zemrak {

class WebSocketConnection;

// Keeps the run's two stream connections: trade prices of the token into
// `price_queue`, the account's execution reports into
// `execution_report_queue`. Each side reconnects by itself after a failure.
// Lives on the engine's event loop.
class WebSocketManager {
public:
    static constexpr const char* kPublicPath = "/w3w/wsa/stream";
    static constexpr const char* kPrivatePath = "/w3w/stream";
    // The public stream without a trade, either without any frame.
    static constexpr std::chrono::seconds kSilenceLimit = kStreamSilenceLimit;

    WebSocketManager(std::string public_stream_name, std::string listen_key,
                     std::shared_ptr<const BinanceAPIClient> api_client);
    WebSocketManager(std::string public_stream_name, std::string listen_key,
                     std::shared_ptr<const BinanceAPIClient> api_client, DeploymentSettings settings);
    ~WebSocketManager();

    // Starts both tasks on `loop` and returns without waiting for a connection.
    boost::asio::awaitable<void> start(EventLoop& loop);
    // Clears `running` and cancels both tasks; does not wait for their ends.
    void stop();
    // Told, on the loop, of a stream task that ended by an exception (it
    // reconnects after every failure it knows, so this is one it does not).
    void set_failure_handler(TaskGroup::FailureHandler handler) { tasks_.set_failure_handler(std::move(handler)); }
    // Told, on the loop, of what the operator should see: a stream dropped.
    void set_notice_handler(std::function<void(const std::string&)> handler) { notice_ = std::move(handler); }

    bool running() const { return running_; }
    const std::string& listen_key() const { return listen_key_; }
    // Tasks started and not yet ended (0 before start and after both ended).
    int live_tasks() const { return tasks_.live(); }
    // Returns once both tasks have ended (at once before start).
    boost::asio::awaitable<void> wait_until_ended() { return tasks_.wait_until_ended(); }

    AsyncQueue<Decimal> price_queue;
    AsyncQueue<Json> execution_report_queue;

private:
    enum class Side { Public, Private };
    struct Inbox;

    boost::asio::awaitable<void> run_side(Side side);
    boost::asio::awaitable<void> public_session(WebSocketConnection& connection);
    boost::asio::awaitable<void> private_session(WebSocketConnection& connection);
    boost::asio::awaitable<std::shared_ptr<WebSocketConnection>> connect(const char* path);
    boost::asio::awaitable<void> subscribe_private(WebSocketConnection& connection);
    boost::asio::awaitable<void> check_listen_key(WebSocketConnection& connection);
    boost::asio::awaitable<bool> wait_before_retry(Side side);
    // True when the message brought a trade price.
    bool handle_public(const std::string& message);
    void handle_private(const std::string& message);

    std::string public_stream_name_;
    std::string listen_key_;
    std::shared_ptr<const BinanceAPIClient> api_client_;
    DeploymentSettings settings_;
    bool running_ = false;
    EventLoop* loop_ = nullptr;
    std::function<void(const std::string&)> notice_;
    TaskGroup tasks_;
};

// The subscribe and unsubscribe messages, members in the order the stream expects.
std::string stream_message(const std::string& method, const std::string& param, int id);

}  // namespace zemrak
