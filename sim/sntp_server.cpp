// SPDX-License-Identifier: GPL-3.0-or-later
#include "sntp_server.hpp"

#include "support/ntp_packet.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>

namespace zsim {

namespace asio = boost::asio;
using udp = asio::ip::udp;

using zemrak::ntp::Packet;
using zemrak::ntp::put_stamp;

// Answers SNTP client requests over UDP from a thread of its own, with the system clock shifted by
// an offset that other threads may change through an atomic. One receive is pending at a time, and
// its handler sends the answer before starting the next, so a single request buffer and client
// endpoint are enough. Closing the socket ends this chain, and the loop's run() returns for lack
// of work.
struct SntpServer::Impl {
    asio::io_context io;
    udp::socket socket{io};
    Packet request{};
    udp::endpoint client;
};

SntpServer::SntpServer(const std::string& address, std::uint16_t port, double offset_seconds)
    : impl_(std::make_unique<Impl>()), offset_ms_(static_cast<std::int64_t>(offset_seconds * 1000)) {
    const udp::endpoint endpoint(asio::ip::make_address(address), port);
    impl_->socket.open(endpoint.protocol());
    impl_->socket.bind(endpoint);
    port_ = impl_->socket.local_endpoint().port();

    auto receive = std::make_shared<std::function<void()>>();
    *receive = [this, receive] {
        impl_->socket.async_receive_from(
            asio::buffer(impl_->request), impl_->client,
            [this, receive](boost::system::error_code ec, std::size_t size) {
                if (ec == asio::error::operation_aborted || !impl_->socket.is_open()) return;
                const int mode = impl_->request[0] & 0x07;
                if (!ec && size >= impl_->request.size() && mode == 3) {
                    const auto now = std::chrono::system_clock::now() + std::chrono::milliseconds(offset_ms_.load());
                    Packet answer{};
                    const int version = (impl_->request[0] >> 3) & 0x07;
                    answer[0] = static_cast<std::uint8_t>((version << 3) | 4);  // no leap warning, server
                    answer[1] = 1;                                              // stratum 1
                    answer[3] = static_cast<std::uint8_t>(-20);                 // precision about 1 µs
                    answer[12] = 'S';
                    answer[13] = 'I';
                    answer[14] = 'M';
                    // Originate: the client's transmit time, echoed.
                    std::copy_n(impl_->request.begin() + zemrak::ntp::kTransmitAt, 8,
                                answer.begin() + zemrak::ntp::kOriginateAt);
                    const std::uint64_t stamp = zemrak::ntp::stamp_of(now);
                    for (std::size_t at :
                         {zemrak::ntp::kReferenceAt, zemrak::ntp::kReceiveAt, zemrak::ntp::kTransmitAt}) {
                        put_stamp(answer, at, stamp);
                    }
                    boost::system::error_code ignored;
                    impl_->socket.send_to(asio::buffer(answer), impl_->client, 0, ignored);
                    ++answered_;
                }
                (*receive)();
            });
    };
    (*receive)();
    thread_ = std::thread([this, receive] {
        impl_->io.run();
        // Breaks the handler's hold on itself once nothing can call it.
        *receive = nullptr;
    });
}

SntpServer::~SntpServer() { stop(); }

void SntpServer::stop() {
    // After the join the thread is no longer joinable, so a second call, such as the destructor's,
    // does nothing.
    if (!thread_.joinable()) return;
    // Closes the socket on the thread that uses it.
    asio::post(impl_->io, [this] {
        boost::system::error_code ignored;
        impl_->socket.close(ignored);
    });
    thread_.join();
}

}  // namespace zsim
