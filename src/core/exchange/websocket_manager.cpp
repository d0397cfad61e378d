// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exchange/websocket_manager.hpp"

#include "core/engine/waits.hpp"
#include "core/exchange/proxy_parser.hpp"
#include "core/exchange/stream_messages.hpp"
#include "support/masking.hpp"
#include "support/process_log.hpp"
#include "support/websocket_client.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <variant>

namespace zemrak {

namespace asio = boost::asio;
namespace plog = process_log;
using namespace std::chrono_literals;

namespace {

// Runs a public and a private stream task, each looping through connect, session and retry wait
// until stopped or cancelled. Within a session a reader task queues incoming messages, and the
// session takes them under a time limit and passes parsed prices or reports to the output queues.
// Sessions signal a lost connection by throwing; run_side turns that into a log line, a notice and
// another attempt. The tasks share running_ and listen_key_, and a renewed key outlives its
// connection, so a reconnect subscribes with the latest one.
constexpr std::chrono::milliseconds kOpenTimeout{10000};

// Cancelling the task makes the wait throw a system_error, which wait_before_retry depends on to
// notice a stop.
asio::awaitable<void> sleep_for(std::chrono::duration<double> seconds) {
    asio::steady_timer timer(co_await asio::this_coro::executor, waits::scaled(seconds));
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

// "params" is a list even for a single stream: method "SUBSCRIBE", param "s" and id 1 give
// {"method":"SUBSCRIBE","params":["s"],"id":1}.
std::string stream_message(const std::string& method, const std::string& param, int id) {
    Json message = Json::object();
    message["method"] = method;
    message["params"] = Json::array({param});
    message["id"] = id;
    return message.dump();
}

// Messages of one connection, read ahead by a reader task so that a receive
// with a time-out never has to cancel a read in the middle of a frame.
struct WebSocketManager::Inbox {
    using Item = std::variant<std::string, std::exception_ptr>;
    // Messages and the final failure share one queue, so what arrived before a break is handed out
    // before the exception.
    AsyncQueue<Item> queue;

    static void start_reader(std::shared_ptr<Inbox> inbox, std::shared_ptr<WebSocketConnection> connection,
                             asio::any_io_executor executor) {
        // The reader owns a share of both inbox and connection, since it can outlive the session
        // that started it. It ends at the first read that throws. The lambda is passed uncalled so
        // that co_spawn keeps its captures alive along with the coroutine.
        asio::co_spawn(
            executor,
            [inbox, connection]() -> asio::awaitable<void> {
                for (;;) {
                    try {
                        inbox->queue.push(co_await connection->read());
                    } catch (...) {
                        inbox->queue.push(std::current_exception());
                        co_return;
                    }
                }
            },
            asio::detached);
    }

    // The next message, or absent after `timeout`; a failed connection throws.
    asio::awaitable<std::optional<std::string>> next(std::optional<std::chrono::steady_clock::duration> timeout) {
        std::optional<Item> item;
        if (timeout) {
            item = co_await queue.pop_for(*timeout);
        } else {
            item = co_await queue.pop();
        }
        if (!item) co_return std::nullopt;
        // Rethrows the reader's exception in the session's own task. The reader has ended by then,
        // so the inbox must not be used again: nothing more will arrive.
        if (auto* failure = std::get_if<std::exception_ptr>(&*item)) std::rethrow_exception(*failure);
        co_return std::get<std::string>(std::move(*item));
    }
};

// Reads the deployment settings once, here; reconnects reuse that copy.
WebSocketManager::WebSocketManager(std::string public_stream_name, std::string listen_key,
                                   std::shared_ptr<const BinanceAPIClient> api_client)
    : WebSocketManager(std::move(public_stream_name), std::move(listen_key), std::move(api_client),
                       deployment_settings()) {}

WebSocketManager::WebSocketManager(std::string public_stream_name, std::string listen_key,
                                   std::shared_ptr<const BinanceAPIClient> api_client, DeploymentSettings settings)
    : public_stream_name_(std::move(public_stream_name)),
      listen_key_(std::move(listen_key)),
      api_client_(std::move(api_client)),
      settings_(std::move(settings)) {}

WebSocketManager::~WebSocketManager() = default;

asio::awaitable<void> WebSocketManager::start(EventLoop& loop) {
    plog::info("WebSocket管理器正在启动...");
    // Flag and loop pointer are set before the tasks are spawned: run_side ends at once if
    // running_ is false, and the listen key check dereferences loop_.
    running_ = true;
    loop_ = &loop;
    tasks_.spawn(loop.io, "公开频道任务", run_side(Side::Public));
    tasks_.spawn(loop.io, "私人频道任务", run_side(Side::Private));
    co_return;
}

void WebSocketManager::stop() {
    plog::info("WebSocket管理器正在停止...");
    // Cleared before the cancel, so a system error caused by stopping is taken as a cancellation
    // in run_side, not as a failure to announce.
    running_ = false;
    tasks_.cancel_all();
}

asio::awaitable<std::shared_ptr<WebSocketConnection>> WebSocketManager::connect(const char* path) {
    auto [host, port] = split_host_port(DeploymentSettings::require(settings_.stream_host, "stream_host"));
    WebSocketTarget target{host,
                           port,
                           path,
                           settings_.ca_file,
                           get_stream_proxy_url(),
                           std::chrono::duration_cast<std::chrono::milliseconds>(waits::scaled(kSilenceLimit))};
    co_return co_await WebSocketConnection::open(std::move(target), kOpenTimeout);
}

// After a failed attempt: 5 s, then 1 s more if still running. False when the
// task should end (stopped, or cancelled during the wait).
asio::awaitable<bool> WebSocketManager::wait_before_retry(Side side) {
    try {
        co_await sleep_for(5s);
        // Checked between the two waits, so a cleared flag ends the task without the extra second.
        if (!running_) co_return false;
        co_await sleep_for(1s);
        co_return running_;
    } catch (const boost::system::system_error& e) {
        if (!is_cancellation(e)) throw;
    }
    // Reached only when the wait was cancelled; the other exits return above without this line.
    plog::info(side == Side::Public ? "公开频道处理任务退出。" : "私人频道处理任务退出。");
    co_return false;
}

// One connection attempt after another while running; the side's session
// runs while connected and returns once `running` is cleared.
asio::awaitable<void> WebSocketManager::run_side(Side side) {
    const bool is_public = side == Side::Public;
    const std::string channel = is_public ? "公开频道" : "私人频道";
    while (running_) {
        std::shared_ptr<WebSocketConnection> connection;
        bool cancelled = false;
        try {
            connection = co_await connect(is_public ? kPublicPath : kPrivatePath);
            if (is_public) {
                co_await public_session(*connection);
            } else {
                co_await private_session(*connection);
            }
            connection->close_now();
            co_return;
        } catch (const ConnectionClosed& e) {
            plog::warning(channel + "连接断开: " + e.what() +
                          (is_public ? ", 5秒后自动重连..." : ", 5秒后将自动重连..."));
            if (notice_) notice_("⚠️ " + channel + "连接断开，5秒后自动重连。");
        } catch (const boost::system::system_error& e) {
            if (is_cancellation(e) || !running_) {
                cancelled = true;
            } else {
                plog::error(channel + "发生未知异常: " + e.what() + ", 5秒后重连...");
                if (notice_) notice_("⚠️ " + channel + "连接断开，5秒后自动重连。");
            }
        } catch (const std::exception& e) {
            plog::error(channel + "发生未知异常: " + e.what() + ", 5秒后重连...");
            if (notice_) notice_("⚠️ " + channel + "连接断开，5秒后自动重连。");
        }
        if (connection) connection->close_now();
        if (cancelled) {
            plog::info(channel + "处理任务已取消。");
            co_return;
        }
        if (!co_await wait_before_retry(side)) co_return;
    }
}

asio::awaitable<void> WebSocketManager::public_session(WebSocketConnection& connection) {
    plog::info("已连接公开频道，正在订阅: " + public_stream_name_);
    co_await connection.write(stream_message("SUBSCRIBE", public_stream_name_, 1));
    auto inbox = std::make_shared<Inbox>();
    Inbox::start_reader(inbox, connection.shared_from_this(), co_await asio::this_coro::executor);
    // A relay can stop forwarding without closing: a stream without a trade
    // for the silence limit is connected again.
    const auto limit = waits::scaled(kSilenceLimit);
    // The subscription's answer, unread.
    if (!co_await inbox->next(limit))
        throw ConnectionClosed("订阅后" + std::to_string(kSilenceLimit.count()) + "秒无应答");
    auto last_trade = std::chrono::steady_clock::now();
    while (running_) {
        const auto left = last_trade + limit - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            throw ConnectionClosed(std::to_string(kSilenceLimit.count()) + "秒未收到成交消息");
        }
        auto message = co_await inbox->next(left + 1ms);
        if (message && handle_public(*message)) last_trade = std::chrono::steady_clock::now();
    }
}

asio::awaitable<void> WebSocketManager::private_session(WebSocketConnection& connection) {
    co_await subscribe_private(connection);
    auto inbox = std::make_shared<Inbox>();
    Inbox::start_reader(inbox, connection.shared_from_this(), co_await asio::this_coro::executor);
    while (running_) {
        // Any message restarts this wait, not only a report. Silence here leads to a key check on
        // the same connection, not to a reconnect.
        auto message = co_await inbox->next(waits::scaled(20s));
        if (!message) {
            co_await check_listen_key(connection);
            continue;
        }
        handle_private(*message);
    }
}

asio::awaitable<void> WebSocketManager::subscribe_private(WebSocketConnection& connection) {
    co_await connection.write(stream_message("SUBSCRIBE", "alpha@" + listen_key_, 2));
    plog::info("私人频道订阅成功，ListenKey=" + mask_listen_key(listen_key_));
}

asio::awaitable<void> WebSocketManager::check_listen_key(WebSocketConnection& connection) {
    plog::info("20秒未收到私人频道消息，检查ListenKey是否更新...");
    auto client = api_client_;
    // The job holds its own share of the client and nothing of this object, so it stays valid if
    // the task is cancelled while the call is still running.
    auto renew = [client] { return client->get_new_listen_key(); };
    auto key = co_await run_blocking(*loop_, std::move(renew));
    // Without a new key the old subscription is kept, and the next quiet period asks again.
    if (!key) co_return;
    if (*key == listen_key_) {
        plog::info("ListenKey未变化，无需操作，继续监听...");
        co_return;
    }
    plog::info("ListenKey已更新，旧Key=" + mask_listen_key(listen_key_) + ", 新Key=" + mask_listen_key(*key) +
               "，重新订阅...");
    try {
        co_await connection.write(stream_message("UNSUBSCRIBE", "alpha@" + listen_key_, 3));
    } catch (const boost::system::system_error& e) {
        // A cancellation must pass through to end the task. Other failures to unsubscribe are only
        // logged, because the new subscription matters more than dropping the old one.
        if (is_cancellation(e)) throw;
        plog::warning(std::string("退订旧ListenKey失败: ") + e.what());
    } catch (const std::exception& e) {
        plog::warning(std::string("退订旧ListenKey失败: ") + e.what());
    }
    // Replaced after the unsubscribe, which needs the old key, and before the subscribe, so that
    // if this write fails the reconnect already uses the new key.
    listen_key_ = *key;
    co_await subscribe_private(connection);
}

bool WebSocketManager::handle_public(const std::string& message) {
    // A "p" that is not a price throws out of here and ends the session, which leads to a
    // reconnect.
    auto price = price_from_public_message(message);
    if (price) price_queue.push(*price);
    return price.has_value();
}

void WebSocketManager::handle_private(const std::string& message) {
    if (auto report = report_from_private_message(message)) execution_report_queue.push(std::move(*report));
}

}  // namespace zemrak
