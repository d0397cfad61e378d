// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/checks/clock_offset.hpp"

#include "support/corrected_clock.hpp"
#include "support/ntp_packet.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace zemrak {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

using ntp::get_stamp;
using ntp::Packet;
using ntp::put_stamp;

constexpr int kQueries = 3;
constexpr double kAgreementSeconds = 1.0;
constexpr double kLargeOffsetSeconds = 600;
constexpr const char* kDisagreement = "⚠️ 时钟偏差测量结果不一致，未校正。";

double unix_seconds_of(std::chrono::system_clock::time_point when) {
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}

struct Target {
    std::string host;
    std::string port = "123";
};

std::optional<Target> split_server(const std::string& server) {
    Target target;
    const auto colon = server.rfind(':');
    // One colon: host and port; none or several (an IPv6 address): the host alone.
    if (colon != std::string::npos && server.find(':') == colon) {
        target.host = server.substr(0, colon);
        target.port = server.substr(colon + 1);
        if (target.port.empty() || target.port.find_first_not_of("0123456789") != std::string::npos) return {};
    } else {
        target.host = server;
    }
    if (target.host.empty()) return {};
    return target;
}

std::string timed_out(std::chrono::milliseconds limit) { return "超时（" + std::to_string(limit.count()) + " 毫秒）"; }

// The query itself, on the calling thread. Its timer ends the wait for the
// answer; a name lookup already under way cannot be cancelled, so the
// caller bounds the whole call as well.
ClockOffsetMeasurement query_once(const Target& target, std::chrono::milliseconds limit) {
    asio::io_context io;
    udp::resolver resolver(io);
    udp::socket socket(io);
    asio::steady_timer deadline(io, limit);
    Packet request{};
    Packet answer{};
    std::string error;
    std::optional<double> offset;
    // The request's transmit time as sent: the server echoes it as originate.
    std::uint64_t sent_stamp = 0;
    std::chrono::system_clock::time_point sent_at;

    // Set by the first end (answer, failure or time-out); later handlers do nothing.
    bool done = false;
    auto finish = [&](std::string failure) {
        if (done) return;
        done = true;
        if (!offset) error = std::move(failure);
        deadline.cancel();
        resolver.cancel();
        boost::system::error_code ignored;
        socket.close(ignored);
    };
    // The socket is connected to the server: datagrams from anywhere else
    // never reach it.
    std::function<void()> receive = [&] {
        socket.async_receive(asio::buffer(answer), [&](boost::system::error_code ec, std::size_t size) {
            const auto received_at = std::chrono::system_clock::now();
            if (done) return;
            if (ec) return finish(ec.message());
            const int mode = answer[0] & 0x07;
            const int leap = answer[0] >> 6;
            const int stratum = answer[1];
            // Not an answer to this query (or a kiss-o'-death): wait for another.
            if (size < ntp::kPacketSize || (mode != 4 && mode != 5) ||
                get_stamp(answer, ntp::kOriginateAt) != sent_stamp)
                return receive();
            if (leap == 3 || stratum == 0 || stratum > 15 || get_stamp(answer, ntp::kTransmitAt) == 0) {
                return finish("服务器时钟未同步");
            }
            const double t1 = unix_seconds_of(sent_at);
            const double t2 = ntp::unix_seconds_of(get_stamp(answer, ntp::kReceiveAt));
            const double t3 = ntp::unix_seconds_of(get_stamp(answer, ntp::kTransmitAt));
            const double t4 = unix_seconds_of(received_at);
            const double measured = ((t2 - t1) + (t3 - t4)) / 2;
            finish("");
            offset = measured;
        });
    };

    deadline.async_wait([&](boost::system::error_code ec) {
        if (!ec) finish(timed_out(limit));
    });
    resolver.async_resolve(target.host, target.port, udp::resolver::numeric_service,
                           [&](boost::system::error_code ec, const udp::resolver::results_type& results) {
                               if (done) return;
                               if (ec) return finish(ec.message());
                               const udp::endpoint endpoint = results.begin()->endpoint();
                               socket.open(endpoint.protocol(), ec);
                               if (ec) return finish(ec.message());
                               socket.connect(endpoint, ec);
                               if (ec) return finish(ec.message());
                               request[0] = (0 << 6) | (4 << 3) | 3;  // no leap warning, version 4, client
                               sent_at = std::chrono::system_clock::now();
                               // The transmit field carries 64 random bits, not the time (the
                               // local send time is kept here): an answer must echo them, which a
                               // forger cannot guess.
                               std::random_device random;
                               sent_stamp = (static_cast<std::uint64_t>(random()) << 32) | random();
                               put_stamp(request, ntp::kTransmitAt, sent_stamp);
                               socket.send(asio::buffer(request), 0, ec);
                               if (ec) return finish(ec.message());
                               receive();
                           });
    io.run();
    return {offset, offset ? std::string() : error, false};
}

// Three queries; their offsets must lie within 1 s of each other, else one
// of them (or the path) is not to be trusted and none is taken. The middle
// one is the measurement.
ClockOffsetMeasurement agreed_offset(const Target& target, std::chrono::milliseconds limit) {
    std::vector<double> offsets;
    for (int i = 0; i < kQueries; ++i) {
        ClockOffsetMeasurement one = query_once(target, limit);
        if (!one.offset_seconds) return one;
        offsets.push_back(*one.offset_seconds);
    }
    std::sort(offsets.begin(), offsets.end());
    if (offsets.back() - offsets.front() > kAgreementSeconds) {
        return {std::nullopt, std::string(kDisagreement), true};
    }
    return {offsets[offsets.size() / 2], std::string(), false};
}

}  // namespace

ClockOffsetMeasurement measure_clock_offset(const std::string& server, std::chrono::milliseconds limit) {
    const std::optional<Target> target = split_server(server);
    if (!target) return {std::nullopt, "NTP服务器地址无效: " + server};
    // The query runs on a thread of its own that may outlive this call (a
    // name lookup that hangs): it shares nothing but this result slot.
    struct Slot {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<ClockOffsetMeasurement> result;
    };
    auto slot = std::make_shared<Slot>();
    std::thread([slot, target = *target, limit] {
        ClockOffsetMeasurement result = agreed_offset(target, limit);
        std::lock_guard lock(slot->mutex);
        slot->result = std::move(result);
        slot->ready.notify_all();
    }).detach();
    std::unique_lock lock(slot->mutex);
    const auto bound = limit * kQueries + std::chrono::milliseconds(250);
    if (!slot->ready.wait_for(lock, bound, [&] { return slot->result.has_value(); })) {
        return {std::nullopt, timed_out(limit)};
    }
    return *slot->result;
}

std::optional<std::string> measure_and_apply_clock_offset(const std::optional<std::string>& ntp_server) {
    if (!ntp_server || ntp_server->empty()) return std::nullopt;
    const ClockOffsetMeasurement measured = measure_clock_offset(*ntp_server);
    set_measured_clock_offset(measured.offset_seconds);
    if (measured.disagreed) return measured.error;
    if (!measured.offset_seconds) return "⚠️ 无法测量时钟偏差: " + measured.error;
    const double offset = *measured.offset_seconds;
    if (std::fabs(offset) <= 2.0) return std::nullopt;
    char figure[32];
    std::snprintf(figure, sizeof figure, "%+.1f", offset);
    // Hours off is a desktop's time zone or date set wrong: corrected for
    // the codes all the same, and the operator told what to look at.
    if (std::fabs(offset) > kLargeOffsetSeconds) {
        return std::string("⚠️ 本机时钟偏差很大（") + figure + " 秒），请检查系统时区和时间设置。";
    }
    return std::string("🕒 本机时钟偏差 ") + figure + " 秒。";
}

}  // namespace zemrak
