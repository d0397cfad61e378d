// SPDX-License-Identifier: GPL-3.0-or-later
// The clock's offset by SNTP against the simulator's server, the corrected
// clock the codes use, and what the operator is told.
#include "core/checks/clock_offset.hpp"
#include "helpers/child_process.hpp"
#include "sntp_server.hpp"
#include "support/corrected_clock.hpp"
#include "support/ntp_packet.hpp"
#include "support/totp.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace zemrak;

namespace {

std::string server_of(const zsim::SntpServer& server) { return "127.0.0.1:" + std::to_string(server.port()); }

std::int64_t clock_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An SNTP server on 127.0.0.1 that answers its i-th query with its clock
// `offsets[i]` seconds ahead, each answer sent from `answer_from` (another
// loopback address: an answer the client must not take).
class ScriptedSntp {
public:
    ScriptedSntp(std::vector<double> offsets, const char* answer_from = "127.0.0.1")
        : socket_(io_, udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
          sender_(io_, udp::endpoint(boost::asio::ip::make_address(answer_from), 0)) {
        thread_ = std::thread([this, offsets = std::move(offsets)] {
            for (double offset : offsets) {
                ntp::Packet packet{};
                udp::endpoint client;
                boost::system::error_code ec;
                socket_.receive_from(boost::asio::buffer(packet), client, 0, ec);
                if (ec) return;
                const auto now =
                    std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                           std::chrono::duration<double>(offset));
                ntp::Packet answer{};
                answer[0] = (4 << 3) | 4;
                answer[1] = 1;
                ntp::put_stamp(answer, ntp::kOriginateAt, ntp::get_stamp(packet, ntp::kTransmitAt));
                ntp::put_stamp(answer, ntp::kReceiveAt, ntp::stamp_of(now));
                ntp::put_stamp(answer, ntp::kTransmitAt, ntp::stamp_of(now));
                (socket_.local_endpoint().address() == sender_.local_endpoint().address() ? socket_ : sender_)
                    .send_to(boost::asio::buffer(answer), client, 0, ec);
            }
        });
    }
    ~ScriptedSntp() {
        boost::system::error_code ignored;
        socket_.shutdown(udp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        thread_.join();
    }
    std::string server() const { return "127.0.0.1:" + std::to_string(socket_.local_endpoint().port()); }

private:
    using udp = boost::asio::ip::udp;
    boost::asio::io_context io_;
    udp::socket socket_;
    udp::socket sender_;
    std::thread thread_;
};

// Puts the process's offset back whatever a test left.
struct ClockOffsetTest : ::testing::Test {
    void TearDown() override { set_measured_clock_offset(std::nullopt); }
};

}  // namespace

TEST_F(ClockOffsetTest, measures_the_offset_of_the_server) {
    for (double offset : {45.0, -30.5, 0.0, 1.5}) {
        zsim::SntpServer server("127.0.0.1", 0, offset);
        const ClockOffsetMeasurement measured = measure_clock_offset(server_of(server));
        ASSERT_TRUE(measured.offset_seconds) << measured.error;
        EXPECT_NEAR(*measured.offset_seconds, offset, 0.25) << offset;
        // The server counts an answer just after sending it.
        for (int i = 0; i < 200 && server.answered() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(server.answered(), 3u);  // three queries that agree
    }
}

TEST_F(ClockOffsetTest, tells_the_operator_and_corrects_the_codes) {
    const Totp totp("JBSWY3DPEHPK3PXPJBSWY3DP");
    zsim::SntpServer server("127.0.0.1", 0, 45);
    auto line = measure_and_apply_clock_offset(server_of(server));
    EXPECT_EQ(line, std::optional<std::string>("🕒 本机时钟偏差 +45.0 秒。"));
    ASSERT_TRUE(measured_clock_offset());
    // The code of 45 s ahead (a step boundary may pass between the two reads).
    const std::int64_t before = clock_now();
    const std::string code = totp.current_code();
    const std::int64_t after = clock_now();
    EXPECT_TRUE(code == totp.code_at(before + 45) || code == totp.code_at(after + 45)) << code;
    EXPECT_EQ(corrected_unix_seconds(1000), 1045);

    // Within 2 s: kept, not told.
    server.set_offset_seconds(-1.5);
    EXPECT_EQ(measure_and_apply_clock_offset(server_of(server)), std::nullopt);
    EXPECT_NEAR(measured_clock_offset().value_or(99), -1.5, 0.25);

    // A dead port: the failure line, and codes from the clock again.
    const std::string dead = "127.0.0.1:" + std::to_string(zemrak::testing::free_port());
    line = measure_and_apply_clock_offset(dead);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("⚠️ 无法测量时钟偏差: ", 0), 0u) << *line;
    EXPECT_EQ(measured_clock_offset(), std::nullopt);
    EXPECT_EQ(corrected_unix_seconds(1000), 1000);

    // Hours off (a time zone set wrong): corrected all the same, and said so.
    server.set_offset_seconds(3600);
    EXPECT_EQ(measure_and_apply_clock_offset(server_of(server)),
              std::optional<std::string>(
                  "⚠️ 本机时钟偏差很大（+3600.0 秒），请检查系统时区和时间设置。"));
    EXPECT_NEAR(measured_clock_offset().value_or(0), 3600, 0.25);

    // Answers that disagree by more than 1 s: none is taken.
    ScriptedSntp unsteady({0.0, 5.0, 0.0});
    EXPECT_EQ(measure_and_apply_clock_offset(unsteady.server()),
              std::optional<std::string>("⚠️ 时钟偏差测量结果不一致，未校正。"));
    EXPECT_EQ(measured_clock_offset(), std::nullopt);

    // No server set: nothing measured, nothing changed.
    set_measured_clock_offset(7.0);
    EXPECT_EQ(measure_and_apply_clock_offset(std::nullopt), std::nullopt);
    EXPECT_EQ(measured_clock_offset(), std::optional<double>(7.0));
}

TEST_F(ClockOffsetTest, refuses_bad_addresses_and_answers_not_to_its_query) {
    for (const char* server : {"", ":123", "127.0.0.1:12x", "127.0.0.1:"}) {
        const ClockOffsetMeasurement measured = measure_clock_offset(server, std::chrono::milliseconds(300));
        EXPECT_FALSE(measured.offset_seconds) << server;
        EXPECT_FALSE(measured.error.empty()) << server;
    }

    // A server that answers with another originate time (a stray or forged
    // answer): never taken, the query times out.
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::thread forger([&] {
        std::array<std::uint8_t, 48> packet{};
        asio::ip::udp::endpoint client;
        socket.receive_from(asio::buffer(packet), client);
        packet[0] = (4 << 3) | 4;
        packet[1] = 1;
        packet[24] ^= 0xff;  // not the client's transmit time
        packet[40] = 0xee;
        socket.send_to(asio::buffer(packet), client);
    });
    const ClockOffsetMeasurement measured = measure_clock_offset(
        "127.0.0.1:" + std::to_string(socket.local_endpoint().port()), std::chrono::milliseconds(500));
    forger.join();
    EXPECT_FALSE(measured.offset_seconds);
    EXPECT_NE(measured.error.find("超时"), std::string::npos) << measured.error;

    // A right answer sent from another address than the server's: dropped
    // (it was applied before the socket was connected to the server).
    ScriptedSntp elsewhere({-300.0}, "127.0.0.2");
    const ClockOffsetMeasurement spoofed = measure_clock_offset(elsewhere.server(), std::chrono::milliseconds(500));
    EXPECT_FALSE(spoofed.offset_seconds);
    EXPECT_NE(spoofed.error.find("超时"), std::string::npos) << spoofed.error;
    // The same answers from the server's own address count.
    ScriptedSntp genuine({-300.0, -300.0, -300.0});
    const ClockOffsetMeasurement taken = measure_clock_offset(genuine.server());
    ASSERT_TRUE(taken.offset_seconds) << taken.error;
    EXPECT_NEAR(*taken.offset_seconds, -300, 0.25);
}
