// SPDX-License-Identifier: GPL-3.0-or-later
#include "latency_relay.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <deque>
#include <thread>
#include <vector>

namespace zsim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Relays each accepted client to the target on one event-loop thread. A connection is a Link
// driven by four coroutines, a reader and a writer per direction: the reader stamps every chunk
// with its leaving time and queues it, and the writer sleeps until that time before sending. The
// two meet only through the Direction's queue and its timers, which serve as signals that cancel()
// fires. Nothing is locked because links and sockets are touched only on the loop's thread once it
// runs; stop() therefore posts its work there and then joins.
constexpr std::size_t kReadSize = 64 * 1024;
// Checked before a read, so a direction can pass it by one read: at most 4 MiB + 64 KiB.
constexpr std::size_t kMaxQueued = 4 * 1024 * 1024;  // bytes held per direction before reading pauses

// Errors come back as values, so a cancelled timer or closed socket is a result to check, not an
// exception that ends the coroutine.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// What one direction holds: chunks in arrival order, each with the time it
// may leave, and a last item for the end of the stream.
struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes;
    bool end = false;     // the source finished
    bool failed = false;  // ... with an error instead of an orderly end
};

struct Direction {
    explicit Direction(asio::io_context& io) : wakeup(io), due_timer(io), space(io) {}
    std::deque<Chunk> queue;
    std::size_t queued_bytes = 0;
    asio::steady_timer wakeup;     // the writer waits here for a chunk
    asio::steady_timer due_timer;  // ... and here for the chunk's time
    asio::steady_timer space;      // the reader waits here while too much is queued

    // The size is counted before the move empties the chunk. Cancelling wakes a waiting writer;
    // one that isn't waiting finds the chunk when it next checks the queue.
    void push(Chunk chunk) {
        queued_bytes += chunk.bytes.size();
        queue.push_back(std::move(chunk));
        wakeup.cancel();
    }
};

// One relayed connection: the client's socket, the socket to the target,
// and what travels each way.
struct Link {
    Link(asio::io_context& io, tcp::socket accepted)
        : client(std::move(accepted)), server(io), upstream(io), downstream(io) {}

    tcp::socket client;
    tcp::socket server;
    Direction upstream;    // client -> server
    Direction downstream;  // server -> client
    int ended = 0;         // directions that finished in order
    bool closed = false;

    // Wakes every coroutine suspended on the link's sockets or timers. The flag is set first
    // because they check it on resuming, return, and so drop their shares of the link.
    void close() {
        if (closed) return;
        closed = true;
        boost::system::error_code ec;
        client.close(ec);
        server.close(ec);
        for (Direction* d : {&upstream, &downstream}) {
            d->wakeup.cancel();
            d->due_timer.cancel();
            d->space.cancel();
        }
    }
};

}  // namespace

struct LatencyRelay::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    tcp::endpoint target;
    Clock::duration one_way{};
    Clock::duration round_trip{};
    std::uint16_t port = 0;
    std::thread thread;
    bool stopped = false;
    // Weak, so that a link lives only as long as the coroutines that hold it.
    std::vector<std::weak_ptr<Link>> links;  // touched on the relay's thread only

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(kTuple);
            if (ec) {
                // A closed acceptor ends the loop; any other error costs only that attempt.
                if (!acceptor.is_open()) co_return;
                continue;
            }
            asio::co_spawn(io, relay(std::make_shared<Link>(io, std::move(socket))), asio::detached);
        }
    }

    asio::awaitable<void> relay(std::shared_ptr<Link> link) {
        // Taken before connecting, so the time the connect takes counts towards the hold: with an
        // 80 ms round trip and a 5 ms connect, 75 ms remain.
        auto accepted = Clock::now();
        std::erase_if(links, [](const std::weak_ptr<Link>& l) { return l.expired(); });
        links.push_back(link);
        auto [ec] = co_await link->server.async_connect(target, kTuple);
        if (ec) {
            link->close();
            co_return;
        }
        boost::system::error_code ignored;
        // Nagle's algorithm would hold small writes back and add delay beyond the configured one.
        link->client.set_option(tcp::no_delay(true), ignored);
        link->server.set_option(tcp::no_delay(true), ignored);
        // The TCP handshake's round trip: nothing moves before it has passed.
        asio::steady_timer hold(io, accepted + round_trip);
        // close() doesn't reach this timer, so a link closed meanwhile is noticed only when the
        // hold runs out.
        co_await hold.async_wait(kTuple);
        if (link->closed) co_return;
        // Each coroutine gets its own shared_ptr, which keeps the socket and Direction references
        // valid until it ends.
        asio::co_spawn(io, read_side(link, link->client, link->upstream), asio::detached);
        asio::co_spawn(io, write_side(link, link->server, link->upstream), asio::detached);
        asio::co_spawn(io, read_side(link, link->server, link->downstream), asio::detached);
        asio::co_spawn(io, write_side(link, link->client, link->downstream), asio::detached);
    }

    // Reads what arrives on `from` and queues it, stamped with its leaving time.
    asio::awaitable<void> read_side(std::shared_ptr<Link> link, tcp::socket& from, Direction& direction) {
        for (;;) {
            while (direction.queued_bytes > kMaxQueued && !link->closed) {
                // This expiry never arrives, so only cancel() ends the wait. The loop then checks
                // again, since one written chunk may not free enough room.
                direction.space.expires_at(Clock::time_point::max());
                co_await direction.space.async_wait(kTuple);
            }
            if (link->closed) co_return;
            std::vector<char> buffer(kReadSize);
            auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), kTuple);
            if (link->closed) co_return;
            // Stamped on arrival, so delays don't add up: with 40 ms one way, chunks read at 0 and
            // 1 ms are due at 40 and 41 ms.
            auto due = Clock::now() + one_way;
            if (ec) {
                // The end queues behind the data, so bytes already read still leave first.
                direction.push(Chunk{due, {}, true, ec != asio::error::eof});
                co_return;
            }
            buffer.resize(n);
            direction.push(Chunk{due, std::move(buffer)});
        }
    }

    // Sends the queued chunks to `to`, each at its time, in order.
    asio::awaitable<void> write_side(std::shared_ptr<Link> link, tcp::socket& to, Direction& direction) {
        for (;;) {
            while (direction.queue.empty() && !link->closed) {
                direction.wakeup.expires_at(Clock::time_point::max());
                co_await direction.wakeup.async_wait(kTuple);
            }
            if (link->closed) co_return;
            // The chunk leaves the queue here, but its bytes stay counted until they are written.
            Chunk chunk = std::move(direction.queue.front());
            direction.queue.pop_front();
            direction.due_timer.expires_at(chunk.due);
            co_await direction.due_timer.async_wait(kTuple);
            if (link->closed) co_return;
            if (chunk.end) {
                if (chunk.failed) {
                    link->close();
                } else {
                    boost::system::error_code ignored;
                    // Ends only this direction; the other may still carry data. The second orderly
                    // end closes the link.
                    to.shutdown(tcp::socket::shutdown_send, ignored);
                    if (++link->ended == 2) link->close();
                }
                co_return;
            }
            auto [ec, n] = co_await asio::async_write(to, asio::buffer(chunk.bytes), kTuple);
            if (ec || link->closed) {
                link->close();
                co_return;
            }
            direction.queued_bytes -= chunk.bytes.size();
            direction.space.cancel();
        }
    }
};

LatencyRelay::LatencyRelay(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->target = tcp::endpoint(asio::ip::make_address(options.target_address), options.target_port);
    impl_->round_trip = options.round_trip;
    // Division in whole microseconds: a round trip of 5 gives 2 each way.
    impl_->one_way = options.round_trip / 2;
    tcp::endpoint endpoint(asio::ip::make_address(options.listen_address), options.port);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    // Spawned before the thread starts, because run() returns at once when it has no work.
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

LatencyRelay::~LatencyRelay() { stop(); }

std::uint16_t LatencyRelay::port() const { return impl_->port; }

void LatencyRelay::stop() {
    if (impl_->stopped) return;
    impl_->stopped = true;
    // Runs on the loop's thread, where the coroutines use the same links and sockets.
    asio::post(impl_->io, [this] {
        boost::system::error_code ec;
        impl_->acceptor.close(ec);
        for (auto& weak : impl_->links) {
            if (auto link = weak.lock()) link->close();
        }
        impl_->io.stop();
    });
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace zsim
