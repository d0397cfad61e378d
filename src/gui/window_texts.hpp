#pragma once

// Every text of the main window and the token catalogue that the operator
// sees, in one place. Templates hold "{name}" where a value goes.

namespace zemrak::gui::text {

inline constexpr const char* kWindowTitle = "Zemrak Bot 个人多开版 19.0";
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
inline constexpr const char* kLabelSecret = "验证密钥:";
inline constexpr const char* kSecretPlaceholder = "在此输入验证器密钥";
inline constexpr const char* kTestSecretButton = "测试";
inline constexpr const char* kSaveSecretButton = "保存";
inline constexpr const char* kLabelProxy = "代理设置:";
inline constexpr const char* kProxyNone = "不使用";
inline constexpr const char* kProxyHttp = "HTTP";
inline constexpr const char* kProxySocks5 = "SOCKS5";
inline constexpr const char* kProxyPlaceholder = "IP:端口:用户名:密码";
inline constexpr const char* kTestProxyButton = "检测";
inline constexpr const char* kParseHeadersButton = "解析请求头";
inline constexpr const char* kStartButton = "启动交易";
inline constexpr const char* kPauseButton = "暂停";
inline constexpr const char* kStopButton = "停止交易";
inline constexpr const char* kEmptyValue = "-";
inline constexpr const char* kRowToken = "交易币种";
inline constexpr const char* kRowStartTime = "启动时间";
inline constexpr const char* kRowCompleted = "完成次数";
inline constexpr const char* kRowVolume = "累计金额";
inline constexpr const char* kRowAlphaFour = "ALPHA四";
inline constexpr const char* kRowPnl = "累计盈亏";
inline constexpr const char* kRowAverage = "平均耗时";
inline constexpr const char* kRowDuration = "累计时长";
inline constexpr const char* kSummaryLevel = "SUMMARY";
inline constexpr const char* kDebugTitle = "需要授权";
inline constexpr const char* kDebugLabel = "请输入调试模式密码:";
inline constexpr const char* kDebugOpened = "调试模式已开启。";
inline constexpr const char* kWrongPasswordTitle = "错误";
inline constexpr const char* kWrongPasswordText = "密码不正确！";
inline constexpr const char* kChooseTokenItem = "---请选择代币---";
inline constexpr const char* kLoadFailedItem = "加载失败";
inline constexpr const char* kNotFoundItem = "未找到";
inline constexpr const char* kTokenSelectedLine = "🔹 选择代币: {symbol}";

}  // namespace zemrak::gui::text
