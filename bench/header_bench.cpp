// SPDX-License-Identifier: GPL-3.0-or-later
// A 1 MB paste of about 100,000 headers: parsing it and building the wire list.
#include "core/session/session_capture.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Builds one synthetic paste of numbered, distinct headers and times two stages on it: parsing the
// text, and listing the wire entries of an already parsed map. Lines run from "h0: v" to "h101009:
// v", which makes 101,010 lines and exactly 1,000,000 bytes.
std::string megabyte_paste() {
    std::string paste;
    for (int i = 0; paste.size() < 1000000; ++i) paste += "h" + std::to_string(i) + ": v\n";
    return paste;
}

void BM_parse_megabyte_paste(benchmark::State& state) {
    const std::string paste = megabyte_paste();
    std::size_t headers = 0;
    for (auto _ : state) {
        auto map = zemrak::_internal_parse_headers(paste);
        headers = map.size();
        benchmark::DoNotOptimize(map);
    }
    // Reports how many headers the last parse kept, so a change in parsing shows beside the
    // timing.
    state.counters["headers"] = static_cast<double>(headers);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * paste.size()));
}
BENCHMARK(BM_parse_megabyte_paste)->Unit(benchmark::kMillisecond);

void BM_wire_entries_of_megabyte_paste(benchmark::State& state) {
    // Parsed once outside the loop, so only wire_entries is timed.
    const auto map = zemrak::_internal_parse_headers(megabyte_paste());
    for (auto _ : state) benchmark::DoNotOptimize(map.wire_entries());
}
BENCHMARK(BM_wire_entries_of_megabyte_paste)->Unit(benchmark::kMillisecond);

}  // namespace
