/*
 * Multiplies waits by one process-wide atomic factor: with 0.01 set, 3 seconds become 30
 * milliseconds on the steady clock.
 */
#include "core/waits.hpp"

#include <atomic>

namespace zemrak::waits {
namespace {
std::atomic<double> factor{1.0};
}

void set_scale(double value) { factor = value; }
double scale() { return factor; }

std::chrono::steady_clock::duration scaled(std::chrono::duration<double> real) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(real * factor.load());
}

}  // namespace zemrak::waits
