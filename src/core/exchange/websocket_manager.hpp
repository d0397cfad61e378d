#pragma once

#include "config/deployment_settings.hpp"
#include "core/engine/event_loop.hpp"
#include "core/exchange/api_client.hpp"
#include "support/async_queue.hpp"
#include "support/decimal.hpp"
#include "support/json_io.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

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
    using TaskFailureHandler = std::function<void(const std::string& task, std::exception_ptr error)>;
    void set_failure_handler(TaskFailureHandler handler) { failure_handler_ = std::move(handler); }

    bool running() const { return running_; }
    const std::string& listen_key() const { return listen_key_; }
    // Tasks started and not yet ended (0 before start and after both ended).
    int live_tasks() const { return live_tasks_; }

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
    void handle_public(const std::string& message);
    void handle_private(const std::string& message);
    void spawn(const char* name, boost::asio::awaitable<void> task, boost::asio::cancellation_signal& signal);

    std::string public_stream_name_;
    std::string listen_key_;
    std::shared_ptr<const BinanceAPIClient> api_client_;
    DeploymentSettings settings_;
    bool running_ = false;
    EventLoop* loop_ = nullptr;
    int live_tasks_ = 0;
    boost::asio::cancellation_signal public_cancel_;
    boost::asio::cancellation_signal private_cancel_;
    TaskFailureHandler failure_handler_;
};

// The subscribe and unsubscribe messages, members in the order the stream expects.
std::string stream_message(const std::string& method, const std::string& param, int id);

}  // namespace zemrak
