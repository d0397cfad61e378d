// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Every line the trading engine writes to the operator's log, and the names
// of its tasks, in one place. Templates hold "{name}" where a value goes,
// filled with check_text::fill; a text that ends where a value goes is a
// prefix the value is appended to. Values in the exchange's or the system's
// own words (an error, an order id, a token's name, an order list) are
// filled after the numbers, an error last of all, so that braces in them
// are never taken for a placeholder.

#include "core/checks/check_texts.hpp"

namespace zemrak::engine_text {

// The engine's start, its controls and its tasks (trading_bot.cpp).
inline constexpr const char* kVerifierReady = "✅ 验证码处理器已成功初始化。";
inline constexpr const char* kVerifierFailed = "🚨 初始化验证码处理器失败: ";
// The error of a request that got no answer, in the failed order's line.
inline constexpr const char* kNoResponse = "网络请求失败或无响应";
inline constexpr const char* kStopAsked = "收到停止请求...";
inline constexpr const char* kStopGrace =
    "⏹ 已收到停止请求：本轮完成后执行最终清扫（最多等待 {seconds} 秒）。";
inline constexpr const char* kPauseAsked = "收到暂停请求...";
inline constexpr const char* kStarting = "机器人正在启动...";
inline constexpr const char* kPriceTask = "价格消费任务";
inline constexpr const char* kReportTask = "回报消费任务";
inline constexpr const char* kDriverStarted = "交易状态机已启动。";

// The funding wallet read before the first buy.
inline constexpr const char* kWalletUnreadable = "🚨 无法查询资金账户余额，未开始交易：";
inline constexpr const char* kInitialBalanceRecorded = "✅ 记录到初始USDT余额: ";
inline constexpr const char* kBalanceBelowMinimum = "⚠️ USDT余额不满足最低启动金额: ";
inline constexpr const char* kMinimumRequired = "🚨 最低要求: {minimum} USDT (建议补充至 {suggested} USDT)";
inline constexpr const char* kTransferMore = "🚨 请至少再转入 {amount} USDT 到资金账户";
inline constexpr const char* kBalanceEnough = "✅ USDT余额充足: {spendable} (最低要求 {minimum} USDT)";

// The state driver, a task of the run that died, the pause and the end
// states. kTaskDied follows the task's name and comes before the error;
// kTaskEnded follows the task's name.
inline constexpr const char* kTaskDied = "异常结束: ";
inline constexpr const char* kStopGraceOver = "⏹ 停止请求后已等待 {seconds} 秒，转入最终清扫。";
inline constexpr const char* kStateChange = "状态转换: {from} -> {to}";
inline constexpr const char* kDriverFailed = "❌ 状态机遇到严重错误:";
inline constexpr const char* kTaskEnded = "已结束，运行无法继续。";
inline constexpr const char* kPaused = "机器人已暂停...";
inline constexpr const char* kResumed = "机器人已恢复。";
inline constexpr const char* kJournalRowsMissing = "⚠️ {count} 轮未写入交易记录：{err}";
inline constexpr const char* kAllTasksDone = "✅ 已完成所有任务并成功停止。";
inline constexpr const char* kFatalStop = "❌ 机器人因发生严重错误已停止。";
inline constexpr const char* kShutDown = "机器人已完全关闭。";

// What an earlier run left on the account, and what this run may have left.
inline constexpr const char* kLeftoversFound =
    "⚠️ 发现上次运行遗留：{count} 个挂单，{amount} 个 {token}。本次结束时的清扫会一并处理，钱包盈亏将包含它们。";
inline constexpr const char* kQuantityUnknown = "数量未知";
inline constexpr const char* kValueUnknown = "-";
inline constexpr const char* kPositionUnconfirmed =
    "🚨 无法确认持仓已清空：{token} 可能仍有约 {quantity} 个（约 {value} USDT）未卖出或挂单未撤，请到网站检查并手动处理。";

// Waiting for a fresh price, before a leg's order and before a sweep's sell.
inline constexpr const char* kWaitingForPrice = "⏳ 等待最新价格…";
inline constexpr const char* kNoPriceToBuy = "🚨 {seconds} 秒内没有收到 {base} 的最新成交价，无法下单。停止交易并清扫。";

// The buy leg (trading_bot_buy.cpp).
inline constexpr const char* kAllCyclesDone = "所有交易轮次已完成。";
inline constexpr const char* kBuysGivenUp = "⚠️ 本轮已挂出 {count} 次买单仍未成交，放弃本轮。";
inline constexpr const char* kBuyBelowOneStep =
    "🚨 买入金额 {amount} USDT 在价格 {price} 下买不到一个数量单位 ({step})，至少需要 {minimum} USDT。停止交易并清扫。";
inline constexpr const char* kBuyFailed = "买单失败: ";
inline constexpr const char* kBuyUnreachable = "交易所长时间无法访问，启动安全检查...";
inline constexpr const char* kBuyRefusedByRules =
    "🚨 买单不符合交易所下单规则（{err}），重试也无法成交。停止交易并清扫。";
inline constexpr const char* kBuysFailedCheck = "连续买单失败，启动安全检查...";
inline constexpr const char* kBuysFailedStop = "🚨 连续 {count} 次买单失败（{err}），停止交易并清扫。";
inline constexpr const char* kUnknownBuyError = "遇到未知买单错误，2秒后重试: ";
inline constexpr const char* kBuyFilled = "买单 {id} 完全成交。";
inline constexpr const char* kBuyPartlyFilled = "买单 {id} 部分成交 {quantity}，按成交数量卖出。";
inline constexpr const char* kTrackingBuy = "跟踪买单 {id} (超时3秒)...";
inline constexpr const char* kBuyTimedOut = "买单 {id} 超时未成交，准备撤销。";
inline constexpr const char* kCancellingBuy = "正在撤销买单 {id}...";
inline constexpr const char* kBuyCancelUnsettled = "买单 {id} 撤销后既无成交回报也无法读取余额，启动安全检查...";
inline constexpr const char* kBuyCancelled = "买单撤销成功，重新尝试。";
inline constexpr const char* kBuyCancelFailed = "撤销买单API失败，启动清扫检查余额...";
inline constexpr const char* kRefusedCancelBought = "清扫发现余额 {amount}，算本轮买单成功。";
// Written by the diagnostic sweep too.
inline constexpr const char* kSweepSellPlaced = "清扫卖单已挂出 {quantity} {base}";

// The sell leg (trading_bot_sell.cpp).
inline constexpr const char* kAllSold = "全部持仓已卖出。";
inline constexpr const char* kSellCancelBlocked = "卖出前无法撤销本轮的挂单，启动安全检查...";
inline constexpr const char* kSellBalanceUnreadable = "卖出前无法读取余额，启动安全检查...";
inline constexpr const char* kSellsGivenUp =
    "⚠️ 本轮已挂出 {count} 次卖单仍未卖完，启动安全检查...";
inline constexpr const char* kPlacingSell = "准备使用最新市价 {price} 挂出卖单 {quantity}...";
inline constexpr const char* kSellFailed = "卖单失败: ";
inline constexpr const char* kSellRestRefused =
    "⚠️ 卖单不符合交易所下单规则（{err}）：本轮剩余 {quantity} {base} 无法卖出，留给最终清扫。";
inline constexpr const char* kSellRefusedStop =
    "🚨 卖单不符合交易所下单规则（{err}）：本轮买入的 {quantity} {base} 无法卖出，按此金额无法继续交易。停止交易并清扫。";
inline constexpr const char* kSellRetry = "轻量重试 {count}/3...";
inline constexpr const char* kSellGivenUp = "遇到未知卖单错误或重试耗尽，放弃交易: ";
inline constexpr const char* kCancellingUntracked = "正在撤销本轮未跟踪的挂单 {id}...";
inline constexpr const char* kTrackingSell = "跟踪卖单 {id} (超时5秒)...";
inline constexpr const char* kSellTimedOut = "卖单超时，剩余 {unfilled} 未成交，准备撤销重挂。";
inline constexpr const char* kCancellingSell = "正在撤销卖单 {id}...";
inline constexpr const char* kSellCancelled = "卖单撤销成功，重新尝试。";
inline constexpr const char* kSellCancelFailed = "撤销卖单API失败，启动安全检查。";

// Orders whose final report never came, settled against the balance
// (trading_bot_reports.cpp).
inline constexpr const char* kHoldingAtStartUnknown =
    "⚠️ 开始时的持仓未知，无法按余额推算未收到回报的订单。";
inline constexpr const char* kBuyEstimated = "买单 {id} 的成交回报未收到，按余额推算已买入 {quantity}。";
inline constexpr const char* kSellEstimated = "卖单 {id} 的成交回报未收到，按余额推算已卖出 {quantity}。";
inline constexpr const char* kReportsMissingAtEnd =
    "⚠️ 结束时无法读取余额，{count} 个订单的成交回报未收到，本次运行成交盈亏可能不完整。";
inline constexpr const char* kBalanceDiffersAtEnd =
    "⚠️ 结束时余额 {held} 与账本 {expected} 相差 {difference} 个 {base}，无法归到本次运行的订单，未计入本次运行成交盈亏。";

// Cycle completion, the run's limits and the pacing delay (trading_bot_cycle.cpp).
inline constexpr const char* kJournalFailed = "⚠️ 写入交易记录失败: ";
inline constexpr const char* kUncountedFills =
    "未计入轮次的成交（中断的一轮或最终清扫卖出本次运行的余量）：买入 {bought} USDT，卖出 {sold} USDT，已记入交易记录第 0 轮。";
inline constexpr const char* kLossLimitReached =
    "🛑 本次运行亏损 {loss} USDT，已达到止损额度 {limit} USDT，停止交易并清扫。";
inline constexpr const char* kTargetVolumeReached =
    "🎯 已达到目标交易量 {volume} USDT（目标 {target} USDT），停止交易并清扫。";
inline constexpr const char* kCycleUnbought = "本轮没有买单成功，跳过计数。";
inline constexpr const char* kUnboughtCyclesStop = "🚨 连续 {count} 轮没有买单成功，停止交易并清扫。";
inline constexpr const char* kNextCycleDelay = "等待延迟 {seconds} 秒后开始下一轮...";
inline constexpr const char* kAllCyclesReached = "已达到总轮次，准备执行最终清扫...";

// The summary of a completed cycle, one line each.
inline constexpr const char* kSummaryRule = "───────────────────";
inline constexpr const char* kSummaryTitle = "    🌀 第 {done}/{total} 轮完成 🌀";
inline constexpr const char* kSummaryBought = "   本轮买入: {usdt} USDT";
inline constexpr const char* kSummaryBuyPrice = "   买入价格: {price} USDT";
inline constexpr const char* kSummarySellPrice = "   卖出价格: {price} USDT";
inline constexpr const char* kSummaryProfit = "   本轮利润: {profit} USDT";
inline constexpr const char* kSummaryCommission = "   本轮手续费: {commission} USDT";
inline constexpr const char* kSummaryVolume = "   累计交易: {usdt} USDT";
inline constexpr const char* kSummaryFourfold = "   ALPHA*4: {usdt} USDT";

// The diagnostic sweep after a failed leg (trading_bot_sweep.cpp). Its last
// look at the account (kAccountState, kBalanceNotRead, kOrdersUnknown) ends
// kDiagnosticGaveUp.
inline constexpr const char* kDiagnosticStart = "启动最终诊断与清扫程序...";
inline constexpr const char* kBalanceNotRead = "未能获取余额";
inline constexpr const char* kOrdersCancelledRepost = "发现未成交挂单，已撤单，准备重挂...";
inline constexpr const char* kDiagnosticLook =
    "[清扫诊断 {attempt}/{attempts}] amount={amount}, locked={locked}, free={free}, 挂单数量=0";
inline constexpr const char* kAccountState = "amount={amount}, locked={locked}, free={free}, open_orders={orders}";
inline constexpr const char* kDiagnosticClean = "诊断程序确认账户清理完毕或无操作价值。";
inline constexpr const char* kSweepDust =
    "清扫发现可用余额 {quantity} {base} (价值 {value} USDT) 低于最低下单金额，视为粉尘。";
inline constexpr const char* kSweepNoPrice =
    "🚨 一直没有收到 {base} 的最新成交价，本轮剩余 {quantity} 个无法卖出。停止交易并清扫。";
inline constexpr const char* kSweepSellFailed = "清扫卖单挂单失败: ";
inline constexpr const char* kSweepSellRefused =
    "⚠️ 清扫卖单不符合交易所下单规则（{err}）：本轮剩余 {quantity} {base} 无法卖出，留给最终清扫。";
inline constexpr const char* kSweepUnknownError = "清扫时遇到未知错误，3秒后重试...";
inline constexpr const char* kOrdersUnknown = "未知";
inline constexpr const char* kDiagnosticGaveUp = "诊断程序多次尝试后仍未清扫干净，机器人停止。最后状态: ";

// The final sweep at the run's end.
inline constexpr const char* kFinalSweepStart = "程序准备退出，启动最终清扫流程...";
inline constexpr const char* kFinalOrdersFound = "清扫发现 {count} 个未成交挂单，正在取消...";
inline constexpr const char* kFinalBalanceUnreadable = "🚨 清扫时无法获取余额，正在重试...";
inline constexpr const char* kFinalBelowOneStep =
    "✅ 剩余余额 {quantity} {base} 不足一个数量单位 ({step})，无法卖出，视为粉尘，清扫完成。";
inline constexpr const char* kFinalNoPriceToValue =
    "🚨 一直没有收到 {base} 的成交价，无法估值也无法卖出：剩余 {quantity} 个，请到网站手动处理。";
inline constexpr const char* kFinalDust = "✅ 剩余余额 {quantity} {base} (价值 {value} USDT) 低于粉尘阈值，清扫完成。";
inline constexpr const char* kFinalNoPriceToSell =
    "🚨 一直没有收到 {base} 的最新成交价，无法卖出：剩余 {quantity} 个，请到网站手动处理。";
inline constexpr const char* kFinalSellPlacing = "清扫：正在挂出最终卖单，数量={quantity}...";
inline constexpr const char* kFinalSellFailed = "清扫卖单失败: {err}，正在重试...";
inline constexpr const char* kFinalSellRefused =
    "⚠️ 剩余余额 {quantity} {base} (价值 {value} USDT) 不符合交易所下单规则，无法卖出，请到网站手动处理。清扫结束。";
inline constexpr const char* kFinalSellPlaced = "清扫卖单 {id} 已挂出。";
inline constexpr const char* kFinalSweepDone = "✅ 最终清扫完成，账户已清理干净。";
inline constexpr const char* kFinalSweepRetry = "清扫：第 {attempt} 次尝试未完全清理，正在等待重试...";
inline constexpr const char* kFinalSweepFailed = "🚨 最终清扫失败，机器人将停止。请手动处理剩余持仓。";

// Risk challenges and an expired session (trading_bot_challenge.cpp).
inline constexpr const char* kOwnPositionLeft = "🚨 本次运行买入的 {quantity} {base} 未能卖出，请到网站手动处理。";
inline constexpr const char* kSessionExpired = "🚨 请求头授权已过期，请在网站扫码登录后抓取。";
inline constexpr const char* kChallengeAtBuy = "检测到认证需求或风控事件，准备处理...";
inline constexpr const char* kChallengeAtSell = "卖单时检测到认证需求或风控事件，准备处理...";
inline constexpr const char* kChallengeAtSweep = "清扫时检测到认证需求或风控事件，准备处理...";
inline constexpr const char* kVerifiedRetrySweep = "验证成功，5秒后重试清扫...";
inline constexpr const char* kVerifiedRetryOrder = "验证成功，5秒后重试下单...";
inline constexpr const char* kChallengeWithoutKey =
    "🚨 交易所要求安全验证，但未设置身份验证器密钥，已停止。请在“身份验证器密钥”中保存密钥后重新开始。";
inline constexpr const char* kTooManyChallenges = "🚨 本轮已连续 {count} 次遇到安全验证，机器人将停止。";
inline constexpr const char* kNoChallengeNumber = "遇到风控但未获取到 biz_no，执行 {seconds} 秒长等待并重试...";
inline constexpr const char* kVerificationAttempt = "开始第 {attempt}/{attempts} 次验证...";
inline constexpr const char* kVerificationFailed = "第 {attempt} 次验证失败。";
inline constexpr const char* kVerificationGaveUp = "连续 {attempts} 次验证失败，机器人将停止。";

}  // namespace zemrak::engine_text
