// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

// The SNTP packet (RFC 4330) as client and server build and read it.
namespace zemrak::ntp {

// Seconds from the NTP era (1900) to the Unix epoch.
inline constexpr std::uint64_t kNtpToUnixSeconds = 2'208'988'800ULL;
inline constexpr std::size_t kPacketSize = 48;
// Byte offsets of the time stamps.
inline constexpr std::size_t kReferenceAt = 16, kOriginateAt = 24, kReceiveAt = 32, kTransmitAt = 40;

using Packet = std::array<std::uint8_t, kPacketSize>;

// A 64-bit NTP time stamp (32.32 fixed point since 1900) of a system clock time.
inline std::uint64_t stamp_of(std::chrono::system_clock::time_point when) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    const std::uint64_t seconds = static_cast<std::uint64_t>(since_epoch / 1'000'000'000) + kNtpToUnixSeconds;
    const std::uint64_t fraction = (static_cast<std::uint64_t>(since_epoch % 1'000'000'000) << 32) / 1'000'000'000ULL;
    return (seconds << 32) | fraction;
}

// Seconds since the Unix epoch of an NTP time stamp.
inline double unix_seconds_of(std::uint64_t stamp) {
    const double seconds = static_cast<double>(stamp >> 32) - static_cast<double>(kNtpToUnixSeconds);
    return seconds + static_cast<double>(stamp & 0xffffffffULL) / 4294967296.0;
}

inline void put_stamp(Packet& packet, std::size_t at, std::uint64_t stamp) {
    for (std::size_t i = 0; i < 8; ++i) packet[at + i] = static_cast<std::uint8_t>(stamp >> (56 - 8 * i));
}

inline std::uint64_t get_stamp(const Packet& packet, std::size_t at) {
    std::uint64_t stamp = 0;
    for (std::size_t i = 0; i < 8; ++i) stamp = (stamp << 8) | packet[at + i];
    return stamp;
}

}  // namespace zemrak::ntp
