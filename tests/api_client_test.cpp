// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/bot_config.hpp"
#include "core/exchange/api_client.hpp"
#include "helpers/exchange_server.hpp"
#include "helpers/proxies.hpp"
#include "support/http_transport.hpp"

#include <gtest/gtest.h>

using namespace zemrak;
using zemrak::testing::ScriptedExchange;
using zsim::ScriptedResponse;

namespace {

// Drives BinanceAPIClient, and once http_perform directly, against a scripted HTTPS exchange and
// judges the outcome by the value returned, the request recorded and the lines logged. A test
// scripts an answer for a path, makes the call, then looks at last_request() or logged(). The
// scripted answer serves repeated calls until the next script for that path replaces it, so
// script, call and check must keep their order. The proxy choice sits in the shared bot_config(),
// which the fixtures set before a test runs and the proxy fixture puts back after it.
const std::string kBase = "/bapi";
const std::string kOrder = kBase + BinanceAPIClient::kOrderPath;
const std::string kCancel = kBase + BinanceAPIClient::kCancelPath;
const std::string kListenKey = kBase + BinanceAPIClient::kListenKeyPath;
const std::string kOpenOrders = kBase + BinanceAPIClient::kOpenOrdersPath;
const std::string kBalance = kBase + BinanceAPIClient::kBalancePath;
const std::string kWallet = kBase + BinanceAPIClient::kWalletBalancePath;
const std::string kVerify = kBase + BinanceAPIClient::kVerifyPath;

class api_client_test : public ::testing::Test {
protected:
    void SetUp() override { bot_config().set(&BotSettings::PROXY_TYPE, std::string("none")); }
    // Builds a new client per call, so nothing one call leaves in a client reaches the next. Tests
    // that read state after a call, such as session_refused() or take_unreachable_reason(), keep a
    // named client instead.
    BinanceAPIClient client() { return BinanceAPIClient(HeaderMap{{"cookie", "session=1"}}, exchange.settings()); }
    ScriptedExchange exchange;
};

TEST_F(api_client_test, refuses_empty_headers) {
    try {
        BinanceAPIClient(HeaderMap{}, exchange.settings());
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "API客户端初始化时必须提供请求头(headers)。");
    }
}

TEST_F(api_client_test, place_order_sends_the_body_and_returns_the_id) {
    exchange.script(kOrder, ScriptedResponse::json(R"({"success":true,"data":123456789012345678})"));
    auto [id, failure] =
        client().place_order("BUY", "ALPHA_175", "USDT", Decimal::parse("12.5"), Decimal::parse("0.4"));
    EXPECT_EQ(id, "123456789012345678");
    EXPECT_FALSE(failure);
    auto request = exchange.last_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body,
              R"({"baseAsset": "ALPHA_175", "quoteAsset": "USDT", "side": "BUY", "price": 0.4, "quantity": 12.5, )"
              R"("paymentDetails": [{"amount": 5.0, "paymentWalletType": "CARD"}]})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("cookie"), "session=1");
    EXPECT_TRUE(exchange.logged("INFO - ✅ BUY 订单提交成功, ID: 123456789012345678"));

    exchange.script(kOrder, ScriptedResponse::json(R"({"success":true,"data":"9"})"));
    EXPECT_EQ(client().place_order("SELL", "A", "USDT", Decimal::parse("12.5"), Decimal::parse("0.4")).first, "9");
    EXPECT_NE(
        exchange.last_request().body.find(R"("paymentDetails": [{"amount": 12.5, "paymentWalletType": "ALPHA"}])"),
        std::string::npos);
}

TEST_F(api_client_test, place_order_failures) {
    struct Case {
        const char* what;
        ScriptedResponse answer;
        bool failure_response;  // a failure response comes back
        const char* log;
    };
    ScriptedResponse html;
    html.status = 403;
    html.body = "<html>forbidden</html>";
    ScriptedResponse hang_up;
    hang_up.close_without_answer = true;
    ScriptedResponse challenge = ScriptedResponse::json(R"({"success":false,"message":"需要认证"})");
    challenge.headers.emplace_back("risk_challenge_biz_no", "BIZ-1");
    // The failure half of the pair is filled when the exchange answered with a JSON object,
    // whatever the status, and stays empty for HTML or a dropped connection, which are logged as a
    // request exception. A success flag alone is not enough: status 201 and an answer without data
    // both count as failed orders. A missing message is logged as 未知错误.
    const Case cases[] = {
        {"201 is not success", ScriptedResponse::json(R"({"success":true,"data":1})", 201), true,
         "ERROR - 🚨 BUY 下单失败: 未知错误"},
        {"no message", ScriptedResponse::json(R"({"success":false})"), true, "ERROR - 🚨 BUY 下单失败: 未知错误"},
        {"refused with JSON", ScriptedResponse::json(R"({"message":"余额不足"})", 403), true,
         "ERROR - 🚨 BUY 下单失败: 余额不足"},
        {"challenge", challenge, true, "ERROR - 🚨 BUY 下单失败: 需要认证"},
        {"success without data", ScriptedResponse::json(R"({"success":true})"), true, "🚨 BUY 下单失败: "},
        {"refused with HTML", html, false, "ERROR - 🚨 下单请求异常: "},
        {"no answer", hang_up, false, "ERROR - 🚨 下单请求异常: "},
    };
    for (const auto& c : cases) {
        exchange.script(kOrder, c.answer);
        auto [id, failure] = client().place_order("BUY", "A", "USDT", Decimal(1), Decimal(1));
        EXPECT_FALSE(id) << c.what;
        EXPECT_EQ(failure.has_value(), c.failure_response) << c.what;
        if (failure) {
            EXPECT_EQ(failure->status, c.answer.status) << c.what;
            EXPECT_EQ(failure->text, c.answer.body) << c.what;
            EXPECT_TRUE(failure->json.is_object());
        }
        EXPECT_TRUE(exchange.logged(c.log)) << c.what;
    }
    exchange.script(kOrder, challenge);
    auto failure = client().place_order("BUY", "A", "USDT", Decimal(1), Decimal(1)).second;
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->headers.get("Risk_Challenge_Biz_No"), "BIZ-1");  // any case
    // Valid JSON that is not an object is a third outcome: it throws, where the HTML answer in the
    // table came back as an empty failure.
    exchange.script(kOrder, ScriptedResponse::json("[1,2]"));
    EXPECT_THROW(client().place_order("BUY", "A", "USDT", Decimal(1), Decimal(1)), UnexpectedAnswerError);
}

TEST_F(api_client_test, cancel_order) {
    // For a cancel the success flag outranks the status: even with HTTP 500 the order counts as
    // cancelled. place_order is stricter and turns down a 201 that carries success.
    exchange.script(kCancel, ScriptedResponse::json(R"({"success":true})", 500));
    EXPECT_TRUE(client().cancel_order("77", "ALPHA_1USDT"));
    EXPECT_EQ(exchange.last_request().body, R"({"orderId":"77","symbol":"ALPHA_1USDT"})");
    EXPECT_TRUE(exchange.logged("INFO - ❌ 订单 77 撤销成功。"));
    // An id can also be passed as a JSON number; 12345678901 does not fit 32 bits (the largest
    // unsigned value is 4294967295) and must go out as quoted text with its digits intact.
    EXPECT_TRUE(client().cancel_order(*parse_json("12345678901"), "X"));
    EXPECT_EQ(exchange.last_request().body, R"({"orderId":"12345678901","symbol":"X"})");

    exchange.script(kCancel, ScriptedResponse::json(R"({"success":false,"code":"x"})"));
    // cancel_order returns false both for a refusal and for an unreachable exchange;
    // request_cancel keeps the two apart. With status 200 and success false the exchange has
    // decided, hence Refused.
    EXPECT_FALSE(client().cancel_order("78", "S"));
    EXPECT_EQ(client().request_cancel("78", "S"), CancelReply::Refused);
    EXPECT_TRUE(exchange.logged(R"(ERROR - 🚨 撤销订单 78 失败: {"success":false,"code":"x"})"));
    // No answer, or a server error without success: the order may still stand.
    exchange.script(kCancel, ScriptedResponse::json(R"({"success":false})", 503));
    EXPECT_EQ(client().request_cancel("78", "S"), CancelReply::Unreachable);
    ScriptedResponse hang_up;
    hang_up.close_without_answer = true;
    exchange.script(kCancel, hang_up);
    EXPECT_FALSE(client().cancel_order("79", "S"));
    EXPECT_EQ(client().request_cancel("79", "S"), CancelReply::Unreachable);
    EXPECT_TRUE(exchange.logged("ERROR - 🚨 撤单请求异常: "));
    exchange.script(kCancel, ScriptedResponse::json(R"("text")"));
    EXPECT_THROW(client().cancel_order("80", "S"), UnexpectedAnswerError);
}

TEST_F(api_client_test, listen_key) {
    exchange.script(kListenKey, ScriptedResponse::json(R"({"success":true,"data":"KEY-abcdefgh"})"));
    EXPECT_EQ(client().get_new_listen_key(), "KEY-abcdefgh");
    EXPECT_EQ(exchange.last_request().body, "{}");
    EXPECT_TRUE(exchange.logged("INFO - 成功获取到新的 listen key。"));
    EXPECT_FALSE(exchange.logged("KEY-abcdefgh"));
    // An empty string counts as no key. With status 401 below the answer does carry data, but the
    // status rules it out first and is what the log names.
    exchange.script(kListenKey, ScriptedResponse::json(R"({"data":""})"));
    EXPECT_FALSE(client().get_new_listen_key());
    EXPECT_TRUE(exchange.logged(R"(ERROR - 获取 listen key 失败，收到的数据为空: {"data":""})"));
    exchange.script(kListenKey, ScriptedResponse::json(R"({"data":"x"})", 401));
    EXPECT_FALSE(client().get_new_listen_key());
    EXPECT_TRUE(exchange.logged("ERROR - 请求 listen key 时发生异常: HTTP 401"));
}

TEST_F(api_client_test, open_orders) {
    exchange.script(kOpenOrders, ScriptedResponse::json(R"({"success":true})"));
    EXPECT_TRUE(client().get_open_orders().empty());
    EXPECT_EQ(exchange.last_request().method, "GET");
    exchange.script(kOpenOrders, ScriptedResponse::json(
                                     R"({"success":true,"data":[{"orderId":1,"baseAsset":"A"},{"orderId":"2"}]})"));
    auto orders = client().get_open_orders();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0]["baseAsset"], "A");
    exchange.script(kOpenOrders, ScriptedResponse::json(R"({"success":false})"));
    EXPECT_TRUE(client().get_open_orders().empty());
    EXPECT_TRUE(exchange.logged(R"(WARNING - 查询挂单API返回失败: {"success":false})"));
    exchange.script(kOpenOrders, ScriptedResponse::json(R"({"success":true})", 500));
    EXPECT_TRUE(client().get_open_orders().empty());
    EXPECT_TRUE(exchange.logged("ERROR - 🚨 获取挂单列表异常: HTTP 500"));
}

TEST_F(api_client_test, token_balance) {
    exchange.script(kBalance,
                    ScriptedResponse::json(R"({"code":"000000","data":{"list":[{"tokenId":"alpha_1","amount":"5"},)"
                                           R"({"tokenId":"ALPHA_1","amount":"3.5","free":"3.5","locked":"0"}]}})"));
    auto item = client().query_balance("ALPHA_1");
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)["amount"], "3.5");
    EXPECT_TRUE(exchange.logged(R"(INFO - 查询到 ALPHA_1 余额详情: {"tokenId":"ALPHA_1")"));
    EXPECT_FALSE(client().query_balance("Alpha_1"));  // case matters
    EXPECT_TRUE(exchange.logged("WARNING - 未在余额列表中找到 tokenId Alpha_1。"));
    exchange.script(kBalance, ScriptedResponse::json(R"({"code":"100001","message":"bad"})"));
    EXPECT_FALSE(client().query_balance("ALPHA_1"));
    EXPECT_TRUE(exchange.logged("ERROR - 🚨 查询余额接口返回异常: bad"));
    exchange.script(kBalance, ScriptedResponse::json(R"({"code":"000000","data":[1]})"));
    EXPECT_FALSE(client().query_balance("ALPHA_1"));
    EXPECT_TRUE(exchange.logged("ERROR - 🚨 查询余额时发生未知异常: "));
    exchange.script(kBalance, ScriptedResponse::json(R"({"code":"000000"})", 503));
    EXPECT_FALSE(client().query_balance("ALPHA_1"));
    EXPECT_TRUE(exchange.logged("ERROR - 🚨 查询余额网络异常或请求失败: HTTP 503"));
}

TEST_F(api_client_test, funding_balance) {
    exchange.script(
        kWallet, ScriptedResponse::json(
                     R"({"code":"000000","data":[{"accountType":"SPOT","assetBalances":[{"asset":"USDT","free":"9"}]},)"
                     R"({"accountType":"CARD","assetBalances":[{"asset":"BNB","free":"1"}]},)"
                     R"({"accountType":"CARD","assetBalances":[{"asset":"USDT","free":"123.4500"}]}]})"));
    EXPECT_EQ(client().get_funding_wallet_usdt_balance().to_string(), "123.4500");
    EXPECT_EQ(exchange.last_request().query, "quoteAsset=USDT&needBalanceDetail=true");
    EXPECT_TRUE(exchange.logged("INFO - 查询到资金账户USDT余额: 123.4500"));
    exchange.script(
        kWallet,
        ScriptedResponse::json(
            R"({"code":"000000","data":[{"accountType":"CARD","assetBalances":[{"asset":"USDT","free":15.1}]}]})"));
    EXPECT_EQ(client().get_funding_wallet_usdt_balance().to_string(), "15.1");
    // USDT an open buy holds is still the account's: counted with the free part.
    exchange.script(
        kWallet,
        ScriptedResponse::json(
            R"({"code":"000000","data":[{"accountType":"CARD","assetBalances":[{"asset":"USDT","free":"5.5","locked":"10"}]}]})"));
    EXPECT_EQ(client().get_funding_wallet_usdt_balance().to_string(), "15.5");
    const auto wallet = client().fetch_funding_wallet_usdt_balance();
    ASSERT_TRUE(wallet.value.has_value());
    EXPECT_EQ(wallet.value->free.to_string(), "5.5");
    exchange.script(kWallet, ScriptedResponse::json(R"({"code":"000000","data":[]})"));
    EXPECT_EQ(client().get_funding_wallet_usdt_balance(), Decimal(0));
    EXPECT_TRUE(exchange.logged("WARNING - 未能在资金账户中找到USDT余额。"));
    exchange.script(kWallet, ScriptedResponse::json(R"({"code":"000000"})", 401));
    BinanceAPIClient expired = client();
    EXPECT_FALSE(expired.session_refused());
    EXPECT_EQ(expired.get_funding_wallet_usdt_balance(), Decimal(0));
    EXPECT_TRUE(exchange.logged("ERROR - 🚨 查询资金账户余额时发生异常: HTTP 401"));
    EXPECT_TRUE(expired.session_refused());
}

TEST_F(api_client_test, hostile_numbers_are_failed_queries) {
    // Numbers no decimal of ours can hold: the query fails (absent), it
    // neither crashes, hangs nor reports a balance.
    const std::string hostile[] = {std::string(9300, '9'), "1E+1000000000", "1234E+1000000000000000"};
    for (const auto& number : hostile) {
        for (bool as_text : {true, false}) {
            std::string value = as_text ? "\"" + number + "\"" : number;
            exchange.script(
                kWallet,
                ScriptedResponse::json(
                    R"({"code":"000000","data":[{"accountType":"CARD","assetBalances":[{"asset":"USDT","free":)" +
                    value + "}]}]}"));
            EXPECT_FALSE(client().query_funding_wallet_usdt_balance().has_value()) << number.substr(0, 20) << as_text;
            EXPECT_EQ(client().get_funding_wallet_usdt_balance(), Decimal(0));
        }
    }
}

// Answers nested far deeper than any real one (a balance, the open orders,
// a million deep within the size cap): the query fails and the reason is
// named; nothing of the answer reaches the log whole.
TEST_F(api_client_test, deeply_nested_answers_are_refused_by_name) {
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    const std::string shallow_enough = std::string(70, '[') + std::string(70, ']');
    for (const std::string& nested : {shallow_enough, deep}) {
        SCOPED_TRACE(nested.size());
        exchange.script(
            kBalance,
            ScriptedResponse::json(R"({"code":"000000","data":{"list":[{"tokenId":"A","amount":)" + nested + "}]}}"));
        BinanceAPIClient balance_client = client();
        const auto balance = balance_client.fetch_balance("A");
        EXPECT_FALSE(balance.value);
        EXPECT_EQ(balance_client.take_unreachable_reason(), "交易所应答嵌套过深（HTTP 200）");
        exchange.script(kOpenOrders, ScriptedResponse::json(R"({"success":true,"data":[{"orderId":)" + nested + "}]}"));
        BinanceAPIClient orders_client = client();
        EXPECT_FALSE(orders_client.fetch_open_orders().value);
        EXPECT_EQ(orders_client.take_unreachable_reason(), "交易所应答嵌套过深（HTTP 200）");
    }
    for (const auto& line : exchange.log_lines()) EXPECT_LT(line.size(), 2000u);
}

// A token balance nobody can read (NaN, beyond what a decimal holds,
// negative) is no answer: absent, met like an unreachable exchange (the
// engine waits within its patience), the reason named.
TEST_F(api_client_test, unreadable_token_balances_are_no_answer) {
    const std::string hostile[] = {"\"NaN\"",       "\"nan\"", "\"" + std::string(9300, '9') + "\"",
                                   "1E+1000000000", "\"-1\"",  "\"abc\""};
    for (const std::string& amount : hostile) {
        SCOPED_TRACE(amount.substr(0, 20));
        exchange.script(
            kBalance, ScriptedResponse::json(R"({"code":"000000","data":{"list":[{"tokenId":"A","free":"1","amount":)" +
                                             amount + "}]}}"));
        BinanceAPIClient balance_client = client();
        const auto balance = balance_client.fetch_balance("A");
        EXPECT_FALSE(balance.value);
        EXPECT_TRUE(balance.unreachable);
        // A number beyond what the JSON reader holds fails the answer itself.
        EXPECT_EQ(balance_client.take_unreachable_reason(),
                  amount == "1E+1000000000" ? "交易所应答无法读取（HTTP 200）" : "交易所应答无法读取（余额数值无效）");
    }
    exchange.script(
        kBalance,
        ScriptedResponse::json(
            R"({"code":"000000","data":{"list":[{"tokenId":"A","amount":"2.5","free":2.5,"locked":null}]}})"));
    EXPECT_TRUE(client().fetch_balance("A").value);
}

TEST_F(api_client_test, verification_code) {
    exchange.script(kVerify, ScriptedResponse::json(R"({"success":true})"));
    EXPECT_TRUE(client().submit_verification_code("BIZ-9", "012345"));
    EXPECT_EQ(exchange.last_request().body,
              R"({"bizNo":"BIZ-9","bizType":"DEX_ALPHA_LIMIT","verifyType":"GOOGLE","verifyCode":"012345"})");
    EXPECT_TRUE(exchange.logged("INFO - ✅ 验证码提交成功。"));
    exchange.script(kVerify, ScriptedResponse::json(R"({"success":false})", 400));
    EXPECT_FALSE(client().submit_verification_code("BIZ-9", "000000"));
    EXPECT_TRUE(exchange.logged("ERROR - 🚨 提交验证码失败: 未知错误"));
    for (const auto& line : exchange.log_lines()) EXPECT_EQ(line.find("012345"), std::string::npos) << line;
}

TEST_F(api_client_test, header_rules_on_the_wire) {
    exchange.script(kCancel, ScriptedResponse::json(R"({"success":true})"));
    // Cookie and cookie are one header here: the later entry wins with both its name and its
    // value. The stated length 999 must give way to the real one, or a server would wait for bytes
    // that are not sent, while Content-Type and Accept-Encoding go out as given.
    HeaderMap headers{{"Cookie", "old"},
                      {"content-length", "999"},
                      {"Content-Type", "text/plain;charset=UTF-8"},
                      {"cookie", "new"},
                      {"Accept-Encoding", "gzip, deflate, br, zstd"}};
    BinanceAPIClient(headers, exchange.settings()).cancel_order("1", "S");
    auto request = exchange.last_request();
    int cookies = 0;
    // Walks the raw list, because a lookup by name would not show that a second cookie header was
    // sent.
    for (const auto& [name, value] : request.headers) {
        if (iequals(name, "cookie")) {
            ++cookies;
            EXPECT_EQ(name, "cookie");
            EXPECT_EQ(value, "new");
        }
    }
    EXPECT_EQ(cookies, 1);
    EXPECT_EQ(request.header("Content-Type"), "text/plain;charset=UTF-8");
    EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
    EXPECT_EQ(request.header("Accept-Encoding"), "gzip, deflate, br, zstd");
}

TEST_F(api_client_test, compressed_answers_are_decoded) {
    for (const char* coding : {"gzip", "deflate", "br", "zstd"}) {
        // For gzip the body is {"success":true,"data":"K-gzip"}. Putting the coding into the key
        // ties each result to its own pass, so an answer left from the previous coding cannot
        // satisfy the check.
        ScriptedResponse answer = ScriptedResponse::json(R"({"success":true,"data":"K-)" + std::string(coding) + "\"}");
        answer.content_encoding = coding;
        exchange.script(kListenKey, answer);
        HeaderMap headers{{"cookie", "c"}, {"Accept-Encoding", coding}};
        EXPECT_EQ(BinanceAPIClient(headers, exchange.settings()).get_new_listen_key(), "K-" + std::string(coding));
    }
}

TEST_F(api_client_test, missing_web_host_fails_with_a_clear_line) {
    DeploymentSettings none;
    BinanceAPIClient unconfigured(HeaderMap{{"cookie", "c"}}, none);
    EXPECT_FALSE(unconfigured.place_order("BUY", "A", "USDT", Decimal(1), Decimal(1)).first);
    EXPECT_TRUE(exchange.logged("🚨 下单请求异常: " + missing_settings_line({"web_host"})));
    EXPECT_TRUE(exchange.requests().empty());
}

TEST(transport_test, refuses_untrusted_and_misnamed_certificates_and_times_out) {
    ScriptedExchange exchange;
    exchange.script("/ok", ScriptedResponse::json("{}"));
    HttpRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(exchange.port()) + "/ok";
    request.ca_file = (exchange.work_dir() / "ca.pem").string();
    // The working case comes first. The requests below are copies of this one with one aspect
    // changed, so a failure there can be laid to that aspect and not to a broken server or URL.
    EXPECT_EQ(http_perform(request).status, 200);

    // A CA that did not sign the server's certificate.
    zsim::CertificateAuthority stranger("Stranger CA");
    stranger.write_certificate(exchange.work_dir() / "stranger.pem");
    HttpRequest untrusted = request;
    untrusted.ca_file = (exchange.work_dir() / "stranger.pem").string();
    EXPECT_THROW(http_perform(untrusted), HttpTransportError);
    // No CA file: the system store does not know the test CA either.
    HttpRequest system_store = request;
    system_store.ca_file.reset();
    EXPECT_THROW(http_perform(system_store), HttpTransportError);

    // A trusted certificate for another name.
    ScriptedExchange misnamed({"exchange.invalid"});
    misnamed.script("/ok", ScriptedResponse::json("{}"));
    HttpRequest wrong_host = request;
    wrong_host.url = "https://127.0.0.1:" + std::to_string(misnamed.port()) + "/ok";
    wrong_host.ca_file = (misnamed.work_dir() / "ca.pem").string();
    EXPECT_THROW(http_perform(wrong_host), HttpTransportError);

    ScriptedResponse slow = ScriptedResponse::json("{}");
    slow.delay = std::chrono::milliseconds(3000);
    exchange.script("/slow", slow);
    HttpRequest impatient = request;
    impatient.url = "https://127.0.0.1:" + std::to_string(exchange.port()) + "/slow";
    impatient.timeout = std::chrono::milliseconds(300);
    EXPECT_THROW(http_perform(impatient), HttpTransportError);
}

class proxy_test : public api_client_test {
protected:
    void use_proxy(const std::string& type, const std::string& text) {
        bot_config().update([&](BotSettings& s) {
            s.PROXY_TYPE = type;
            s.PROXY_STRING = text;
        });
    }
    // The settings outlive the test, and SetUp of the base class resets the type but not the
    // string, so both are put back here.
    void TearDown() override { use_proxy("none", ""); }
};

TEST_F(proxy_test, requests_go_through_real_proxies) {
    exchange.script(kListenKey, ScriptedResponse::json(R"({"data":"K"})"));
    EXPECT_EQ(client().get_new_listen_key(), "K");
    EXPECT_EQ(exchange.last_request().peer_address, "127.0.0.1");  // direct

    zemrak::testing::HttpConnectProxy http_proxy(exchange.port(), exchange.work_dir());
    use_proxy("http", "127.0.0.1:" + std::to_string(http_proxy.port()));
    EXPECT_EQ(client().get_new_listen_key(), "K");
    // The proxies leave from an address of their own, so the peer the exchange saw tells whether
    // the request took the detour.
    EXPECT_EQ(exchange.last_request().peer_address, zemrak::testing::kProxyOutgoingAddress);

    zemrak::testing::Socks5Proxy socks;
    use_proxy("socks5", "127.0.0.1:" + std::to_string(socks.port()));
    // Drops the request that came through the HTTP proxy; it shows the same outgoing address and
    // could otherwise stand in for a SOCKS5 request that did not arrive.
    exchange.clear_requests();
    EXPECT_EQ(client().get_new_listen_key(), "K");
    EXPECT_EQ(exchange.last_request().peer_address, zemrak::testing::kProxyOutgoingAddress);

    zemrak::testing::Socks5Proxy guarded("trader", "secret");
    use_proxy("socks5", "127.0.0.1:" + std::to_string(guarded.port()) + ":trader:wrong");
    EXPECT_FALSE(client().get_new_listen_key());  // wrong password
    EXPECT_TRUE(exchange.logged("ERROR - 请求 listen key 时发生异常: "));
}

TEST_F(proxy_test, socks5_with_password) {
    exchange.script(kListenKey, ScriptedResponse::json(R"({"data":"K"})"));
    // The password holds @, a blank and a slash, which would break up a proxy URL if they were
    // pasted in unencoded.
    zemrak::testing::Socks5Proxy guarded("trader", "p@ss word/1");
    use_proxy("socks5", "127.0.0.1:" + std::to_string(guarded.port()) + ":trader:p@ss word/1");
    EXPECT_EQ(client().get_new_listen_key(), "K");
    EXPECT_EQ(exchange.last_request().peer_address, zemrak::testing::kProxyOutgoingAddress);
    // The proxy changes with the settings, from the next request on.
    use_proxy("none", "");
    EXPECT_EQ(client().get_new_listen_key(), "K");
    EXPECT_EQ(exchange.last_request().peer_address, "127.0.0.1");
}

}  // namespace
