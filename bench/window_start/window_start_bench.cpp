// SPDX-License-Identifier: GPL-3.0-or-later
// How long the program's window takes from the start of its process to its
// first paint, beside a bare Qt window, and the memory each holds then.
// Needs a display (run it under xvfb-run). Usage: window_start_bench [RUNS]
#include "../bench_args.hpp"
#include "first_paint.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Starts the two window programs in turns as child processes and compares their medians.
// start_once reads the "painted" line that a child prints at its first paint and sets it against a
// clock reading taken just before the launch. main first prepares a temporary home folder and the
// environment, which the children inherit, so both must be ready before the first start. One extra
// start with --phases then gives the breakdown, apart from the medians.
const bench::Usage kUsage{
    "window_start_bench", "[RUNS]",
    "RUNS: starts of each window, taken in turns (default 15). Prints the median time from process\n"
    "start to first paint and the resident memory then, for the program's window and a bare Qt window,\n"
    "and the program's start-up phases of one more start. Run it under xvfb-run.\n"};

struct Start {
    double milliseconds = 0;
    double megabytes = 0;
};

// Runs `command`, whose last line is "painted <µs> <kB>"; all lines are kept.
Start start_once(const std::string& command, std::vector<std::string>& lines) {
    // Read before popen, so launching the shell and loading the program count too. The child's
    // time can be subtracted because the monotonic clock is common to all processes of the system.
    const long long began = bench::monotonic_microseconds();
    FILE* child = popen((command + " 2>/dev/null").c_str(), "r");
    if (!child) throw std::runtime_error("cannot start " + command);
    char buffer[256];
    Start start;
    bool painted = false;
    while (std::fgets(buffer, sizeof buffer, child)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
        long long at = 0;
        long long kilobytes = 0;
        // Phase lines such as "main 123" fail on the literal word and are only stored.
        if (std::sscanf(line.c_str(), "painted %lld %lld", &at, &kilobytes) == 2) {
            // With `began` at 1000000, a line "painted 1185000 92160" gives 185.0 ms and 90.0 MB.
            start = {(at - began) / 1000.0, kilobytes / 1024.0};
            painted = true;
        }
    }
    // pclose stands first so that it runs, and the child is waited for, even when nothing was
    // painted.
    if (pclose(child) != 0 || !painted) throw std::runtime_error(command + " did not paint its window");
    return start;
}

// Needs at least one value, which the minimum of 1 for RUNS ensures. An even count takes the upper
// middle: of 4 values, the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = bench::positional_arguments(kUsage, argc, argv, 1);
    const long long runs = bench::whole_argument(kUsage, arguments, 0, "RUNS", 15, 1, 1000);
    // The window programs are looked up beside this executable, so the current directory does not
    // matter.
    const std::filesystem::path folder = std::filesystem::canonical("/proc/self/exe").parent_path();
    // The program's folder: a cached token list, so no download is waited for.
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("zemrak-start-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    std::ofstream(home / "tokens_cache.json") << R"([{"name":"Zeta Network","symbol":"ZETA","base_asset":"ALPHA_101"},)"
                                              << R"({"name":"Yotta","symbol":"YOT","base_asset":"ALPHA_102"}])";
    setenv("ZEMRAK_HOME", home.c_str(), 1);
    setenv("ZEMRAK_NTP_SERVER", "", 1);
    const std::string bare = (folder / "bare_window_start").string();
    const std::string program = (folder / "program_window_start").string();
    std::vector<double> bare_ms, program_ms, bare_mb, program_mb;
    try {
        std::vector<std::string> ignored;
        start_once(bare, ignored);  // the first start fills the caches for both
        start_once(program, ignored);
        // Alternating the two spreads a change in machine load over both medians instead of one.
        for (long long i = 0; i < runs; ++i) {
            const Start b = start_once(bare, ignored);
            const Start p = start_once(program, ignored);
            bare_ms.push_back(b.milliseconds);
            bare_mb.push_back(b.megabytes);
            program_ms.push_back(p.milliseconds);
            program_mb.push_back(p.megabytes);
        }
        std::printf("first paint, median of %lld starts:\n", runs);
        std::printf("  bare Qt window     %7.1f ms  %6.1f MB\n", median(bare_ms), median(bare_mb));
        std::printf("  program's window   %7.1f ms  %6.1f MB\n", median(program_ms), median(program_mb));
        std::printf("  ratio              %7.2f\n", median(program_ms) / median(bare_ms));
        // A fresh list, so that only the lines of the --phases start are printed below.
        std::vector<std::string> lines;
        const long long began = bench::monotonic_microseconds();
        start_once(program + " --phases", lines);
        std::printf("phases of one start (ms from process start):\n");
        for (const std::string& line : lines) {
            char name[64];
            long long at = 0;
            // The "painted" line matches as well, through its first number, so the first paint is
            // listed with the phases. The width 63 leaves room for the terminating null in `name`.
            if (std::sscanf(line.c_str(), "%63s %lld", name, &at) == 2) {
                std::printf("  %-14s %7.1f\n", name, (at - began) / 1000.0);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window_start_bench: %s\n", e.what());
        std::filesystem::remove_all(home);
        return 1;
    }
    std::filesystem::remove_all(home);
    return 0;
}
