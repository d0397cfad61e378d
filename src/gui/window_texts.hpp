// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Every text of the main window and the token catalogue that the operator
// sees, in one place. Templates hold "{name}" where a value goes.

#include "core/checks/check_texts.hpp"

namespace zemrak::gui::text {

inline constexpr const char* kWindowTitle = "Zemrak Bot 个人多开版 19.0";
inline constexpr const char* kFormMemoryFileName = "zemrak_window.ini";
inline constexpr const char* kFirstLogLine = "▶️ 程序启动，正在尝试同步系统时间...";
inline constexpr const char* kPnlPending = "待任务结束后计算";
inline constexpr const char* kLabelChooseToken = "选择代币:";
inline constexpr const char* kSearchPlaceholder = "搜索代币";
inline constexpr const char* kDebugCheckbox = "启用调试";
inline constexpr const char* kLabelTradeCount = "交易次数:";
inline constexpr const char* kTradeCountPlaceholder = "次数";
inline constexpr const char* kLabelTradeAmount = "交易金额:";
inline constexpr const char* kTradeAmountPlaceholder = "金额";
inline constexpr const char* kAmountFloatCheckbox = "浮动5%";
inline constexpr const char* kLabelTradeDelay = "轮次间隔:";
inline constexpr const char* kTradeDelayDefault = "2";
inline constexpr const char* kRandomDelayCheckbox = "动态随机";
inline constexpr const char* kNotificationsCheckbox = "桌面通知";
inline constexpr const char* kClockSyncCheckbox = "同步系统时间";
inline constexpr const char* kClockSyncCheckboxTip =
    "启动时（及勾选时）用设置的时间服务器校准系统时钟，需要管理员权限；不勾选时只测量时钟偏差，验证码按偏差校正。";
inline constexpr const char* kClockSyncNotAsked =
    "ℹ️ 未勾选“同步系统时间”：不改动系统时钟，验证码按测得的时钟偏差校正。";
// The tray icon's tooltip and the desktop notifications.
inline constexpr const char* kTooltipCycles = "完成 {done}/{total} 轮";
inline constexpr const char* kTooltipOwnResult = "本次运行盈亏 {own} USDT";
inline constexpr const char* kNotifyEnded = "✅ 运行结束：完成 {done}/{total} 轮，本次运行盈亏 {own} USDT";
inline constexpr const char* kNotifyLimit =
    "⏹ 已达到止损额度或目标交易量，运行结束：完成 {done}/{total} 轮，本次运行盈亏 {own} USDT";
inline constexpr const char* kNotifyFailed = "🚨 运行异常结束，请查看日志。";
inline constexpr const char* kNotifyNotStarted = "⏹ 交易任务未开始，请查看日志。";
inline constexpr const char* kNotifyOutage = "⏳ 交易所已 {seconds} 秒无法访问，正在等待恢复。";
inline constexpr const char* kLabelLossLimit = "止损额度(U):";
inline constexpr const char* kLabelTargetVolume = "目标交易量(U):";
inline constexpr const char* kRunLimitPlaceholder = "不设";
inline constexpr const char* kHistoryButton = "历史";
inline constexpr const char* kLabelSecret = "验证密钥:";
inline constexpr const char* kSecretPlaceholder = "在此输入验证器密钥";
inline constexpr const char* kTestSecretButton = "测试";
inline constexpr const char* kSaveSecretButton = "保存";
inline constexpr const char* kLabelProxy = "代理设置:";
// The proxy combo's items are the texts the core's proxy check names.
inline constexpr const char* kProxyNone = check_text::kProxyTypeNoneText;
// Aliased rather than retyped, so the combo and the check cannot drift apart.
inline constexpr const char* kProxyHttp = check_text::kProxyTypeHttpText;
inline constexpr const char* kProxySocks5 = check_text::kProxyTypeSocks5Text;
// Shows the longer of the two forms that kProxyFormatRefusal names; user and password may be left
// out together.
inline constexpr const char* kProxyPlaceholder = "IP:端口:用户名:密码";
inline constexpr const char* kTestProxyButton = "检测";
// kSessionUncheckedAsk quotes this caption, and kMissingSession names the same action.
inline constexpr const char* kParseHeadersButton = "解析请求头";
inline constexpr const char* kStartButton = "启动交易";
inline constexpr const char* kPauseButton = "暂停";
inline constexpr const char* kStopButton = "停止交易";
// Stands for an absent value: update_info shows it for an empty symbol or a missing start time,
// and handle_token_selected for a placeholder item.
inline constexpr const char* kEmptyValue = "-";
// Row names are looked up with info_labels.at(), which throws on an unknown name, so the rows must
// be keyed by these same constants.
inline constexpr const char* kRowToken = "交易币种";
inline constexpr const char* kRowStartTime = "启动时间";
// This row's value is also data: update_info parses the completed count back out of it.
inline constexpr const char* kRowCompleted = "完成次数";
inline constexpr const char* kRowVolume = "累计金额";
inline constexpr const char* kRowAlphaFour = "ALPHA四";
inline constexpr const char* kRowPnl = "累计盈亏";
inline constexpr const char* kLogViewName = "运行日志";
inline constexpr const char* kOpenLogFolder = "打开日志文件夹";
inline constexpr const char* kOpenLogFolderFailed = "⚠️ 无法打开日志文件夹：{path}";
// The PnL row's name when other copies traded during the run.
inline constexpr const char* kRowOwnResult = "本次运行盈亏";
inline constexpr const char* kWalletChangeLine = "💰 资金账户变化（含其他副本）: {pnl} USDT";
inline constexpr const char* kRowAverage = "平均耗时";
inline constexpr const char* kRowDuration = "累计时长";
// The level that SignalEmitter::summary gives its log entries; code that picks entries by level
// has to compare with this exact string.
inline constexpr const char* kSummaryLevel = "SUMMARY";
inline constexpr const char* kDebugTitle = "需要授权";
inline constexpr const char* kDebugLabel = "请输入调试模式密码:";
inline constexpr const char* kDebugOpened = "调试模式已开启。";
inline constexpr const char* kWrongPasswordTitle = "错误";
inline constexpr const char* kWrongPasswordText = "密码不正确！";
// The three tries and five seconds are fixed text with no placeholder, so they must agree with the
// limits in force.
inline constexpr const char* kDebugPaused = "密码连续错误 3 次，请 5 秒后再试。";
// Added without item data, which is how handle_token_selected tells it from a token and clears the
// symbol.
inline constexpr const char* kChooseTokenItem = "---请选择代币---";
inline constexpr const char* kLoadFailedItem = "加载失败";
inline constexpr const char* kNotFoundItem = "未找到";
// Filled under the name "symbol": AB gives "🔹 选择代币: AB".
inline constexpr const char* kTokenSelectedLine = "🔹 选择代币: {symbol}";

// Run control, session capture, statistics and sound cues.
inline constexpr const char* kNoticeTitle = "提示";
inline constexpr const char* kAlreadyRunning = "交易已经在运行中。";
inline constexpr const char* kChooseToken = "请选择代币。";
inline constexpr const char* kStyleBlack = "color: black;";
inline constexpr const char* kPnlRunning = "运行中...";
inline constexpr const char* kMissingSession = "缺少必要配置，请先解析请求头。";
inline constexpr const char* kSessionUncheckedAsk =
    "请求头尚未通过验证：启动时可能无法连接交易所，或授权已过期。现在重新检查吗？（授权过期请点击“解析请求头”重新抓取。）";
inline constexpr const char* kSymbolEmpty = "请选择要交易的代币。\n如搜索的代币名称少于3个字母，请在列表中手动选择。";
inline constexpr const char* kConfirmTitle = "确认交易任务";
inline constexpr const char* kConfirmHeading = "请确认您的交易任务信息：";
inline constexpr const char* kConfirmToken = "🔹 **交易代币**:  {token}";
inline constexpr const char* kConfirmCycles = "🔄 **交易次数**:  {cycles} 次";
inline constexpr const char* kConfirmAmount = "💵 **单笔金额**:  {amount} USDT";
inline constexpr const char* kConfirmProxy = "🌐 **代理**:  {proxy}";
inline constexpr const char* kConfirmAmountFloat = "🎲 **浮动5%**:  {state}";
inline constexpr const char* kConfirmDelay = "⏱️ **轮次间隔**:  {delay} 秒（动态随机: {random}）";
inline constexpr const char* kOn = "开启";
inline constexpr const char* kOff = "关闭";
inline constexpr const char* kProxyFailedAsk = "上次代理检测失败：{reason}。仍要开始吗？";
inline constexpr const char* kConfirmNoKey =
    "⚠️ 未设置身份验证器密钥：遇到安全验证时将停止。";
inline constexpr const char* kProxyFormatRefusal = "代理格式不正确，应为 IP:端口 或 IP:端口:用户名:密码。";
inline constexpr const char* kConfirmLossLimit = "🛑 **止损额度**:  {limit} USDT";
inline constexpr const char* kConfirmTargetVolume = "🎯 **目标交易量**:  {target} USDT";
inline constexpr const char* kConfirmTotal = "📈 **预计总量**:  {total} USDT";
inline constexpr const char* kConfirmFourfold = "🚀 **预计四倍**:  {fourfold} USDT";
inline constexpr const char* kConfirmSuggested = "💰 **建议资金**:  {suggested} USDT";
inline constexpr const char* kConfirmFooter = "点击“确认”后将立即开始执行。";
inline constexpr const char* kConfirmYes = "确认 (继续执行)";
inline constexpr const char* kConfirmNo = "取消 (调整设置)";
inline constexpr const char* kStartingCore = "▶️ 正在初始化并启动交易核心...";
inline constexpr const char* kResumeButton = "继续";
// The pause button's tooltip while the engine finishes its cycle before pausing.
inline constexpr const char* kPausingTooltip = "暂停请求已发出：本轮完成后暂停。";
inline constexpr const char* kStoppingButton = "正在停止...";
inline constexpr const char* kTaskEnded = "✅ 交易任务已完全结束。";
inline constexpr const char* kRunNotStarted = "⏹ 交易任务未开始。";
inline constexpr const char* kStyleColor = "color: {color};";
inline constexpr const char* kColorGreen = "green";
inline constexpr const char* kColorRed = "red";
inline constexpr const char* kSoundGogo = "gogo";
inline constexpr const char* kSoundSuccess = "success";
inline constexpr const char* kSoundError = "error";
inline constexpr const char* kPasteTitle = "粘贴请求头";
inline constexpr const char* kPasteLabel = "请粘贴完整请求头：";
inline constexpr const char* kRowVolumeAlphaSuffix = " （详见APP数据）";
inline constexpr const char* kAverageTemplate = "{average} 秒";
inline constexpr const char* kHoursPart = "{hours} 小时";
inline constexpr const char* kMinutesPart = "{minutes} 分钟";
inline constexpr const char* kSecondsPart = "{seconds} 秒";
inline constexpr const char* kSoundMissing = "提示：音效檔 {name}.wav 未能成功載入或路徑錯誤。";
// The engine found, at the first price, that the exchange's rules refuse
// every buy of the run: the form's amount is what the operator changes.
inline constexpr const char* kAmountRefusedByRules =
    "交易金额在当前价格下买不到一个数量单位，或低于交易所的最小下单金额，本次运行已停止。请提高“交易金额”后重新开始（日志中有原因和所需的最低金额）。";
inline constexpr const char* kFinalBalanceFailed = "⚠️ 查询最终余额失败，无法计算盈亏。";

// Closing the window while a run is going.
inline constexpr const char* kCloseGuardText = "交易正在运行中。直接退出不会撤销挂单，也不会卖出持仓。";
inline constexpr const char* kCloseGuardStop = "停止并退出";
inline constexpr const char* kSessionEndStop =
    "⏹ 系统正在注销或关机：停止运行并执行最终清扫，完成后退出。";
inline constexpr const char* kCloseGuardQuit = "直接退出";
inline constexpr const char* kCloseGuardCancel = "取消";

// The history of every copy.
inline constexpr const char* kHistoryTitle = "交易历史";
inline constexpr const char* kHistoryClose = "关闭";
inline constexpr const char* kHistoryChartTitle = "最近 {days} 天四倍量（USDT，按代币堆叠）与每千U磨损";
inline constexpr const char* kHistoryVolumeAxis = "四倍量USDT";
inline constexpr const char* kHistoryCostSeries = "每千U磨损";
inline constexpr const char* kHistoryUnreadable = "⚠️ 无法读取交易记录：{err}";

// Authenticator key entry.
inline constexpr const char* kKeyCleared = "验证码密钥已清空。";
inline constexpr const char* kKeySetLine = "✅ 验证码密钥已在程序中设置。";
inline constexpr const char* kKeySetTitle = "成功";
inline constexpr const char* kKeySetText = "验证码密钥已设置成功！\n注意：关闭程序后需要重新设置。";
inline constexpr const char* kKeyFormatTitle = "格式错误";
inline constexpr const char* kKeyFormatText = "密钥格式似乎不正确。\n请确保输入了正确的Google Authenticator密钥。";
inline constexpr const char* kKeyTestInvalid = "请输入有效的密钥后再进行测试。";
inline constexpr const char* kKeyGenerationTitle = "生成失败";
inline constexpr const char* kKeyGenerationText = "无法根据您输入的密钥生成验证码，请检查密钥是否正确。\n错误: {err}";
inline constexpr const char* kKeyTestTitle = "验证码测试";
inline constexpr const char* kTotpDisplay =
    "<h2>当前生成的验证码是: <font color='blue'>{code}</font></h2>请立即与您身份验证器中显示的6位数字进行核对。<br><br>如果一致，说明密钥有效！<br><br><b><font color='red'>此验证码将在 {remaining} 秒后更新</font></b>";

}  // namespace zemrak::gui::text
