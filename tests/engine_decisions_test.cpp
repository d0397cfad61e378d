// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's decisions against an exchange held in memory: the start's
// checks, refusals by the exchange's rules, risk challenges, an expired
// session, outages beyond the patience, and reports that come twice, out of
// order or never. No TLS and waits scaled far down: each row takes
// milliseconds. The simulator-backed engine tests prove the same engine
// wired to the real client and streams.
#include "helpers/engine_run.hpp"
#include "helpers/scripted_exchange.hpp"

#include "core/engine/waits.hpp"
#include "support/process_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>
#include <memory>
#include <string>
#include <vector>

using namespace zemrak;
using zemrak::testing::EngineRun;
using zemrak::testing::ScriptedExchange;
using Listener = zemrak::testing::RecordingListener;

namespace {

using Call = ScriptedExchange::Call;
using Answer = ScriptedExchange::Answer;

constexpr const char* kSecret = "JBSWY3DPEHPK3PXP";

class engine_decisions_test : public ::testing::Test {
protected:
    void SetUp() override {
        waits::set_scale(0.002);
        process_log::set_sink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            process_lines_.emplace_back(line);
        });
    }
    void TearDown() override {
        waits::set_scale(1);
        process_log::reset_sink();
    }
    // The process log's lines since the last call.
    std::vector<std::string> take_process_lines() {
        std::lock_guard lock(mutex_);
        return std::exchange(process_lines_, {});
    }

    std::mutex mutex_;
    std::vector<std::string> process_lines_;
};

bool any_contains(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

Decimal token_left(const Json& state) {
    const Json& tokens = state["tokens"];
    return tokens.contains("ALPHA_101") ? Decimal::parse(tokens["ALPHA_101"]["amount"].get<std::string>()) : Decimal(0);
}

Decimal distance(const Decimal& a, const Decimal& b) {
    Decimal d = a - b;
    return d.is_negative() ? -d : d;
}

TEST_F(engine_decisions_test, each_decision_of_a_run) {
    struct Row {
        const char* name;
        std::function<void(ScriptedExchange&, EngineSettings&)> arrange;
        TradingState end;
        long long cycles;
        std::vector<std::string> lines;   // entries containing each
        std::vector<std::string> absent;  // no entry contains any
        // Own result against the account's cash flow; null where the run
        // sells an earlier run's tokens (their proceeds are not its own).
        const char* tolerance = "0";
        bool placed = true;      // some order reached the account
        int verifications = -1;  // codes the exchange was sent; -1: not checked
        // Further checks of the row: the exchange, the run's log, the process log.
        std::function<void(const ScriptedExchange&, const Listener&, const std::vector<std::string>&)> also = {};
    };
    auto usdt = [](const char* amount) {
        return [amount](ScriptedExchange& x, EngineSettings& s) {
            x.set_usdt(Decimal::parse(amount));
            s.TOTAL_CYCLES = 0;
        };
    };
    const Row rows[] = {
        {"exactly 1.2 times the amount starts; no cycles go straight to the final sweep",
         usdt("12"),
         TradingState::STOPPED_SUCCESS,
         0,
         {"✅ USDT余额充足: 12.00 (最低要求 12.00 USDT)", "所有交易轮次已完成。"},
         {"ATTEMPTING_BUY -> TRACKING_BUY"},
         "0",
         false},
        {"less than 1.2 times the amount waits for funds",
         usdt("11.99"),
         TradingState::STOPPED_AWAITING_FUNDS,
         0,
         {"⚠️ USDT余额不满足最低启动金额: 11.99", "🚨 最低要求: 12.00 USDT (建议补充至 15.00 USDT)",
          "🚨 请至少再转入 0.01 USDT 到资金账户"},
         {"ATTEMPTING_BUY -> TRACKING_BUY"},
         "0",
         false},
        {"a starting balance nobody could read is not an empty wallet",
         [](ScriptedExchange& x, EngineSettings& s) {
             x.script(Call::Wallet, Answer::unreachable(), -1);
             s.EXCHANGE_PATIENCE_SECONDS = 3;
         },
         TradingState::STOPPED_FATAL_ERROR,
         0,
         {"⏳ 交易所暂时无法访问", "🚨 无法查询资金账户余额，未开始交易：交易所服务器错误（HTTP 503）"},
         {"USDT余额不满足最低启动金额", "记录到初始USDT余额", "无法确认持仓已清空"},
         "0",
         false},
        {"clean cycles: every fill booked from its report",
         [](ScriptedExchange&, EngineSettings& s) { s.TOTAL_CYCLES = 3; },
         TradingState::STOPPED_SUCCESS,
         3,
         {"    🌀 第 3/3 轮完成 🌀", "视为粉尘，清扫完成。"},
         {"按余额推算"}},
        {"reports sent twice are booked once",
         [](ScriptedExchange& x, EngineSettings& s) {
             x.set_reports(ScriptedExchange::Reports::Twice);
             s.TOTAL_CYCLES = 2;
         },
         TradingState::STOPPED_SUCCESS,
         2,
         {"    🌀 第 2/2 轮完成 🌀"},
         {"按余额推算"}},
        {"reports out of order: the final one holds",
         [](ScriptedExchange& x, EngineSettings& s) {
             x.set_reports(ScriptedExchange::Reports::Reversed);
             s.TOTAL_CYCLES = 2;
         },
         TradingState::STOPPED_SUCCESS,
         2,
         {"    🌀 第 2/2 轮完成 🌀"},
         {}},
        {"reports that never come: the fills are told by the balance",
         [](ScriptedExchange& x, EngineSettings& s) {
             x.set_reports(ScriptedExchange::Reports::Lost);
             s.TOTAL_CYCLES = 1;
         },
         TradingState::STOPPED_SUCCESS,
         1,
         {"按余额推算"},
         {},
         "0.02"},
        {"a buy half filled when its wait ends: the cancel's report keeps the half, which is sold",
         [](ScriptedExchange& x, EngineSettings& s) {
             x.set_fill(ScriptedExchange::Fill::Half);
             s.TOTAL_CYCLES = 1;
         },
         TradingState::STOPPED_SUCCESS,
         1,
         {"正在撤销买单"},
         {}},
        {"an amount that buys nothing ends the run at once",
         [](ScriptedExchange&, EngineSettings& s) {
             s.TOTAL_CYCLES = 3;
             s.TRADE_AMOUNT_USDT = Decimal::parse("0.002");
         },
         TradingState::STOPPED_FATAL_ERROR,
         0,
         {"买不到一个数量单位 (0.01)，至少需要 "},
         {},
         "0",
         false},
        {"a buy below the exchange's smallest order is not retried",
         [](ScriptedExchange& x, EngineSettings& s) {
             x.script(Call::Place, Answer::refused("Order value below the minimum of 20 USDT"), -1);
             s.TOTAL_CYCLES = 3;
         },
         TradingState::STOPPED_FATAL_ERROR,
         0,
         {"🚨 买单不符合交易所下单规则（Order value below the minimum of 20 USDT）"},
         {"连续 3 轮没有买单成功"},
         "0",
         false,
         -1,
         [](const ScriptedExchange& x, const Listener&, const std::vector<std::string>&) {
             EXPECT_EQ(x.calls(Call::Place), 1);
         }},
        {"buys refused for lack of USDT: the safety check, then a stop after three cycles without a buy",
         [](ScriptedExchange& x, EngineSettings& s) {
             x.script(Call::Place, Answer::refused("Order failed: insufficient balance"), -1);
             s.TOTAL_CYCLES = 5;
         },
         TradingState::STOPPED_FATAL_ERROR,
         0,
         {"买单失败: Order failed: insufficient balance", "连续买单失败，启动安全检查...", "启动最终诊断与清扫程序...",
          "诊断程序确认账户清理完毕或无操作价值。", "本轮没有买单成功，跳过计数。",
          "🚨 连续 3 轮没有买单成功，停止交易并清扫。"},
         {},
         "0",
         false},
        {"a challenge with no key stops the run at the first",
         [](ScriptedExchange& x, EngineSettings& s) {
             x.script(Call::Place, Answer::challenge(), -1);
             s.TOTAL_CYCLES = 2;
         },
         TradingState::STOPPED_FATAL_ERROR,
         0,
         {"🚨 交易所要求安全验证，但未设置身份验证器密钥，已停止。请在“身份验证器密钥”中保存密钥后重新开始。",
          "❌ 机器人因发生严重错误已停止。"},
         {"遇到未知买单错误", "开始第 1/3 次验证..."},
         "0",
         false,
         -1,
         [](const ScriptedExchange& x, const Listener& log, const std::vector<std::string>&) {
             EXPECT_EQ(
                 log.count(
                     "🚨 交易所要求安全验证，但未设置身份验证器密钥，已停止。请在“身份验证器密钥”中保存密钥后重新开始。"),
                 1);
             EXPECT_EQ(x.calls(Call::Place), 1);
         }},
        {"an earlier run's tokens are named before the first buy, by the token's symbol, and swept",
         [](ScriptedExchange& x, EngineSettings& s) {
             x.set_token(Decimal(20));
             s.SYMBOL = "ZETA";
         },
         TradingState::STOPPED_SUCCESS,
         1,
         {"⚠️ 发现上次运行遗留：0 个挂单，20 个 ZETA (ALPHA_101)。本次结束时的清扫会一并处理，钱包盈亏将包含它们。"},
         {},
         nullptr,
         true,
         -1,
         [](const ScriptedExchange&, const Listener& log, const std::vector<std::string>&) {
             const auto texts = log.texts();
             auto position = [&](const std::string& part) {
                 return std::find_if(texts.begin(), texts.end(),
                                     [&](const std::string& t) { return t.find(part) != std::string::npos; }) -
                        texts.begin();
             };
             EXPECT_LT(position("⚠️ 发现上次运行遗留"), position("交易状态机已启动。"));
         }},
        {"a negative pause between cycles is drawn around it and not waited",
         [](ScriptedExchange&, EngineSettings& s) {
             s.FIXED_DELAY_SECONDS = -2;
             s.RANDOM_DELAY_ENABLED = true;
             s.TOTAL_CYCLES = 2;
         },
         TradingState::STOPPED_SUCCESS,
         2,
         {},
         {},
         "0",
         true,
         -1,
         [](const ScriptedExchange&, const Listener& log, const std::vector<std::string>&) {
             int delays = 0;
             for (const auto& text : log.texts()) {
                 if (text.rfind("等待延迟 ", 0) != 0) continue;
                 const double value = std::stod(text.substr(std::string("等待延迟 ").size()));
                 EXPECT_GE(value, -3.0);
                 EXPECT_LE(value, -1.0);
                 ++delays;
             }
             EXPECT_EQ(delays, 2);
         }},
        {"a challenge answered with the right code: the buy goes through",
         [](ScriptedExchange& x, EngineSettings& s) {
             x.script(Call::Place, Answer::challenge());
             x.accept_codes_of(kSecret);
             s.TOTP_SECRET = kSecret;
             s.TOTAL_CYCLES = 1;
         },
         TradingState::STOPPED_SUCCESS,
         1,
         {"✅ 验证码处理器已成功初始化。", "检测到认证需求或风控事件，准备处理...", "开始第 1/3 次验证...",
          "验证成功，5秒后重试下单..."},
         {"第 1 次验证失败。"}},
        {"a code the exchange refuses three times stops the run without a sweep",
         [](ScriptedExchange& x, EngineSettings& s) {
             x.script(Call::Place, Answer::challenge(), -1);
             s.TOTP_SECRET = kSecret;
             s.TOTAL_CYCLES = 1;
         },
         TradingState::STOPPED_FATAL_ERROR,
         0,
         {"第 1 次验证失败。", "第 2 次验证失败。", "第 3 次验证失败。", "连续 3 次验证失败，机器人将停止。",
          "❌ 机器人因发生严重错误已停止。"},
         {"程序准备退出，启动最终清扫流程..."},
         "0",
         false,
         3},
        {"a session expired at the first buy ends the run at once",
         [](ScriptedExchange& x, EngineSettings& s) {
             x.script(Call::Place, Answer::expired(), -1);
             s.TOTAL_CYCLES = 3;
         },
         TradingState::STOPPED_FATAL_ERROR,
         0,
         {"🚨 请求头授权已过期，请在网站扫码登录后抓取。", "❌ 机器人因发生严重错误已停止。"},
         {"遇到未知买单错误", "✅ 最终清扫完成，账户已清理干净。"},
         "0",
         false},
        {"a price that rounds to zero is fatal",
         [](ScriptedExchange& x, EngineSettings& s) {
             x.set_price(Decimal::parse("0.000000001"));
             s.TOTAL_CYCLES = 1;
         },
         TradingState::STOPPED_FATAL_ERROR,
         0,
         {"❌ 状态机遇到严重错误:"},
         {"程序准备退出，启动最终清扫流程..."},
         "0",
         false,
         -1,
         [](const ScriptedExchange&, const Listener&, const std::vector<std::string>& process) {
             // The run ended on the arithmetic's own error, not on some other.
             EXPECT_TRUE(any_contains(process, "zemrak::DecimalError: "));
         }},
        {"balances that never come stop the diagnostic sweep, saying what may be left",
         [](ScriptedExchange& x, EngineSettings& s) {
             x.set_fill(ScriptedExchange::Fill::Never);
             x.script(Call::Cancel, Answer::refused("Cancel rejected, please try again"));
             x.script(Call::Balance, Answer::unreachable(), -1);
             s.EXCHANGE_PATIENCE_SECONDS = 5;
             s.TOTAL_CYCLES = 1;
         },
         TradingState::STOPPED_FATAL_ERROR,
         0,
         {"撤销买单API失败，启动清扫检查余额...",
          // Waited out first; once the patience is used up they count.
          "⏳ 交易所暂时无法访问：交易所服务器错误（HTTP 503），1 秒后重试（已等待 0 秒）。",
          "诊断程序多次尝试后仍未清扫干净，机器人停止。最后状态: 未能获取余额",
          "🚨 无法确认持仓已清空：ALPHA_101 可能仍有约 数量未知 个（约 - USDT）未卖出或挂单未撤，请到网站检查并手动处理。"},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The engine owns the exchange: its stream queues end before the run's loop does.
        auto owned = std::make_shared<ScriptedExchange>("ALPHA_101", Decimal::parse("0.5"), Decimal(1000));
        ScriptedExchange& exchange = *owned;
        EngineSettings settings = zemrak::testing::zeta_engine_settings(1);
        row.arrange(exchange, settings);
        take_process_lines();
        EngineRun run(std::move(owned), settings);
        run.start();
        ASSERT_TRUE(run.finish());
        auto& log = run.listener();
        std::string lines;
        for (const auto& text : log.texts()) lines += text + "\n";
        const RunOutcome outcome = run.outcome();
        EXPECT_EQ(outcome.end_state, row.end) << lines;
        EXPECT_EQ(run.bot().completed_cycles(), row.cycles) << lines;
        for (const auto& line : row.lines) EXPECT_TRUE(log.has_containing(line)) << line << "\n" << lines;
        for (const auto& line : row.absent) EXPECT_FALSE(log.has_containing(line)) << line << "\n" << lines;
        const Json state = exchange.state();
        EXPECT_EQ(state["orders"].empty(), !row.placed) << state["orders"].dump();
        EXPECT_TRUE(state["open_orders"].empty()) << state["open_orders"].dump();
        // A successful run leaves no token of its own that an order could sell.
        if (row.end == TradingState::STOPPED_SUCCESS) {
            EXPECT_LT(token_left(state), Decimal(1));
        }
        const Json flow = state["cash_flow"].value("ALPHA_101", Json{{"net_usdt", "0"}});
        if (row.tolerance != nullptr) {
            EXPECT_LE(distance(run.bot().own_trade_result(), Decimal::parse(flow["net_usdt"].get<std::string>())),
                      Decimal::parse(row.tolerance))
                << "own " << run.bot().own_trade_result().to_string() << ", cash flow " << flow.dump();
        }
        if (row.also) row.also(exchange, log, take_process_lines());
        if (row.verifications >= 0) {
            EXPECT_EQ(exchange.verifications(), row.verifications);
        }
        EXPECT_EQ(outcome.session_expired, log.has_containing("🚨 请求头授权已过期"));
        EXPECT_EQ(outcome.challenge_without_key, log.has_containing("但未设置身份验证器密钥"));
        // The PnL is measured only after a successful run.
        EXPECT_EQ(outcome.pnl.has_value(), row.end == TradingState::STOPPED_SUCCESS);
    }
}

}  // namespace
