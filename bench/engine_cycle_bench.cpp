// SPDX-License-Identifier: GPL-3.0-or-later
// Engine cycles against exchange-sim (its own process, immediate fills, a
// still price, no pause between cycles; no added latency unless --rtt-ms):
//  1. the cycle time at real time scale (median, 90th percentile, maximum),
//     and its overhead over the
//     floor: 0.5 s before the first sell and two order round trips on kept
//     connections (2 x the added round trip + the server's time);
//  2. how long a final report lies in the book before its wait takes it;
//  3. resident memory after a warm-up and after many cycles with waits scaled.
// Usage: engine_cycle_bench [--rtt-ms N] [CYCLES] [SCALED_CYCLES] (see kUsage below)
#include "bench_args.hpp"
#include "core/engine/run_to_end.hpp"
#include "core/engine/trading_bot.hpp"
#include "core/engine/waits.hpp"
#include "core/exchange/https_exchange.hpp"
#include "core/session/session_capture.hpp"
#include "support/process_log.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zemrak;
using Clock = std::chrono::steady_clock;

namespace {

// Starts exchange-sim as a child process, times plain requests against it, then runs the engine
// twice in this process: at real time scale for the cycle times, and with waits at 1% for memory
// growth. Simulator owns the child and gives its host, certificate file and session file to both
// kinds of measurement. Recorder turns the engine's callbacks into time points and memory samples,
// which run_engine reduces to a RunResult for main to print. The real-time run must come first,
// because the wait scale is global and is not set back.
const bench::Usage kUsage{"engine_cycle_bench", "[--rtt-ms N] [CYCLES] [SCALED_CYCLES]",
                          "Runs the engine against its own exchange-sim process and prints the cycle\n"
                          "time (median, 90th percentile, maximum), the final-report pickup delay and\n"
                          "resident memory.\n\n"
                          "  --rtt-ms N     exchange-sim shows a network round trip of N ms (0 to 60000); default 0\n"
                          "  CYCLES         cycles at real time scale, for the cycle time; at least 2; default 20\n"
                          "  SCALED_CYCLES  cycles with waits scaled to 1%, for memory growth (measured\n"
                          "                 from cycle 50 on); at least 51; default 1000\n"};

// A file that cannot be opened gives an empty string, not an error; the Simulator constructor
// relies on this while it polls for output that may not exist yet.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns -1 when the status text has no VmRSS line.
long rss_kib() {
    std::smatch match;
    std::string status = read_file("/proc/self/status");
    std::regex line("VmRSS:\\s+(\\d+) kB");
    return std::regex_search(status, match, line) ? std::stol(match[1]) : -1;
}

// The value below which `share` of the values lie (nearest rank).
double quantile(std::vector<double> values, double share) {
    // Without this guard size() - 1 would wrap around to a huge unsigned number.
    if (values.empty()) return 0;
    // Adding 0.5 before the cast rounds to the nearest index: 19 values and a share of 0.9 give
    // 0.9 * 18 + 0.5 = 16.7, so index 16, the 17th smallest. A share of 1.0 gives the last index,
    // the maximum.
    auto rank = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    // Puts only the wanted rank in its sorted place; the reordering stays in this function because
    // `values` is a copy.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
    return values[rank];
}

double median(std::vector<double> values) { return quantile(std::move(values), 0.5); }

// Ties the child process and its files to one scope. Pass it by reference: a copy's destructor
// would end the same child and delete the same files.
struct Simulator {
    pid_t pid = -1;
    std::string dir;
    std::string host;
    std::string ca_file;

    explicit Simulator(long long rtt_ms) {
        dir = "/tmp/zemrak-cycle-bench-" + std::to_string(getpid());
        // Lies beside the work directory, not in it, so the destructor removes it separately.
        std::string out = dir + ".out";
        std::string rtt = std::to_string(rtt_ms);
        // Holds bare pointers into `dir` and `rtt`, so both strings must stay alive and unchanged
        // until the child has called execv.
        std::vector<const char*> args{ZEMRAK_SIM_BIN,        "--work-dir", dir.c_str(),   "--volatility", "0",
                                      "--trades-per-second", "20",         "--log-level", "error"};
        if (rtt_ms > 0) {
            args.push_back("--rtt-ms");
            args.push_back(rtt.c_str());
        }
        args.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDOUT_FILENO);
            execv(ZEMRAK_SIM_BIN, const_cast<char* const*>(args.data()));
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
            // copied from the parent, which sees the failure only as missing output.
            _exit(127);
        }
        // Polls for at most 200 * 25 ms = 5 s. The newlines on both sides make "ready" match only
        // as a whole line that follows another one.
        for (int i = 0; i < 200 && read_file(out).find("\nready\n") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        std::smatch match;
        std::string text = read_file(out);
        // `host` stays empty when no web_host= was printed, and main takes that as a failed start.
        if (std::regex_search(text, match, std::regex("web_host=(\\S+)"))) host = match[1];
        ca_file = dir + "/ca.pem";
    }
    ~Simulator() {
        kill(pid, SIGTERM);
        // Waits for the child to end before its directory is deleted, so it cannot write there
        // during the removal.
        waitpid(pid, nullptr, 0);
        std::filesystem::remove_all(dir);
        std::filesystem::remove(dir + ".out");
    }
};

// `total` must be set before the run starts, since it decides which completion takes the final
// memory sample.
class Recorder : public EngineListener {
public:
    std::vector<Clock::time_point> completions;
    long rss_warm = 0;
    long rss_end = 0;
    long long total = 0;
    void log_entries(const std::vector<LogEntry>&) override {}
    void cycle_summary(long long completed, long long, const Decimal&, const Decimal&) override {
        completions.push_back(Clock::now());
        // The time point is taken before the memory is read, so the cost of reading falls into the
        // next interval. A run of fewer than 50 cycles leaves rss_warm at 0.
        if (completed == 50) rss_warm = rss_kib();
        if (completed == total) rss_end = rss_kib();
    }
};

struct RunResult {
    std::vector<double> cycle_seconds;
    std::vector<double> pickup_us;
    long rss_warm = 0;
    long rss_end = 0;
    TradingState end = TradingState::ATTEMPTING_BUY;
};

// Blocks until the bot has ended. Each call builds its own loop, bot and exchange, so two runs
// have only the process and the simulator in common.
RunResult run_engine(const Simulator& sim, long long cycles) {
    DeploymentSettings deployment;
    deployment.web_host = sim.host;
    deployment.stream_host = sim.host;
    deployment.ca_file = sim.ca_file;
    HeaderMap headers = _internal_parse_headers(read_file(sim.dir + "/session.txt"));
    EngineSettings settings;
    settings.BASE_ASSET = "ALPHA_101";
    settings.QUOTE_ASSET = "USDT";
    settings.CANCEL_ID = "ALPHA_101USDT";
    settings.TRADE_AMOUNT_USDT = 10;
    settings.TOTAL_CYCLES = cycles;
    settings.PRICE_PRECISION = Decimal::parse("0.00000001");
    settings.QUANTITY_PRECISION = Decimal::parse("0.01");
    settings.DUST_THRESHOLD = 1;
    settings.REQUEST_HEADERS = headers;
    // The session is probed before the bot exists, so this request is in no measured cycle.
    settings.LISTEN_KEY = probe_session(headers, deployment).listen_key;
    settings.PUBLIC_STREAM_NAME = "alpha_101usdt@aggTrade";

    Recorder recorder;
    recorder.total = cycles;
    EventLoop loop;
    TradingBot bot(loop, settings, &recorder, std::make_shared<HttpsExchange>(settings, deployment));
    RunOutcome outcome = run_to_end(loop, bot, &recorder);

    RunResult result;
    // Each value is the gap between two successive completions, so the first cycle, with its
    // start-up work, is left out: 20 completions give 19 values.
    for (std::size_t i = 1; i < recorder.completions.size(); ++i) {
        result.cycle_seconds.push_back(
            std::chrono::duration<double>(recorder.completions[i] - recorder.completions[i - 1]).count());
    }
    for (auto delay : bot.report_pickup_delays())
        result.pickup_us.push_back(static_cast<double>(delay.count()) / 1000.0);
    result.rss_warm = recorder.rss_warm;
    result.rss_end = recorder.rss_end;
    result.end = outcome.end_state;
    return result;
}

// The median of 20 calls keeps one slow call, such as a first one that opens the connection, from
// shifting the result.
double round_trip_ms(const Simulator& sim) {
    DeploymentSettings deployment;
    deployment.web_host = sim.host;
    deployment.ca_file = sim.ca_file;
    BinanceAPIClient client(_internal_parse_headers(read_file(sim.dir + "/session.txt")), deployment);
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) {
        auto start = Clock::now();
        client.get_open_orders();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return median(times);
}

// Takes "--rtt-ms N" (or "--rtt-ms=N") out of the arguments; the rest are positional.
long long take_rtt_option(int& argc, char** argv) {
    // Stays empty when the option is absent, so whole_argument falls back to 0; when the option is
    // repeated, the last value wins.
    std::vector<std::string> value;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--rtt-ms") {
            if (i + 1 >= argc) bench::usage_error(kUsage, "--rtt-ms needs a number");
            value = {argv[++i]};
        } else if (argument.rfind("--rtt-ms=", 0) == 0) {
            value = {argument.substr(9)};
        } else {
            // Closes the gaps in place; `kept` never passes `i`, so no unread argument is
            // overwritten. "--rtt-ms 30 50" leaves only "50" after the program name.
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return bench::whole_argument(kUsage, value, 0, "--rtt-ms", 0, 0, 60000);
}

}  // namespace

int main(int argc, char** argv) {
    // Must run before positional_arguments, which would refuse --rtt-ms as an unknown option.
    long long rtt_ms = take_rtt_option(argc, argv);
    auto arguments = bench::positional_arguments(kUsage, argc, argv, 2);
    // At least 2, because one interval needs two completions.
    long long real_cycles = bench::whole_argument(kUsage, arguments, 0, "CYCLES", 20, 2);
    long long scaled_cycles = bench::whole_argument(kUsage, arguments, 1, "SCALED_CYCLES", 1000, 51);
    process_log::set_sink([](std::string_view) {});
    Simulator sim(rtt_ms);
    if (sim.host.empty()) {
        std::fprintf(stderr, "exchange-sim did not start\n");
        return 1;
    }
    double rtt = round_trip_ms(sim);

    RunResult real = run_engine(sim, real_cycles);
    double cycle_ms = median(real.cycle_seconds) * 1000;
    // A request on a kept connection takes the added round trip plus the
    // server's time, so two of them make the floor's request part.
    double floor_ms = 500 + 2 * rtt;
    std::printf("added round trip: %lld ms\n", rtt_ms);
    std::printf("HTTPS round trip on a kept connection (median): %.2f ms (server time %.2f ms)\n", rtt,
                rtt - static_cast<double>(rtt_ms));
    double p90_ms = quantile(real.cycle_seconds, 0.9) * 1000;
    double max_ms = quantile(real.cycle_seconds, 1.0) * 1000;
    std::printf(
        "cycle time at scale 1 (%zu cycles): median %.1f ms, p90 %.1f ms, max %.1f ms; floor %.1f ms; "
        "overhead median %.1f ms, p90 %.1f ms, max %.1f ms (%s)\n",
        real.cycle_seconds.size(), cycle_ms, p90_ms, max_ms, floor_ms, cycle_ms - floor_ms, p90_ms - floor_ms,
        max_ms - floor_ms, std::string(state_name(real.end)).c_str());
    // Guards the dereference: max_element on an empty list returns end().
    std::printf("final report to wait return: median %.1f us, max %.1f us over %zu reports\n", median(real.pickup_us),
                real.pickup_us.empty() ? 0.0 : *std::max_element(real.pickup_us.begin(), real.pickup_us.end()),
                real.pickup_us.size());

    waits::set_scale(0.01);
    RunResult scaled = run_engine(sim, scaled_cycles);
    // A run that stops early leaves rss_end at 0, so the growth only means something together with
    // the end state in parentheses.
    std::printf("RSS after 50 cycles: %ld KiB; after %lld cycles: %ld KiB; growth %ld KiB (%s)\n", scaled.rss_warm,
                scaled_cycles, scaled.rss_end, scaled.rss_end - scaled.rss_warm,
                std::string(state_name(scaled.end)).c_str());
    return 0;
}
