// SPDX-License-Identifier: GPL-3.0-or-later
// zemrak-cli: one run of the engine without a window, for servers and for
// end-to-end tests; and the session capture from a pasted header text.
#include "cli/stop_command.hpp"
#include "cli/stop_requests.hpp"
#include "config/bot_config.hpp"
#include "config/deployment_settings.hpp"
#include "config/token_settings.hpp"
#include "core/checks/proxy_check.hpp"
#include "core/engine/run_to_end.hpp"
#include "core/engine/trading_bot.hpp"
#include "core/engine/waits.hpp"
#include "core/exchange/token_catalogue.hpp"
#include "core/history/trade_history.hpp"
#include "core/session/local_config_reader.hpp"
#include "core/session/run_request.hpp"
#include "core/session/session_capture.hpp"
#include "core/session/setting_numbers.hpp"
#include "core/session/run_session.hpp"
#include "core/session/token_lock.hpp"
#include "support/console.hpp"
#include "support/core_dumps.hpp"
#include "support/environment.hpp"
#include "support/process_log.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <map>

using namespace zemrak;

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitBadArguments = 2;
constexpr int kExitAwaitingFunds = 3;
constexpr int kExitInvalidSession = 4;

const char* kUsage = R"(Usage:
  zemrak-cli capture [--proxy-type none|http|socks5] [--proxy-string TEXT]
      Reads a browser's request headers from standard input, proves them by
      fetching a listen key, and saves config.json. A proxy string with a
      password on the command line is visible to every local user in the
      process list: set it in ZEMRAK_PROXY_STRING instead (used when
      --proxy-string is absent). A proxy of the wrong shape is refused (2).
  zemrak-cli history [--days N]
      Prints the journals of the app folder (every copy's) day by day: per
      token and in total, cycles, bought USDT, four-fold volume, profit and
      cost per 1000 USDT, for the last N days (default 30).
  zemrak-cli stop --base-asset ASSET [--wait SECONDS]
      Asks the run of ASSET in this app folder (started from another
      console) to stop as Ctrl+C would, through its final sweep, and waits
      for its end (at most SECONDS, default 900). 0 once it ended; 1 when
      none runs or the wait ran out.
  zemrak-cli run --base-asset ASSET [options]
      Validates the saved session and runs the trading engine once.
      --symbol TEXT           the token's display symbol (default: the token list's)
      --cycles N              cycles to complete (default 100)
      --amount USDT           USDT per buy (default 10)
      --delay SECONDS         pause between cycles (default 2.0)
      --random-delay on|off   draw the pause around the delay (default on)
      --amount-float on|off   vary each buy amount (default on)
      --patience SECONDS      how long the sweeps wait for an exchange that
                              cannot be reached (default 600)
      --stop-grace SECONDS    after a stop request, how long the leg at work
                              may go on before the final sweep (default 60)
      --loss-limit USDT       stop (through the final sweep) once the run has
                              lost this much (default none)
      --target-volume USDT    stop (through the final sweep) once the run has
                              bought this much (default none)
      --totp-stdin            read the authenticator secret from standard input
      --verbose               print every log entry, not only SUMMARY ones
  The authenticator secret may also come from ZEMRAK_TOTP_SECRET; it is never
  taken from the command line. ZEMRAK_WAIT_SCALE scales every wait (tests).

Exit codes: 0 stopped successfully (capture: session proven and saved),
3 awaiting funds, 4 invalid session (also a run that met an expired one, or a risk
challenge with no authenticator secret), 2 bad arguments or settings (run: also
another copy of the same token running on this app folder), 1 otherwise
(capture: config.json could not be saved; run: a failure or a fatal stop).
)";

[[noreturn]] void fail_arguments(const std::string& message) {
    std::cerr << "zemrak-cli: " << message << "\n";
    std::exit(kExitBadArguments);
}

// Prints log entries: SUMMARY ones, or every one when verbose. The engine
// also writes each entry but DEBUG ones to the process log on standard
// error: when both show in one console, the console has them from there.
class ConsoleListener : public EngineListener {
public:
    explicit ConsoleListener(bool verbose) : verbose_(verbose), shown_on_stderr_(outputs_share_a_console()) {}
    void log_entries(const std::vector<LogEntry>& entries) override {
        for (const auto& entry : entries) {
            if (shown_on_stderr_ && entry.level != "DEBUG") continue;
            if (verbose_ || entry.level == "SUMMARY") std::cout << entry.text << std::endl;
        }
    }
    void cycle_summary(long long, long long, const Decimal&, const Decimal&) override {}

private:
    bool verbose_;
    bool shown_on_stderr_;
};

void summary_line(const std::string& text) { std::cout << text << std::endl; }

// The deployment settings, read once for the whole process; an unusable
// settings file ends the runner with its line.
DeploymentSettings load_settings_or_exit() {
    try {
        DeploymentSettings settings = DeploymentSettings::load_default();
        set_deployment_settings(settings);
        return settings;
    } catch (const SettingsFileError& e) {
        fail_arguments(e.what());
    }
}

void apply_wait_scale() {
    if (const char* scale = std::getenv("ZEMRAK_WAIT_SCALE")) {
        auto value = parse_float_setting(scale);
        if (!value || *value <= 0) fail_arguments("ZEMRAK_WAIT_SCALE must be a positive number");
        waits::set_scale(*value);
    }
}

int capture(int argc, char** argv) {
    std::string proxy_type = "none";
    std::string proxy_string;
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        if (i + 1 >= argc) fail_arguments(option + " needs a value");
        if (option == "--proxy-type") {
            proxy_type = argv[++i];
            if (proxy_type != "none" && proxy_type != "http" && proxy_type != "socks5") {
                fail_arguments("--proxy-type must be none, http or socks5");
            }
        } else if (option == "--proxy-string") {
            proxy_string = argv[++i];
        } else {
            fail_arguments("unknown option " + option);
        }
    }
    // A proxy password on the command line is visible to every local user
    // (the process list): the environment may carry the proxy instead.
    if (proxy_string.empty()) {
        proxy_string = environment_text("ZEMRAK_PROXY_STRING").value_or("");
    }
    if (proxy_format_warning(proxy_type, proxy_string)) {
        fail_arguments(
            "代理格式不正确（格式应为 IP:端口 或 IP:端口:用户名:密码），为免直连暴露本机地址，已拒绝解析请求头。");
    }
    // Read up to one byte past the paste's limit: enough to refuse it, and
    // an endless input cannot fill memory.
    std::string pasted(kMaxPasteBytes + 1, '\0');
    std::cin.read(pasted.data(), static_cast<std::streamsize>(pasted.size()));
    pasted.resize(static_cast<std::size_t>(std::cin.gcount()));
    if (pasted.find_first_not_of(" \t\r\n") == std::string::npos)
        fail_arguments("no request headers on standard input");
    switch (capture_session(pasted, proxy_type, proxy_string, load_settings_or_exit(), summary_line)) {
        case CaptureResult::Saved: return kExitSuccess;
        case CaptureResult::NotSaved: return kExitFailure;
        case CaptureResult::Failed: break;
    }
    return kExitInvalidSession;
}

struct RunOptions {
    std::string base_asset;
    std::string symbol;
    std::string cycles = "100";
    std::string amount = "10";
    std::string delay = "2.0";
    std::string patience = "600";
    std::string stop_grace = "60";
    std::string loss_limit;
    std::string target_volume;
    bool random_delay = true;
    bool amount_float = true;
    bool totp_stdin = false;
    bool verbose = false;
};

bool on_off(const std::string& option, const std::string& value) {
    if (value == "on") return true;
    if (value == "off") return false;
    fail_arguments(option + " must be on or off");
}

RunOptions parse_run_options(int argc, char** argv) {
    RunOptions options;
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail_arguments(option + " needs a value");
            return argv[++i];
        };
        if (option == "--base-asset") options.base_asset = value();
        else if (option == "--symbol") options.symbol = value();
        else if (option == "--cycles") options.cycles = value();
        else if (option == "--amount") options.amount = value();
        else if (option == "--delay") options.delay = value();
        else if (option == "--random-delay") options.random_delay = on_off(option, value());
        else if (option == "--amount-float") options.amount_float = on_off(option, value());
        else if (option == "--patience") options.patience = value();
        else if (option == "--stop-grace") options.stop_grace = value();
        else if (option == "--loss-limit") options.loss_limit = value();
        else if (option == "--target-volume") options.target_volume = value();
        else if (option == "--totp-stdin") options.totp_stdin = true;
        else if (option == "--verbose") options.verbose = true;
        else fail_arguments("unknown option " + option);
    }
    if (options.base_asset.empty()) fail_arguments("请选择代币。 (--base-asset)");
    return options;
}

// Reads the authenticator secret: a line of standard input, or the environment.
std::string read_totp_secret(bool from_stdin) {
    std::string secret;
    if (from_stdin) {
        std::getline(std::cin, secret);
        while (!secret.empty() && (secret.back() == '\r' || secret.back() == ' ')) secret.pop_back();
        if (secret.empty()) fail_arguments("--totp-stdin: 标准输入中没有验证码密钥。");
    } else {
        secret = environment_text("ZEMRAK_TOTP_SECRET").value_or("");
    }
    if (!secret.empty() && !is_valid_totp_secret_form(secret)) {
        fail_arguments("密钥格式不正确：需要至少16位，只能包含大写字母A-Z和数字2-7。");
    }
    return secret;
}

// Takes the run's settings into the record, with the window's refusals.
void apply_run_settings(const RunOptions& options) {
    const RunFormCheck checked =
        check_run_form(RunForm{options.cycles, options.amount, options.delay, options.random_delay,
                               options.amount_float, options.loss_limit, options.target_volume},
                       bot_config());
    if (!checked.request) fail_arguments(checked.refusal);
    auto patience = parse_float_setting(options.patience);
    if (!patience || !(*patience > 0)) fail_arguments("--patience must be a number of seconds above 0");
    auto stop_grace = parse_float_setting(options.stop_grace);
    if (!stop_grace || !(*stop_grace >= 0)) fail_arguments("--stop-grace must be a number of seconds, 0 or more");
    std::string secret = read_totp_secret(options.totp_stdin);
    bot_config().update([&](BotSettings& s) {
        s.TOTP_SECRET = secret;
        s.EXCHANGE_PATIENCE_SECONDS = *patience;
        s.STOP_GRACE_SECONDS = *stop_grace;
    });
}

// Checks the token against the token list (downloaded, else the cache)
// before anything is sent: for a token the exchange does not have, no price
// would ever come and the run would wait for ever. Without any list the run
// goes on unchecked. An absent --symbol takes the list's.
void check_token_against_list(RunOptions& options) {
    const std::vector<TokenEntry> tokens = load_tokens_from_web(summary_line);
    if (tokens.empty()) {
        summary_line("⚠️ 无法取得代币列表，未核对代币 " + options.base_asset + "，继续运行。");
        if (options.symbol.empty()) options.symbol = options.base_asset;
        return;
    }
    const auto token = std::find_if(tokens.begin(), tokens.end(),
                                    [&](const TokenEntry& entry) { return entry.base_asset == options.base_asset; });
    if (token == tokens.end()) fail_arguments("代币列表中没有 " + options.base_asset + "，已拒绝运行。");
    if (!options.symbol.empty() && options.symbol != token->symbol) {
        fail_arguments(options.base_asset + " 的代币符号是 " + token->symbol + "，与 --symbol " + options.symbol +
                       " 不符，已拒绝运行。");
    }
    options.symbol = token->symbol;
}

// A proxy that is set but has the wrong shape would make every request go
// direct and show the operator's own address: the runner refuses it.
void refuse_misshapen_proxy() {
    auto [type, text] = bot_config().read([](const BotSettings& s) { return std::pair(s.PROXY_TYPE, s.PROXY_STRING); });
    if (!proxy_format_warning(type, text)) return;
    fail_arguments("代理格式不正确（格式应为 IP:端口 或 IP:端口:用户名:密码），为免直连暴露本机地址，已拒绝运行。");
}

// The first stop request stops the engine (through the final sweep; at
// once when the system is about to end the process); a second one ends the
// process at once, and says what that leaves.
void hand_stop_requests_to_run(TradingBot& bot, const std::string& base_asset) {
    hand_stop_requests_to(
        [&bot](bool urgent) {
            if (urgent) {
                bot.stop_without_grace();
            } else {
                bot.stop();
            }
        },
        [base_asset] {
            const std::string line = "⛔ 已强制退出：未执行最终清扫，" + base_asset + " 的挂单和持仓可能仍在账户中。";
            std::cout << line << std::endl;
            process_log::error(line);  // the day's log file keeps it after the console is gone
            std::_Exit(kExitFailure);
        });
}

int exit_code_for(const RunOutcome& outcome) {
    if (!outcome.failure.empty()) return kExitFailure;
    if (outcome.session_expired || outcome.challenge_without_key) return kExitInvalidSession;
    // The amount cannot buy: as a bad argument, told once the price is known.
    if (outcome.amount_refused_by_rules) return kExitBadArguments;
    switch (outcome.end_state) {
        case TradingState::STOPPED_SUCCESS: return kExitSuccess;
        case TradingState::STOPPED_AWAITING_FUNDS: return kExitAwaitingFunds;
        default: return kExitFailure;
    }
}

int run(int argc, char** argv) {
    RunOptions options = parse_run_options(argc, argv);
    apply_run_settings(options);

    DeploymentSettings settings = load_settings_or_exit();
    const LocalConfigRead saved = read_local_config(_get_config_path());
    if (saved.status == LocalConfigRead::Status::Missing) {
        summary_line("缺少必要配置，请先解析请求头。");
        return kExitInvalidSession;
    }
    if (saved.status == LocalConfigRead::Status::Unreadable) {
        // Kept as it is: a new capture replaces it.
        summary_line(unreadable_config_line(_get_config_path(), saved.error));
        return kExitInvalidSession;
    }
    load_local_config();
    refuse_misshapen_proxy();
    const auto [proxy_type, proxy_string] =
        bot_config().read([](const BotSettings& s) { return std::pair(s.PROXY_TYPE, s.PROXY_STRING); });
    summary_line("🌐 代理: " + proxy_display(proxy_type, proxy_string));
    check_token_against_list(options);
    select_token(bot_config(), options.symbol, options.base_asset);
    derive_start_settings(bot_config());
    // Held until the run ends: two copies of one token would cancel and
    // sell each other's orders and tokens.
    const std::string base_asset = bot_config().get(&BotSettings::BASE_ASSET);
    TokenLock::Result lock = TokenLock::acquire(app_base_path(), base_asset);
    if (!std::holds_alternative<std::unique_ptr<TokenLock>>(lock)) {
        summary_line(token_lock_refusal(lock, base_asset));
        return kExitBadArguments;
    }
    ConsoleListener listener(options.verbose);
    // `zemrak-cli stop --base-asset` from another console asks as Ctrl+C does.
    RunSession session(std::move(std::get<std::unique_ptr<TokenLock>>(lock)), app_base_path(), base_asset, &listener,
                       settings, [] { take_stop_request(); });
    switch (check_saved_session(settings, summary_line)) {
        case SessionCheck::Valid: break;
        case SessionCheck::Invalid: return kExitInvalidSession;
        case SessionCheck::Unreachable: return kExitFailure;
    }
    hand_stop_requests_to_run(session.make_engine(bot_config().engine_copy()), base_asset);
    const RunEnding ending = session.run(run_to_end);
    note_run_ended();

    std::cout << "最终状态: " << state_name(ending.outcome.end_state) << "\n"
              << "完成轮次: " << ending.completed_cycles << "/" << ending.total_cycles << "\n"
              << "累计交易: " << ending.volume.to_fixed(2) << " USDT\n"
              << "ALPHA*4: " << (ending.volume * Decimal(4)).to_fixed(2) << " USDT\n";
    if (ending.outcome.final_balance_failed) {
        std::cout << "⚠️ 查询最终余额失败，无法计算盈亏。\n";
    } else if (!ending.pnl) {
        std::cout << kPnlNotMeasuredLine << "\n累计盈亏: -\n";
    } else {
        std::cout << "累计盈亏: " << ending.pnl->to_fixed(4, true) << " USDT\n";
    }
    if (!ending.other_copies_line.empty()) std::cout << ending.other_copies_line << "\n";
    for (const auto& line : ending.own_result_lines) std::cout << line << "\n";
    std::cout.flush();
    // Ends here, with the engine still in place: the signal watcher may
    // still call its stop() until the process is gone.
    std::exit(exit_code_for(ending.outcome));
}

// Prints the journals of the app folder day by day: each token and the day's
// total, newest day first, the last --days days (default 30).
int history(int argc, char** argv) {
    int days = 30;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option != "--days" || i + 1 >= argc) fail_arguments("history takes only --days N");
        const auto parsed = parse_whole_number_setting(argv[++i]);
        if (!parsed || *parsed < 1 || *parsed > 100000) fail_arguments("--days needs a whole number from 1 to 100000");
        days = static_cast<int>(*parsed);
    }
    const TradeHistory history = read_trade_history(app_base_path(), local_day_before_today(days - 1));
    if (std::string line = skipped_files_line(history.skipped_files); !line.empty()) summary_line(line);
    if (std::string line = skipped_rows_line(history.skipped_rows); !line.empty()) summary_line(line);
    std::vector<std::vector<std::string>> rows{
        std::vector<std::string>(std::begin(kHistoryColumns), std::end(kHistoryColumns))};
    const std::vector<std::vector<std::string>> figures = history_rows(history);
    rows.insert(rows.end(), figures.begin(), figures.end());
    // Columns padded to their widest cell, counted in characters (the
    // Chinese ones taking two places on a terminal).
    auto width_of = [](const std::string& text) {
        std::size_t width = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if ((byte & 0xC0) == 0x80) continue;
            width += byte >= 0xE0 ? 2 : 1;
        }
        return width;
    };
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], width_of(row[c]));
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - width_of(row[c]) + 2, ' ');
        }
        std::cout << line << "\n";
    }
    if (figures.empty()) std::cout << "（最近 " << days << " 天没有交易记录）\n";
    std::cout.flush();
    return kExitSuccess;
}

int dispatch(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::cout << kUsage;
        return argc < 2 ? kExitBadArguments : kExitSuccess;
    }
    apply_wait_scale();
    std::string command = argv[1];
    // The commands that act keep their process log in the app folder too.
    if (command == "capture" || command == "run") process_log::keep_in_files(app_base_path());
    if (command == "capture") return capture(argc, argv);
    if (command == "run") return run(argc, argv);
    if (command == "history") return history(argc, argv);
    if (command == "stop") return stop_command(app_base_path(), argc, argv);
    fail_arguments("unknown command " + command + "; try --help");
}

}  // namespace

// Nothing may end the runner without a line.
int main(int argc, char** argv) {
    // Heard before any start-up step: a stop then ends the runner at once.
    zemrak::hear_stop_requests();
    zemrak::keep_secrets_out_of_core_dumps();
    zemrak::show_utf8_in_console();
    try {
        return dispatch(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "zemrak-cli: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "zemrak-cli: unknown exception" << std::endl;
    }
    return kExitFailure;
}
