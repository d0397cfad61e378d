// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

namespace zemrak::waits {

// Every wait of the engine and the streams passes through here, so that a
// test can run 30-second waits in milliseconds. Production scale is 1.
// No wait lasts longer than this, whatever it was asked for.
inline constexpr std::chrono::duration<double> kLongestWait{86400.0};

void set_scale(double factor);
double scale();
// `real` clamped to [0, kLongestWait], times the scale.
std::chrono::steady_clock::duration scaled(std::chrono::duration<double> real);

}  // namespace zemrak::waits
