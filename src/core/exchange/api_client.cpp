// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exchange/api_client.hpp"

#include "core/exchange/proxy_parser.hpp"
#include "support/process_log.hpp"

namespace zemrak {
namespace {

namespace plog = process_log;

// Sends requests to the exchange over HTTP and turns the JSON answers into order ids, order lists
// and balances. Every operation goes through send(), which adds headers and proxy, and throws
// RequestFailure when no usable answer came; the operation catches that, logs it and returns an
// empty or negative result. A JSON answer of the wrong shape throws UnexpectedAnswerError instead,
// which the two balance queries catch and the other operations let through. Along the way send()
// records an expired session, the wait asked for by a rate limit and the latest reason for being
// unreachable, and the take_ methods hand out and clear the last two.
constexpr std::chrono::seconds kShortTimeout{10};

// No usable answer: no connection, a refused status where the operation
// tests it, or a body that is not JSON. `unreachable` when the exchange
// itself said nothing (everything but a missing setting and a 4xx status).
// `reason`: the failure as the operator reads it; what() the detail for the log.
class RequestFailure : public std::runtime_error {
public:
    // One text serves both the log and the operator here. Pass false for `unreachable` when
    // waiting cannot help, because callers hand the flag on in their replies.
    explicit RequestFailure(const std::string& what, bool unreachable = true)
        : std::runtime_error(what), unreachable(unreachable), reason(what) {}
    // Transport failures have two texts: the detailed what() goes to the log, the phrase to the
    // operator.
    explicit RequestFailure(const HttpTransportError& failure)
        : std::runtime_error(failure.what()), unreachable(true), reason(failure.phrase()) {}
    bool unreachable;
    std::string reason;
};

std::string json_string_text(const std::string& text) { return Json(text).dump(-1, ' ', true); }

std::string json_number_text(const Decimal& value) { return shortest_double_text(value.to_double()); }

// Returns the argument itself, not a copy, so the Json passed in must outlive the result. Callers
// keep their Answer alive for that reason.
const Json& object_of(const Json& json) {
    if (!json.is_object()) throw UnexpectedAnswerError("answer is not a JSON object: " + dump_for_log(json));
    return json;
}

// Strict on purpose of type: a missing member, the string "true" and the number 1 all count as
// false.
bool is_true(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Only the string "000000" is success; a numeric 0 or an absent code is not.
bool has_success_code(const Json& object) {
    auto it = object.find("code");
    return it != object.end() && it->is_string() && it->get<std::string>() == "000000";
}

// Text of a member for a log line: strings as they are, anything else as JSON.
std::string member_text(const Json& object, const char* key, const std::string& fallback) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    return it->is_string() ? it->get<std::string>() : dump_for_log(*it);
}

bool is_rate_limit(long status) { return status == 429 || status == 418; }

// Retry-After in seconds (the date form is not used by exchanges); 1 when
// absent or unreadable, at most a day.
long long retry_after_seconds(const ResponseHeaders& headers) {
    auto text = headers.get("retry-after");
    if (!text) return 1;
    long long seconds = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return 1;
        // Clamping at each digit keeps a long run of digits from overflowing: "120" grows 1, 12,
        // 120, while "999999" reaches 99999, becomes 86400, then 864009 becomes 86400 again.
        seconds = std::min<long long>(seconds * 10 + (c - '0'), 86400);
    }
    // An empty header value never enters the loop and would otherwise give 0, that is, no wait.
    return text->empty() ? 1 : seconds;
}

}  // namespace

// Holds the body both raw and decoded, since a refused placement passes both on to its caller.
struct BinanceAPIClient::Answer {
    long status;
    ResponseHeaders headers;
    std::string text;
    Json json;
};

// Ask this only when place_order returned no id: a successful placement leaves the failure empty
// too and would read as unreachable. With a failure present, 503 gives true and 400 gives false.
bool placement_unreachable(const std::optional<FailureResponse>& failure) {
    return !failure || failure->status >= 500 || is_rate_limit(failure->status);
}

std::optional<std::chrono::seconds> BinanceAPIClient::take_retry_after() const {
    // Reading and resetting in one atomic step means a wait noted by another thread at the same
    // moment is either returned now or kept for the next call. Zero is a real value, so only a
    // negative one means none.
    long long seconds = retry_after_.exchange(-1);
    if (seconds < 0) return std::nullopt;
    return std::chrono::seconds(seconds);
}

std::string BinanceAPIClient::take_unreachable_reason() const {
    std::lock_guard lock(reason_mutex_);
    // Clears the text under the same lock that reads it, so each reason is handed out once.
    return std::exchange(unreachable_reason_, std::string());
}

// The latest reason replaces the one before, unlike the retry wait, where the longest is kept.
void BinanceAPIClient::note_unreachable(std::string reason) const {
    std::lock_guard lock(reason_mutex_);
    unreachable_reason_ = std::move(reason);
}

void BinanceAPIClient::note_retry_after(long long seconds) const {
    long long current = retry_after_.load();
    while (seconds > current && !retry_after_.compare_exchange_weak(current, seconds)) {}
}

std::string build_order_body(const std::string& side, const std::string& base_asset, const std::string& quote_asset,
                             const Decimal& quantity, const Decimal& price) {
    bool buy = side == "BUY";
    Decimal amount = buy ? quantity * price : quantity;
    return "{\"baseAsset\": " + json_string_text(base_asset) + ", \"quoteAsset\": " + json_string_text(quote_asset) +
           ", \"side\": " + json_string_text(side) + ", \"price\": " + json_number_text(price) +
           ", \"quantity\": " + json_number_text(quantity) +
           ", \"paymentDetails\": [{\"amount\": " + json_number_text(amount) +
           ", \"paymentWalletType\": " + json_string_text(buy ? "CARD" : "ALPHA") + "}]}";
}

BinanceAPIClient::BinanceAPIClient(HeaderMap headers, DeploymentSettings settings, Transport transport)
    : headers_(std::move(headers)), settings_(std::move(settings)), transport_(std::move(transport)) {
    // Tests the member, since the parameter has already been moved from.
    if (headers_.empty()) throw std::invalid_argument("API客户端初始化时必须提供请求头(headers)。");
}

BinanceAPIClient::Answer BinanceAPIClient::send(const char* method, const std::string& path,
                                                const std::optional<std::string>& body, std::chrono::seconds timeout,
                                                bool fail_on_error_status) const {
    HttpRequest request;
    request.method = method;
    try {
        request.url = settings_.web_base_url() + path;
    } catch (const MissingSettingError& e) {
        throw RequestFailure(e.what(), false);
    }
    request.headers = headers_;
    request.body = body;
    request.timeout = timeout;
    request.ca_file = settings_.ca_file;
    if (auto proxies = get_http_proxies()) request.proxy_url = proxies->at("https");
    HttpResponse response;
    try {
        response = transport_(request);
    } catch (const HttpTransportError& e) {
        note_unreachable(e.phrase());
        throw RequestFailure(e);
    }
    if (response.status == 401) session_refused_ = true;
    if (is_rate_limit(response.status)) {
        // "Not now": the exchange said nothing about the account.
        note_retry_after(retry_after_seconds(response.headers));
        note_unreachable("交易所限流（" + std::to_string(response.status) + "）");
        throw RequestFailure("HTTP " + std::to_string(response.status) + " (rate limited) for url: " + request.url);
    }
    if (response.status >= 500) note_unreachable("交易所服务器错误（HTTP " + std::to_string(response.status) + "）");
    if (fail_on_error_status && response.status >= 400) {
        throw RequestFailure("HTTP " + std::to_string(response.status) + " for url: " + request.url,
                             response.status >= 500);
    }
    auto json = parse_json(response.body);
    if (!json) {
        note_unreachable(
            (json_nested_too_deep(response.body) ? "交易所应答嵌套过深（HTTP " : "交易所应答无法读取（HTTP ") +
            std::to_string(response.status) + "）");
        throw RequestFailure("answer is not JSON (HTTP " + std::to_string(response.status) +
                             "): " + clip_for_log(response.body));
    }
    return Answer{response.status, std::move(response.headers), std::move(response.body), std::move(*json)};
}

// The pair has three outcomes: an id alone when the order was accepted, a failure alone when the
// exchange answered without a usable id, and neither when send() threw.
BinanceAPIClient::PlaceResult BinanceAPIClient::place_order(const std::string& side, const std::string& base_asset,
                                                            const std::string& quote_asset, const Decimal& quantity,
                                                            const Decimal& price) const {
    plog::debug("正在下单 " + side + " -> 价格=" + price.to_string() + ", 数量=" + quantity.to_string());
    std::string body = build_order_body(side, base_asset, quote_asset, quantity, price);
    Answer answer;
    try {
        // Error statuses must not throw here, since the refusal's status, headers and body are
        // what the caller receives.
        answer = send("POST", kOrderPath, body, timeout_, false);
    } catch (const RequestFailure& e) {
        plog::error(std::string("🚨 下单请求异常: ") + e.what());
        return {std::nullopt, std::nullopt};
    }
    const Json& data = object_of(answer.json);
    // Copied rather than moved out of `answer`, because `data` refers to answer.json and is still
    // read below.
    FailureResponse failure{answer.status, answer.headers, answer.text, answer.json};
    // Both signs are needed: a 200 with success false is a refusal, and so is success true under
    // another status.
    if (answer.status == 200 && is_true(data, "success")) {
        auto id = data.find("data");
        std::string order_id = id == data.end() ? "" : json_id_text(*id);
        if (order_id.empty()) {
            // Accepted, but without an id there is no order the engine could track.
            plog::error("🚨 " + side + " 下单失败: 成功应答中没有订单ID");
            return {std::nullopt, std::move(failure)};
        }
        plog::info("✅ " + side + " 订单提交成功, ID: " + order_id);
        return {order_id, std::nullopt};
    }
    plog::error("🚨 " + side + " 下单失败: " + member_text(data, "message", "未知错误"));
    return {std::nullopt, std::move(failure)};
}

// Folds a refusal and a missing answer into false. Use request_cancel where it matters that the
// order may still stand.
bool BinanceAPIClient::cancel_order(const Json& order_id, const std::string& symbol) const {
    return request_cancel(order_id, symbol) == CancelReply::Cancelled;
}

CancelReply BinanceAPIClient::request_cancel(const Json& order_id_value, const std::string& symbol) const {
    std::string order_id = json_id_text(order_id_value);
    plog::debug("请求撤销订单 orderId=" + order_id + ", symbol=" + symbol);
    Json body = Json::object();
    // The id is sent as text even when the caller passed the number from an open-order entry.
    body["orderId"] = order_id;
    body["symbol"] = symbol;
    Answer answer;
    try {
        answer = send("POST", kCancelPath, body.dump(), kShortTimeout, false);
    } catch (const RequestFailure& e) {
        plog::error(std::string("🚨 撤单请求异常: ") + e.what());
        // Error statuses do not throw in this call except for rate limits, which are unreachable,
        // so Refused here can only come from a missing setting.
        return e.unreachable ? CancelReply::Unreachable : CancelReply::Refused;
    }
    const Json& data = object_of(answer.json);
    plog::debug("撤单请求的响应: " + dump_for_log(data));
    // The success flag alone decides, without a look at the status; the status matters only once
    // the flag is missing or false.
    if (is_true(data, "success")) {
        plog::info("❌ 订单 " + order_id + " 撤销成功。");
        return CancelReply::Cancelled;
    }
    plog::error("🚨 撤销订单 " + order_id + " 失败: " + dump_for_log(data));
    // A server error says nothing about the order: it may still stand.
    return answer.status >= 500 ? CancelReply::Unreachable : CancelReply::Refused;
}

std::optional<std::string> BinanceAPIClient::get_new_listen_key() const {
    plog::info("正在请求新的 listen key...");
    Answer answer;
    try {
        answer = send("POST", kListenKeyPath, std::string("{}"), kShortTimeout, true);
    } catch (const RequestFailure& e) {
        plog::error(std::string("请求 listen key 时发生异常: ") + e.what());
        return std::nullopt;
    }
    const Json& data = object_of(answer.json);
    auto key = data.find("data");
    // No success flag is tested here: a non-empty string under "data" is what counts as a key, and
    // anything else gives an empty result.
    if (key != data.end() && key->is_string() && !key->get<std::string>().empty()) {
        plog::info("成功获取到新的 listen key。");
        return key->get<std::string>();
    }
    plog::error("获取 listen key 失败，收到的数据为空: " + dump_for_log(data));
    return std::nullopt;
}

std::vector<Json> BinanceAPIClient::get_open_orders() const {
    return fetch_open_orders().value.value_or(std::vector<Json>{});
}

QueryReply<std::vector<Json>> BinanceAPIClient::fetch_open_orders() const {
    plog::debug("正在查询所有挂单...");
    Answer answer;
    try {
        answer = send("GET", kOpenOrdersPath, std::nullopt, kShortTimeout, true);
    } catch (const RequestFailure& e) {
        plog::error(std::string("🚨 获取挂单列表异常: ") + e.what());
        return {std::nullopt, e.unreachable, e.reason};
    }
    const Json& data = object_of(answer.json);
    if (!is_true(data, "success")) {
        plog::warning("查询挂单API返回失败: " + dump_for_log(data));
        return {};
    }
    auto orders = data.find("data");
    if (orders == data.end() || orders->is_null()) return {std::vector<Json>{}, false, ""};
    if (!orders->is_array()) throw UnexpectedAnswerError("open orders are not a list: " + dump_for_log(*orders));
    return {std::vector<Json>(orders->begin(), orders->end()), false, ""};
}

std::optional<Json> BinanceAPIClient::query_balance(const std::string& token_id) const {
    return fetch_balance(token_id).value;
}

namespace {
// The amounts of a balance entry are absent, or numbers that are not
// negative (not NaN, not beyond what a decimal holds).
bool readable_amounts(const Json& entry) {
    for (const char* key : {"amount", "free", "locked"}) {
        auto value = entry.find(key);
        if (value == entry.end() || value->is_null()) continue;
        try {
            // Zero passes. A value that json_to_decimal throws on makes the whole entry unreadable
            // instead of ending the query as an unknown error.
            if (json_to_decimal(*value).is_negative()) return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}
}  // namespace

QueryReply<Json> BinanceAPIClient::fetch_balance(const std::string& token_id) const {
    plog::debug("正在查询 " + token_id + " 余额...");
    try {
        Answer answer = send("GET", kBalancePath, std::nullopt, kShortTimeout, true);
        const Json& data = object_of(answer.json);
        if (!has_success_code(data)) {
            const std::string message = member_text(data, "message", "None");
            plog::error("🚨 查询余额接口返回异常: " + message);
            return {std::nullopt, false, "查询余额接口返回异常: " + message};
        }
        Json items = Json::array();
        if (auto payload = data.find("data"); payload != data.end() && !payload->is_null()) {
            auto list = object_of(*payload).find("list");
            if (list != payload->end() && !list->is_null()) items = *list;
        }
        if (!items.is_array()) throw UnexpectedAnswerError("balance list is not a list: " + dump_for_log(items));
        for (const Json& item : items) {
            const Json& entry = object_of(item);
            auto id = entry.find("tokenId");
            if (id != entry.end() && id->is_string() && id->get<std::string>() == token_id) {
                plog::info("查询到 " + token_id + " 余额详情: " + dump_for_log(entry));
                if (!readable_amounts(entry)) {
                    // Not a figure anyone can act on: met like no answer, within the patience.
                    const std::string reason = "交易所应答无法读取（余额数值无效）";
                    note_unreachable(reason);
                    plog::error("🚨 " + reason);
                    return {std::nullopt, true, reason};
                }
                return {entry, false, ""};
            }
        }
        plog::warning("未在余额列表中找到 tokenId " + token_id + "。");
        return {};
    } catch (const RequestFailure& e) {
        plog::error(std::string("🚨 查询余额网络异常或请求失败: ") + e.what());
        return {std::nullopt, e.unreachable, e.reason};
    } catch (const std::exception& e) {
        plog::error(std::string("🚨 查询余额时发生未知异常: ") + e.what());
        return {std::nullopt, false, std::string("查询余额时发生未知异常: ") + e.what()};
    }
}

Decimal BinanceAPIClient::get_funding_wallet_usdt_balance() const {
    return query_funding_wallet_usdt_balance().value_or(Decimal(0));
}

std::optional<Decimal> BinanceAPIClient::query_funding_wallet_usdt_balance() const {
    const QueryReply<WalletUsdt> reply = fetch_funding_wallet_usdt_balance();
    if (!reply.value) return std::nullopt;
    return reply.value->total();
}

QueryReply<WalletUsdt> BinanceAPIClient::fetch_funding_wallet_usdt_balance() const {
    plog::debug("正在查询资金账户USDT余额...");
    try {
        Answer answer = send("GET", std::string(kWalletBalancePath) + "?quoteAsset=USDT&needBalanceDetail=true",
                             std::nullopt, kShortTimeout, true);
        const Json& data = object_of(answer.json);
        auto accounts = data.find("data");
        if (has_success_code(data) && accounts != data.end() && accounts->is_array() && !accounts->empty()) {
            for (const Json& account : *accounts) {
                const Json& fields = object_of(account);
                auto type = fields.find("accountType");
                if (type == fields.end() || *type != "CARD") continue;
                auto balances = fields.find("assetBalances");
                if (balances == fields.end() || balances->is_null()) continue;
                for (const Json& asset : *balances) {
                    const Json& entry = object_of(asset);
                    auto name = entry.find("asset");
                    if (name == entry.end() || *name != "USDT") continue;
                    auto free = entry.find("free");
                    auto locked = entry.find("locked");
                    WalletUsdt usdt{free == entry.end() ? Decimal(0) : json_to_decimal(*free),
                                    locked == entry.end() ? Decimal(0) : json_to_decimal(*locked)};
                    plog::info("查询到资金账户USDT余额: " + usdt.free.to_string());
                    if (!usdt.locked.is_zero()) plog::info("资金账户锁定USDT: " + usdt.locked.to_string());
                    return {usdt, false, ""};
                }
            }
        }
        plog::warning("未能在资金账户中找到USDT余额。");
        return {std::nullopt, false, "未能在资金账户中找到USDT余额。"};
    } catch (const RequestFailure& e) {
        plog::error(std::string("🚨 查询资金账户余额时发生异常: ") + e.what());
        return {std::nullopt, e.unreachable, e.reason};
    } catch (const std::exception& e) {
        plog::error(std::string("🚨 查询资金账户余额时发生异常: ") + e.what());
        return {std::nullopt, false, e.what()};
    }
}

bool BinanceAPIClient::submit_verification_code(const std::string& biz_no, const std::string& verify_code) const {
    plog::debug("正在为 bizNo=" + biz_no + " 提交最终验证码...");
    Json body = Json::object();
    body["bizNo"] = biz_no;
    body["bizType"] = "DEX_ALPHA_LIMIT";
    body["verifyType"] = "GOOGLE";
    body["verifyCode"] = verify_code;
    Answer answer;
    try {
        // Uses the longer 15-second limit, as placing an order does, and lets error statuses
        // through so the exchange's message can be logged.
        answer = send("POST", kVerifyPath, body.dump(), timeout_, false);
    } catch (const RequestFailure& e) {
        plog::error(std::string("🚨 提交验证码请求异常: ") + e.what());
        return false;
    }
    const Json& data = object_of(answer.json);
    if (is_true(data, "success")) {
        plog::info("✅ 验证码提交成功。");
        return true;
    }
    plog::error("🚨 提交验证码失败: " + member_text(data, "message", "未知错误"));
    return false;
}

}  // namespace zemrak
