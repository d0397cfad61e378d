// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's streams: the public trade stream and the private order
// stream, their subscriptions, and dropped connections on request.
#include "exchange_simulator_internal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace zsim {

namespace asio = boost::asio;

// Keeps the lists of connected trade and order stream peers, answers their subscribe requests and
// pushes order reports to the private ones. A report enters through send_report, which may lose,
// double or delay it, and leaves through deliver_report. The lists hold weak pointers and no lock
// guards them, so entries whose peer is gone or closed are pruned before a delivery and when a
// connection's loop ends. A separate loop drops the connections at a set interval.
void ExchangeSimulator::Impl::prune(std::vector<Subscriber>& subscribers) {
    std::erase_if(subscribers, [](const Subscriber& s) {
        auto peer = s.peer.lock();
        return !peer || !peer->is_open();
    });
}

std::string ExchangeSimulator::Impl::wrap(const std::string& stream, const Json& event) const {
    if (!options.wrap_events) return zemrak::dump_compact(event);
    return zemrak::dump_compact(Json{{"stream", stream}, {"data", event}});
}

// Loss is decided once per report, before duplication, and a lost report is only counted and
// logged. The outage is not looked at again when a delayed copy comes due.
void ExchangeSimulator::Impl::send_report(const Json& report) {
    if (outage_active() && outage_loses_reports) {
        ++reports_lost;
        log(SimLogLevel::Info, "report lost in the outage " + zemrak::dump_compact(report));
        return;
    }
    const int copies = faults.duplicate_reports_share > 0 && uniform() < faults.duplicate_reports_share ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
        if (faults.reorder_reports_ms > 0) {
            // Each copy draws its own delay, so two copies, or two reports of one order, can
            // overtake each other. With a limit of 300 ms, a draw of 0.5 gives 150 ms.
            const int delay = static_cast<int>(uniform() * faults.reorder_reports_ms);
            asio::co_spawn(server->context(), deliver_later(report, delay), asio::detached);
        } else {
            deliver_report(report);
        }
    }
}

// Takes the report by value because the coroutine outlives send_report and the reference passed
// there.
asio::awaitable<void> ExchangeSimulator::Impl::deliver_later(Json report, int delay_ms) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(delay_ms));
    co_await timer.async_wait(asio::use_awaitable);
    if (!stopping) deliver_report(report);
}

void ExchangeSimulator::Impl::deliver_report(const Json& report) {
    prune(private_subscribers);
    for (auto& subscriber : private_subscribers) {
        // A peer that has connected but not subscribed gets nothing. The others get a report once,
        // under their first topic in sort order, however many they hold.
        if (subscriber.topics.empty()) continue;
        if (auto peer = subscriber.peer.lock()) peer->send(wrap(*subscriber.topics.begin(), report));
    }
    log(SimLogLevel::Debug, "report " + zemrak::dump_compact(report));
}

asio::awaitable<void> ExchangeSimulator::Impl::serve_stream(std::shared_ptr<WebSocketPeer> peer, bool is_private) {
    auto& subscribers = is_private ? private_subscribers : public_subscribers;
    subscribers.push_back({peer, {}});
    while (auto text = co_await peer->receive()) {
        auto message = zemrak::parse_json(*text);
        if (!message || !message->is_object()) continue;
        Json id = message->value("id", Json(nullptr));
        std::string method = message->value("method", "");
        Json params = message->value("params", Json::array());
        Subscriber* me = nullptr;
        // The entry is looked up again for every message, because a prune during the wait may have
        // moved or removed entries and a kept pointer would dangle.
        for (auto& s : subscribers) {
            if (s.peer.lock() == peer) me = &s;
        }
        if (me == nullptr || !params.is_array()) continue;
        bool refused = false;
        for (const auto& param : params) {
            if (!param.is_string()) continue;
            std::string topic = param.get<std::string>();
            if (method == "SUBSCRIBE") {
                if (is_private) {
                    // "alpha@KEY" yields KEY; a topic without the prefix yields an empty key. Any
                    // key issued so far is accepted, not just the latest.
                    std::string key = topic.rfind("alpha@", 0) == 0 ? topic.substr(6) : "";
                    if (std::find(listen_keys.begin(), listen_keys.end(), key) == listen_keys.end()) {
                        refused = true;
                        continue;
                    }
                }
                me->topics.insert(topic);
            } else if (method == "UNSUBSCRIBE") {
                me->topics.erase(topic);
            }
        }
        log(SimLogLevel::Info, std::string(is_private ? "private" : "public") + " stream " + method + " " +
                                   (is_private ? std::string("(listen key)") : zemrak::dump_compact(params)));
        // One bad topic turns the answer into an error, but the valid topics of the same request
        // stay subscribed.
        if (refused) {
            peer->send(zemrak::dump_compact(Json{{"error", {{"code", 2}, {"msg", "Invalid listen key"}}}, {"id", id}}));
        } else {
            peer->send(zemrak::dump_compact(Json{{"result", nullptr}, {"id", id}}));
        }
    }
    prune(subscribers);
}

void ExchangeSimulator::Impl::drop_streams() {
    for (auto* list : {&public_subscribers, &private_subscribers}) {
        for (auto& s : *list) {
            if (auto peer = s.peer.lock()) peer->drop();
        }
    }
    log(SimLogLevel::Info, "streams dropped");
}

asio::awaitable<void> ExchangeSimulator::Impl::drop_loop() {
    asio::steady_timer timer(server->context());
    while (!stopping) {
        double every = drop_streams_every;
        // While dropping is off, the loop wakes every 200 ms to notice a new setting. A changed
        // interval counts from the next round.
        timer.expires_after(every > 0 ? std::chrono::milliseconds(static_cast<long>(every * 1000))
                                      : std::chrono::milliseconds(200));
        auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec || stopping) co_return;
        // Both values must be positive, so switching the drops off during the wait also cancels
        // the one that was due.
        if (every > 0 && drop_streams_every > 0) drop_streams();
    }
}

}  // namespace zsim
