// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/waits.hpp"

#include <algorithm>
#include <atomic>

namespace zemrak::waits {
namespace {
std::atomic<double> factor{1.0};
}

void set_scale(double value) { factor = value; }
double scale() { return factor; }

std::chrono::steady_clock::duration scaled(std::chrono::duration<double> real) {
    // Negative, NaN and huge waits would overflow the clock's integer ticks.
    double seconds = real.count();
    if (!(seconds > 0)) seconds = 0;
    seconds = std::min(seconds, kLongestWait.count()) * factor.load();
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace zemrak::waits
