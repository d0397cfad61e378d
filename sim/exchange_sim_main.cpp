// SPDX-License-Identifier: GPL-3.0-or-later
// exchange-sim: the local exchange as a program of its own, for the demo,
// manual runs and benchmarks. Runs until SIGINT or SIGTERM.
#include "exchange_simulator.hpp"
#include "support/atomic_file.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include <unistd.h>

namespace {

// The defaults named here are only text. The values in force come from SimulatorOptions, except
// the log level and the work folder, which run_simulator fills in, so a changed default has to be
// changed here too. The literal ends at the first closing parenthesis directly followed by a
// double quote, so the text can't contain that pair.
const char* kUsage = R"(Usage: exchange-sim [options]

A local exchange over TLS on loopback: the web trading endpoints, the
session probe, /tokens.json, the IP echo (/?format=json), the public trade
stream /w3w/wsa/stream and the private order stream /w3w/stream.

Options:
  --seed N                  random seed (prices, sessions, faults); default 1
  --listen ADDRESS          address to listen on; default 127.0.0.1
  --port N                  exchange port (HTTPS and WSS); default any free port
  --control-port N          control surface port (HTTPS); default any free port
  --rtt-ms N                show a network round trip of N ms on the exchange
                            port: a relay on that port holds every chunk N/2 ms
                            in each direction, and a new connection N ms before
                            anything moves (its TCP handshake); the control
                            port is not delayed; at most 60000; default 0
  --sntp-offset SECONDS     the SNTP server on a loopback UDP port (named
                            "ntp_server" in --write-settings) answers this
                            many seconds ahead of the system clock, and risk
                            challenges check codes against that time; default 0
  --work-dir DIR            where ca.pem and session.txt are written;
                            default a new folder under the temp folder
  --write-settings FILE     write the client settings (hosts, CA file) as JSON
  --usdt AMOUNT             USDT in the funding wallet at start; default 1000
  --token-count N           list N tokens: the four demo tokens, then
                            Token k, symbol TKNk, as ALPHA_5kk; 1 to 60;
                            default 4
  --trades-per-second R     trades published per token and second; default 4
  --fast                    publish 5000 trades per token and second
  --volatility X            relative size of one price step; default 0.0005
  --bare-events             send stream events without {"stream","data"}
  --fill-mode MODE          immediate | delayed | partial | never; default immediate
  --fill-delay-ms N         delay of a delayed fill; default 500
  --partial-parts N         executions of a partial fill; default 3
  --partial-interval-ms N   time between partial executions; default 200
  --commission-asset A      base | usdt: where a buy's commission is taken; default base
  --commission-rate X       commission per fill; default 0.001
  --chinese-balance-message refuse short balances with "余额不足"
  --challenge-every N       answer every Nth placement with a risk challenge
  --challenge-lifetime-ms N an unanswered challenge holds placements this long;
                            default 120000
  --log-level LEVEL         debug | info | warning | error; default info
  --help                    this text

The account's authenticator secret is taken from the environment variable
ZEMRAK_SIM_TOTP_SECRET (Base32); without it the demo secret
JBSWY3DPEHPK3PXPJBSWY3DP is used.

At start the program prints the settings a client needs, one "key=value"
per line, then "ready". Control (HTTPS, same CA): GET /state, GET /session,
GET /settings, POST /control with a JSON object (see README).
)";

// Being noreturn lets the argument readers end in a catch without a return value and lets callers
// use a looked-up value right after the check. Exit code 2 marks wrong usage, 1 a failure while
// starting or running. std::exit skips the destructors of local objects; the calls all come from
// option reading, before the simulator exists.
[[noreturn]] void usage_error(const std::string& message) {
    std::cerr << "exchange-sim: " << message << "\nTry --help.\n";
    std::exit(2);
}

// std::stol stops at the first character it can't use, so the length comparison is what refuses
// "12x": used is 2, the size 3. Empty text and values too large for a long throw inside std::stol,
// and all of these cases end in the same usage error.
long number_argument(const std::string& option, const std::string& text) {
    try {
        std::size_t used = 0;
        long value = std::stol(text, &used);
        // Thrown only to reach the catch below, which words the message for every kind of bad
        // input.
        if (used != text.size() || value < 0) throw std::invalid_argument(text);
        return value;
    } catch (const std::exception&) {
        usage_error(option + " needs a whole number, not \"" + text + "\"");
    }
}

// Works like number_argument but takes fractions and exponents, so "2.5" and "1e3" are both
// accepted. A value beyond the range of a double, such as "1e999", makes std::stod throw and ends
// in the usage error.
double real_argument(const std::string& option, const std::string& text) {
    try {
        std::size_t used = 0;
        double value = std::stod(text, &used);
        if (used != text.size() || value < 0) throw std::invalid_argument(text);
        return value;
    } catch (const std::exception&) {
        usage_error(option + " needs a number, not \"" + text + "\"");
    }
}

// For amounts and rates: the text goes straight to a Decimal, never through a double, so "0.001"
// is not rounded to a binary fraction. Zero is accepted, negative values are not.
zsim::Decimal decimal_argument(const std::string& option, const std::string& text) {
    auto value = zsim::Decimal::try_parse(text);
    if (!value || value->is_negative()) usage_error(option + " needs a decimal number, not \"" + text + "\"");
    return *value;
}

}  // namespace

// Returns 0 after the help text or a stop by signal, and 1 when the simulator throws; wrong usage
// exits with 2 and does not return here. Options apply from left to right and a repeated one
// replaces the earlier value. --fast and --trades-per-second set the same field, so the later of
// the two wins.
int run_simulator(int argc, char** argv) {
    zsim::SimulatorOptions options;
    options.log_level = zsim::SimLogLevel::Info;
    std::string settings_file;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // Takes the argument after the option and moves i onto it, so a branch must call this
        // exactly once. For "--port 8080" at i = 1 it returns argv[2] and leaves i at 2, and the
        // loop goes on at 3. The next argument is taken even when it looks like an option itself.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error(option + " needs a value");
            return argv[++i];
        };
        // Ends the run at once: later arguments are not looked at, while a bad one before it has
        // already ended with a usage error.
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (option == "--seed") {
            options.seed = static_cast<std::uint64_t>(number_argument(option, value()));
        } else if (option == "--listen") {
            options.listen_address = value();
        } else if (option == "--port") {
            options.port = static_cast<std::uint16_t>(number_argument(option, value()));
        } else if (option == "--sntp-offset") {
            // May be negative: the desktop's clock ahead.
            auto offset = zsim::Decimal::try_parse(value());
            // real_argument would refuse the minus sign, so this option is parsed on its own. Both
            // limits are inclusive: 1e9 passes.
            if (!offset || offset->to_double() > 1e9 || offset->to_double() < -1e9) {
                usage_error(option + " needs a number of seconds, at most 1e9 either way");
            }
            options.sntp_offset_seconds = offset->to_double();
        } else if (option == "--rtt-ms") {
            long rtt = number_argument(option, value());
            // Compared while still a long; after narrowing to int a huge value could look small
            // and pass.
            if (rtt > 60000) usage_error("--rtt-ms must be at most 60000");
            options.rtt_ms = static_cast<int>(rtt);
        } else if (option == "--control-port") {
            options.control_port = static_cast<std::uint16_t>(number_argument(option, value()));
        } else if (option == "--work-dir") {
            options.work_dir = value();
        } else if (option == "--write-settings") {
            settings_file = value();
        } else if (option == "--usdt") {
            options.usdt = decimal_argument(option, value());
        } else if (option == "--token-count") {
            const long long count = number_argument(option, value());
            if (count < 1 || count > 60) usage_error("--token-count must be from 1 to 60");
            options.tokens = zsim::demo_tokens();
            // The minimum lets resize only shorten the list, never pad it with blank tokens. With
            // four demo tokens, a count of 2 keeps the first two and the loop below does not run;
            // a count of 6 keeps all four and the loop adds tokens 5 and 6.
            options.tokens.resize(std::min<std::size_t>(options.tokens.size(), static_cast<std::size_t>(count)));
            for (long long k = static_cast<long long>(options.tokens.size()) + 1; k <= count; ++k) {
                const std::string number = std::to_string(k);
                // Pads to two digits: k = 5 gives ALPHA_505 and k = 12 gives ALPHA_512. The limit
                // of 60 keeps every number within two digits.
                const std::string two = (k < 10 ? "0" : "") + number;
                options.tokens.push_back({"Token " + number + " (TKN" + number + ")", "TKN" + number, "ALPHA_5" + two,
                                          zemrak::Decimal::parse("1.5")});
            }
        } else if (option == "--trades-per-second") {
            options.trades_per_second = real_argument(option, value());
        } else if (option == "--fast") {
            options.trades_per_second = 5000;
        } else if (option == "--volatility") {
            options.volatility = real_argument(option, value());
        } else if (option == "--bare-events") {
            options.wrap_events = false;
        } else if (option == "--fill-mode") {
            static const std::map<std::string, zsim::FillMode> modes = {{"immediate", zsim::FillMode::Immediate},
                                                                        {"delayed", zsim::FillMode::Delayed},
                                                                        {"partial", zsim::FillMode::Partial},
                                                                        {"never", zsim::FillMode::Never}};
            // The match is exact and case-sensitive. usage_error does not return, so the iterator
            // is valid when it is read below.
            auto it = modes.find(value());
            if (it == modes.end()) usage_error("--fill-mode must be immediate, delayed, partial or never");
            options.fill_mode = it->second;
        } else if (option == "--fill-delay-ms") {
            options.fill_delay_ms = static_cast<int>(number_argument(option, value()));
        } else if (option == "--partial-parts") {
            options.partial_parts = static_cast<int>(number_argument(option, value()));
        } else if (option == "--partial-interval-ms") {
            options.partial_interval_ms = static_cast<int>(number_argument(option, value()));
        } else if (option == "--commission-asset") {
            std::string asset = value();
            if (asset != "base" && asset != "usdt") usage_error("--commission-asset must be base or usdt");
            options.market.commission_asset =
                asset == "base" ? zsim::CommissionAsset::Base : zsim::CommissionAsset::Usdt;
        } else if (option == "--commission-rate") {
            options.market.commission_rate = decimal_argument(option, value());
        } else if (option == "--chinese-balance-message") {
            options.market.chinese_balance_message = true;
        } else if (option == "--challenge-every") {
            options.challenge_every = static_cast<int>(number_argument(option, value()));
        } else if (option == "--challenge-lifetime-ms") {
            options.challenge_lifetime_ms = static_cast<int>(number_argument(option, value()));
        } else if (option == "--log-level") {
            static const std::map<std::string, zsim::SimLogLevel> levels = {{"debug", zsim::SimLogLevel::Debug},
                                                                            {"info", zsim::SimLogLevel::Info},
                                                                            {"warning", zsim::SimLogLevel::Warning},
                                                                            {"error", zsim::SimLogLevel::Error}};
            auto it = levels.find(value());
            if (it == levels.end()) usage_error("--log-level must be debug, info, warning or error");
            options.log_level = it->second;
        } else {
            // Also reached by a bare word, since no positional arguments are taken.
            usage_error("unknown option " + option);
        }
    }
    // An empty variable counts as unset and leaves the secret that SimulatorOptions starts with.
    if (const char* secret = std::getenv("ZEMRAK_SIM_TOTP_SECRET"); secret != nullptr && *secret != '\0') {
        options.totp_secret = secret;
    }
    // The process id separates simulators running at the same time. This has to be settled before
    // the simulator receives its options, and the session_file line printed below uses the same
    // path.
    if (options.work_dir.empty()) {
        options.work_dir = std::filesystem::temp_directory_path() / ("zemrak-sim-" + std::to_string(getpid()));
    }

    // Signals are taken by sigwait below, not by handlers.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before the simulator is built: threads inherit the mask of the thread that starts
    // them, and one that had these signals unblocked could take SIGTERM with its default action
    // and kill the process without a stop. A signal that arrives during startup stays pending, and
    // sigwait then returns at once.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        zsim::ExchangeSimulator simulator(options);
        auto settings = simulator.client_settings();
        if (!settings_file.empty()) {
            // Written before "ready" is printed, so a script that waits for that line finds the
            // file in place.
            zemrak::write_file_atomically(settings_file, zemrak::dump_pretty(settings), zemrak::FileAccess::OwnerOnly);
        }
        // Every setting has to be a JSON string; get throws for a number or a boolean, and the
        // program would end with exit code 1 before "ready".
        for (const auto& [key, item] : settings.items()) std::cout << key << "=" << item.get<std::string>() << "\n";
        // The control port is asked of the simulator, not read from the options, where it may have
        // been left open for any free port. "ready" stays last, and std::endl flushes it: output
        // to a pipe is buffered, and a waiting parent would otherwise see nothing while this
        // thread sits in sigwait.
        std::cout << "session_file=" << (options.work_dir / "session.txt").string() << "\n"
                  << "control_url=https://127.0.0.1:" << simulator.control_port() << "\n"
                  << "ready" << std::endl;
        int received = 0;
        // Blocks the main thread until either signal arrives. Which one it was makes no difference
        // to the stop or the exit code.
        sigwait(&signals, &received);
        simulator.stop();
    } catch (const std::exception& e) {
        std::cerr << "exchange-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// Nothing may end the simulator without a line.
int main(int argc, char** argv) {
    // Catches what the try in run_simulator does not: exceptions from reading options or finding
    // the temp folder, and ones not derived from std::exception. Uncaught, they would end in
    // std::terminate. Usage errors don't pass through here, because std::exit ends the process
    // directly.
    try {
        return run_simulator(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "exchange-sim: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "exchange-sim: unknown exception" << std::endl;
    }
    // Reached only after one of the handlers above, as the try block returns by itself.
    return 1;
}
