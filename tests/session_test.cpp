// SPDX-License-Identifier: GPL-3.0-or-later
// Header-text parser, session probe, config.json, run-setting numbers, TOTP.
#include "config/bot_config.hpp"
#include "core/session/run_request.hpp"
#include "core/session/session_capture.hpp"
#include "core/session/setting_numbers.hpp"
#include "core/session/stop_request_file.hpp"
#include "helpers/exchange_server.hpp"
#include "support/totp.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>

#include <sys/stat.h>

using namespace zemrak;
using zemrak::testing::ScriptedExchange;

namespace {

using Entries = std::vector<HeaderMap::Entry>;

TEST(header_parser_test, worked_examples) {
    struct Case {
        const char* paste;
        Entries expected;
    };
    const Case cases[] = {
        {"accept: application/json", {{"accept", "application/json"}}},
        {"accept:application/json", {{"accept", "application/json"}}},
        {"accept :  application/json", {{"accept", "application/json"}}},
        {"x-time: 12:30:05", {{"x-time", "12:30:05"}}},  // only the first colon divides
        {"accept\napplication/json", {{"accept", "application/json"}}},
        {"accept:\napplication/json", {{"accept", "application/json"}}},
        {"accept:\ncontent-type: text/plain", {{"accept", "content-type: text/plain"}}},
        {":method: POST\n:path: /x\naccept: text/plain", {{"accept", "text/plain"}}},
        {"accept:\n:path: /x", {{"accept", ""}}},
        {"x: 1\naccept", {{"x", "1"}}},  // a last line without a colon is dropped
        {"x: 1\naccept:", {{"x", "1"}, {"accept", ""}}},
        {"(\naccept: text/plain\n)", {{"accept", "text/plain"}}},
        {"(abc)\naccept: text/plain", {{"(abc)", "accept: text/plain"}}},
        {"accept: a\naccept: b\nAccept: c", {{"accept", "b"}, {"Accept", "c"}}},
        // Line breaks of every kind, blank lines and Unicode blanks around.
        {"\u3000 a: 1\r\nb: 2\rc: 3\x0b"
         "d: 4\x0c"
         "e: 5\u2028f: 6\u0085g: 7\n\n\nh: 8 \u00a0",
         {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}, {"f", "6"}, {"g", "7"}, {"h", "8"}}},
        {":authority: x\n:method: GET", {}},
        {"   \n\t ", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_internal_parse_headers(c.paste).entries(), c.expected) << c.paste;
    }
}

// A paste of 1 MB: 100,000 headers, each name also in upper case later, so
// that same-spelling replacement and the wire's last-spelling rule both work
// over the whole map.
TEST(header_parser_test, megabyte_paste_of_many_headers) {
    constexpr int kNames = 50000;
    std::string paste;
    for (int i = 0; i < kNames; ++i) paste += "h" + std::to_string(i) + ":a\n";
    for (int i = 0; i < kNames; ++i) paste += "H" + std::to_string(i) + ":\nb\n";  // value on the next line
    paste += "h7: again\n";
    while (paste.size() < 1000000) paste += "pad: " + std::string(100, 'p') + "\n";
    ASSERT_LE(paste.size(), 1024u * 1024u);

    HeaderMap headers = _internal_parse_headers(paste);
    ASSERT_EQ(headers.size(), 2u * kNames + 1);                          // the padding lines share one name
    EXPECT_EQ(headers.entries()[7], (HeaderMap::Entry{"h7", "again"}));  // replaced in its first place
    EXPECT_EQ(headers.entries()[kNames + 7], (HeaderMap::Entry{"H7", "b"}));
    auto wire = headers.wire_entries();
    ASSERT_EQ(wire.size(), kNames + 1u);
    EXPECT_EQ(wire[0], (HeaderMap::Entry{"H0", "b"}));  // the later spelling wins
    EXPECT_EQ(wire[kNames - 1], (HeaderMap::Entry{"H49999", "b"}));
    EXPECT_EQ(wire.back().first, "pad");
}

TEST(setting_numbers_test, reads_numbers_as_the_window_does) {
    EXPECT_EQ(parse_whole_number_setting(" 10 "), 10);
    EXPECT_EQ(parse_whole_number_setting("\uff11\uff10"), 10);  // full-width digits
    EXPECT_EQ(parse_whole_number_setting("1_000"), 1000);
    EXPECT_EQ(parse_whole_number_setting("-3"), -3);
    EXPECT_EQ(parse_whole_number_setting("1.0"), std::nullopt);
    EXPECT_EQ(parse_whole_number_setting(""), std::nullopt);
    EXPECT_EQ(parse_whole_number_setting("1e3"), std::nullopt);
    EXPECT_EQ(parse_decimal_setting("\u300012.5\u3000")->to_string(), "12.5");
    EXPECT_EQ(parse_decimal_setting("abc"), std::nullopt);
    EXPECT_EQ(parse_float_setting("2.5"), 2.5);
    EXPECT_EQ(parse_float_setting("inf"), std::nullopt);
    EXPECT_EQ(parse_float_setting("1e400"), std::nullopt);
    EXPECT_TRUE(is_valid_totp_secret_form("JBSWY3DPEHPK3PXP"));
    EXPECT_FALSE(is_valid_totp_secret_form("JBSWY3DPEHPK3PX"));   // 15 characters
    EXPECT_FALSE(is_valid_totp_secret_form("JBSWY3DPEHPK3PX1"));  // 1 is not Base32
    EXPECT_FALSE(is_valid_totp_secret_form("jbswy3dpehpk3pxp"));
}

// Every refusal of a run's form, and what each leaves written: the values
// read before a refusal stay written, the later ones are not read.
TEST(run_request_test, refusals_and_what_they_leave_written) {
    const std::set<std::string> numbers{"cycles", "amount", "delay"};
    // The names stand for groups of settings in the order check_run_form writes them. The three
    // numbers go in one at a time as they are read, then the flags, and the limits last. A range
    // refusal or a bad limit therefore leaves the numbers and flags written but not the limits.
    const std::set<std::string> numbers_and_flags{"cycles", "amount", "delay", "flags"};
    const std::set<std::string> everything{"cycles", "amount", "delay", "flags", "limits"};
    struct Case {
        const char* what;
        // Edits a form that would pass as typed, so a refusal can come only from the field the row
        // changes.
        std::function<void(RunForm&)> change;
        const char* refusal;  // nullptr: passes
        std::set<std::string> written;
    };
    // Unreadable text stops the check at its own field, so "abc" as the amount leaves just the
    // cycles written. Range checks wait until all three numbers are read, so "0" cycles still
    // leaves amount and delay written. The limits of the ranges are inclusive: 1000000 and 3600
    // pass, while 1000000.01 and 3600.5 do not.
    const std::vector<Case> cases{
        {"as typed", [](RunForm&) {}, nullptr, everything},
        {"full-width digits and underscores",
         [](RunForm& f) {
             // Both spellings read as 10. The comparisons after the check then prove that the
             // request carries the number read from the text.
             f.cycles = "\uff11\uff10";
             f.amount = "1_0";
         },
         nullptr, everything},
        {"cycles 1.0", [](RunForm& f) { f.cycles = "1.0"; }, kCyclesUnreadableRefusal, {}},
        {"amount abc", [](RunForm& f) { f.amount = "abc"; }, kAmountUnreadableRefusal, {"cycles"}},
        {"delay inf", [](RunForm& f) { f.delay = "inf"; }, kDelayUnreadableRefusal, {"cycles", "amount"}},
        {"cycles 0", [](RunForm& f) { f.cycles = "0"; }, kCyclesBelowOneRefusal, numbers_and_flags},
        {"cycles 1", [](RunForm& f) { f.cycles = "1"; }, nullptr, everything},
        {"amount 0", [](RunForm& f) { f.amount = "0"; }, kAmountNotPositiveRefusal, numbers_and_flags},
        {"amount -5", [](RunForm& f) { f.amount = "-5"; }, kAmountNotPositiveRefusal, numbers_and_flags},
        {"amount 0.004 shows as 0.00", [](RunForm& f) { f.amount = "0.004"; }, kAmountBelowCentRefusal,
         numbers_and_flags},
        {"amount 0.01", [](RunForm& f) { f.amount = "0.01"; }, nullptr, everything},
        {"amount 1000000", [](RunForm& f) { f.amount = "1000000"; }, nullptr, everything},
        {"amount 1000000.01", [](RunForm& f) { f.amount = "1000000.01"; }, kAmountTooLargeRefusal, numbers_and_flags},
        {"delay -1", [](RunForm& f) { f.delay = "-1"; }, kDelayNegativeRefusal, numbers_and_flags},
        {"delay 3600", [](RunForm& f) { f.delay = "3600"; }, nullptr, everything},
        {"delay 3600.5", [](RunForm& f) { f.delay = "3600.5"; }, kDelayTooLongRefusal, numbers_and_flags},
        {"loss limit 0", [](RunForm& f) { f.loss_limit = "0"; }, kRunLimitsRefusal, numbers_and_flags},
        {"target abc", [](RunForm& f) { f.target_volume = "abc"; }, kRunLimitsRefusal, numbers_and_flags},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new BotConfig for each row keeps the writes of one case from showing up in the next.
        BotConfig config;
        // Values no check writes, so that every write shows.
        config.update([](BotSettings& s) {
            s.TOTAL_CYCLES = -77;
            s.TRADE_AMOUNT_USDT = -77;
            s.FIXED_DELAY_SECONDS = -77;
            // The form below carries false for both flags, so they have to start as true for a
            // write to be visible.
            s.RANDOM_DELAY_ENABLED = true;
            s.AMOUNT_FLOAT_ENABLED = true;
            s.LOSS_LIMIT_USDT = Decimal(-77);
            s.TARGET_VOLUME_USDT = Decimal(-77);
        });
        // In order: cycles, amount, delay, the two flags, loss limit and target volume. The empty
        // loss limit means no limit, and "1e3" is a target of 1000.
        RunForm form{"10", "12.5", "2", false, false, "", "1e3"};
        c.change(form);
        const RunFormCheck checked = check_run_form(form, config);
        const BotSettings s = config.snapshot();
        std::set<std::string> written;
        if (s.TOTAL_CYCLES != -77) written.insert("cycles");
        if (s.TRADE_AMOUNT_USDT != Decimal(-77)) written.insert("amount");
        if (s.FIXED_DELAY_SECONDS != -77) written.insert("delay");
        if (!s.RANDOM_DELAY_ENABLED && !s.AMOUNT_FLOAT_ENABLED) written.insert("flags");
        // An absent limit is stored as an empty optional, which also differs from -77. Clearing
        // the loss limit therefore counts as a write.
        if (s.LOSS_LIMIT_USDT != Decimal(-77)) written.insert("limits");
        EXPECT_EQ(written, c.written);
        // A refusal is reported as a text without a request, and a pass as a request without a
        // text. The pointer is asserted first because the string comparison needs a real text to
        // show what differs.
        if (c.refusal) {
            ASSERT_NE(checked.refusal, nullptr);
            EXPECT_STREQ(checked.refusal, c.refusal);
            EXPECT_FALSE(checked.request);
            continue;
        }
        EXPECT_EQ(checked.refusal, nullptr);
        ASSERT_TRUE(checked.request);
        const RunRequest& request = *checked.request;
        // The request and the settings must agree after a pass, since both are filled from the
        // same reading of the form.
        EXPECT_EQ(request.cycles, s.TOTAL_CYCLES);
        EXPECT_EQ(request.amount, s.TRADE_AMOUNT_USDT);
        EXPECT_EQ(request.delay, s.FIXED_DELAY_SECONDS);
        EXPECT_FALSE(request.random_delay);
        EXPECT_FALSE(request.amount_float);
        EXPECT_EQ(request.loss_limit, std::nullopt);
        EXPECT_EQ(s.LOSS_LIMIT_USDT, std::nullopt);
        EXPECT_EQ(request.target_volume, Decimal(1000));
        EXPECT_EQ(s.TARGET_VOLUME_USDT, Decimal(1000));
    }
}

TEST(totp_test, rfc6238_sha1_vectors) {
    // The RFC's key "12345678901234567890" in Base32; its 8-digit codes, last six.
    Totp totp("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    // Codes are compared as strings because leading zeros count: 081804 as a number would lose a
    // digit. The last time, 20000000000, does not fit in 32 bits, so a narrower time or step
    // counter would fail on it.
    const std::pair<std::int64_t, const char*> vectors[] = {
        {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
        {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
    };
    for (const auto& [time, code] : vectors) EXPECT_EQ(totp.code_at(time), code) << time;
    // Times are divided by 30 and rounded down: 60 and 89 both give step 2, while 90 begins step
    // 3.
    EXPECT_EQ(totp.code_at(60), totp.code_at(89));  // one 30-second step
    EXPECT_NE(totp.code_at(89), totp.code_at(90));
}

TEST(totp_test, base32_padding_rule) {
    // Lengths leaving 1, 3 or 6 characters over a block cannot be decoded.
    for (std::size_t length = 16; length <= 24; ++length) {
        // A character carries 5 bits. One character cannot fill a byte, three give 15 bits with 7
        // left over, and six give 30 with 6 left over. Five or more spare bits mean a character
        // that no encoder would have written.
        std::size_t rest = length % 8;
        bool decodable = rest != 1 && rest != 3 && rest != 6;
        EXPECT_EQ(base32_decode(std::string(length, 'A')).has_value(), decodable) << length;
    }
    // Ten characters hold 50 bits: six bytes and 2 spare bits. No "=" padding is needed on the
    // input.
    EXPECT_EQ(*base32_decode("MZXW6YTBOI"), (std::vector<std::uint8_t>{'f', 'o', 'o', 'b', 'a', 'r'}));
    EXPECT_FALSE(base32_decode("MZXW6YTB0I"));  // 0 is not in the alphabet
    // The constructor has no optional to return, so a key that cannot be decoded ends in an
    // exception. Callers that take a key from user input have to expect it.
    EXPECT_THROW(Totp("AAAAAAAAAAAAAAAAA"), std::invalid_argument);
}

// Runs the session code against a scripted exchange and a private home folder. The settings and
// the environment variable belong to the whole process, so they are set before a test and put back
// after it; otherwise one test's session or proxy would leak into the next.
class session_probe_test : public ::testing::Test {
protected:
    void SetUp() override {
        bot_config().update([](BotSettings& s) { s = BotSettings{}; });
        home_ = exchange_.work_dir() / "home";
        std::filesystem::create_directories(home_);
        // Points the config file at the temporary home. It has to happen before a test loads or
        // saves a session, or config.json would be looked for elsewhere.
        setenv("ZEMRAK_HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ZEMRAK_HOME");
        bot_config().update([](BotSettings& s) { s = BotSettings{}; });
    }
    std::vector<std::string> capture(const std::string& paste) { return capture_with_proxy(paste, "http", ""); }
    std::vector<std::string> capture_with_proxy(const std::string& paste, const std::string& type,
                                                const std::string& proxy) {
        std::vector<std::string> lines;
        // The callback appends to a local list that is returned right after the call, so the
        // messages must all have been delivered by the time capture_session returns.
        capture_session(paste, type, proxy, exchange_.settings(), [&](const std::string& t) { lines.push_back(t); });
        return lines;
    }
    std::string config_text() const {
        // Binary mode keeps the bytes as they are on disk, because the saved file is compared
        // character by character.
        std::ifstream in(home_ / "config.json", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    ScriptedExchange exchange_;
    std::filesystem::path home_;
};

TEST_F(session_probe_test, outcomes) {
    HeaderMap headers{{"cookie", "p20t=x"}};
    struct Case {
        int status;
        const char* body;
        ProbeResult::Outcome outcome;
    };
    const Case cases[] = {
        {200, R"({"data":"KEY123"})", ProbeResult::Outcome::Key},
        {401, R"({"message":"login"})", ProbeResult::Outcome::Expired},
        {403, R"({"data":"KEY123"})", ProbeResult::Outcome::Refused},
        {200, R"({"data":""})", ProbeResult::Outcome::NoKey},
        {200, R"({"data":null})", ProbeResult::Outcome::NoKey},
        {200, R"(["data"])", ProbeResult::Outcome::Failed},
        {200, "<html></html>", ProbeResult::Outcome::Failed},
    };
    for (const auto& c : cases) {
        exchange_.script("/bapi/defi/v1/private/alpha-trade/get-listen-key",
                         zsim::ScriptedResponse::json(c.body, c.status));
        auto result = probe_session(headers, exchange_.settings());
        EXPECT_EQ(result.outcome, c.outcome) << c.status << " " << c.body;
        if (c.outcome == ProbeResult::Outcome::Key) {
            EXPECT_EQ(result.listen_key, "KEY123");
        }
    }
    auto request = exchange_.last_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.header("cookie"), "p20t=x");
}

TEST_F(session_probe_test, capture_saves_config_owner_only_in_member_order) {
    exchange_.script("/bapi/defi/v1/private/alpha-trade/get-listen-key",
                     zsim::ScriptedResponse::json(R"({"data":"K1"})"));
    auto lines = capture(":authority: x\ncookie: p20t=abc\ncsrftoken:\n值");
    EXPECT_EQ(lines, (std::vector<std::string>{"▶️ 正在后台解析请求头...", "✅ KEY 获取完成",
                                               "✅ 当前配置已自动保存。"}));
    EXPECT_EQ(config_text(),
              "{\n  \"request_headers\": {\n    \"cookie\": \"p20t=abc\",\n    \"csrftoken\": \"值\"\n  },\n"
              "  \"listen_key\": \"K1\",\n  \"proxy_type\": \"http\",\n  \"proxy_string\": \"\"\n}");
    struct stat info {};
    ASSERT_EQ(stat((home_ / "config.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_EQ(bot_config().get(&BotSettings::LISTEN_KEY), "K1");

    // A later failed capture empties the session but leaves the file.
    exchange_.script("/bapi/defi/v1/private/alpha-trade/get-listen-key", zsim::ScriptedResponse::json("{}", 401));
    lines = capture("cookie: old");
    EXPECT_EQ(lines.back(), "🚨 请求头授权已过期，请在网站扫码登录后抓取。");
    EXPECT_TRUE(bot_config().get(&BotSettings::REQUEST_HEADERS).empty());
    EXPECT_EQ(bot_config().get(&BotSettings::LISTEN_KEY), "");
    EXPECT_NE(config_text().find("\"K1\""), std::string::npos);

    // A proxy of the wrong shape: nothing is probed, nothing changes.
    exchange_.clear_requests();
    bot_config().set(&BotSettings::PROXY_STRING, std::string("kept"));
    EXPECT_EQ(capture_with_proxy("cookie: p20t=abc", "http", "1.2.3.4"),
              (std::vector<std::string>{"🚨 代理格式不正确，应为 IP:端口 或 IP:端口:用户名:密码。未解析请求头。"}));
    EXPECT_TRUE(exchange_.requests().empty());
    EXPECT_EQ(bot_config().get(&BotSettings::PROXY_STRING), "kept");

    // Pastes that are no session's headers are named so, and never probed.
    exchange_.clear_requests();
    const std::pair<const char*, const char*> not_headers[] = {
        {":method: POST", "“名称: 值”形式的请求头"},
        {"just some words pasted by mistake", "“名称: 值”形式的请求头"},
        {"accept: */*\nuser-agent: Mozilla/5.0", "cookie（登录会话）"},
    };
    for (const auto& [paste, missing] : not_headers) {
        EXPECT_EQ(capture(paste), (std::vector<std::string>{"▶️ 正在后台解析请求头...",
                                                            std::string("🚨 粘贴的内容不是请求头：没有找到 ") + missing +
                                                                "。请在浏览器开发者工具中复制请求头后再试。"}))
            << paste;
    }
    EXPECT_TRUE(exchange_.requests().empty());
    // Headers the exchange cannot be reached with keep the network text.
    exchange_.script("/bapi/defi/v1/private/alpha-trade/get-listen-key", zsim::ScriptedResponse::json("{}", 503));
    EXPECT_EQ(capture("cookie: p20t=abc").back(), "🚨 解析请求头失败:请检查网络情况及更换节点尝试");
}

TEST_F(session_probe_test, paste_above_one_megabyte_is_refused_unread) {
    exchange_.script("/bapi/defi/v1/private/alpha-trade/get-listen-key",
                     zsim::ScriptedResponse::json(R"({"data":"K1"})"));
    bot_config().update([](BotSettings& s) {
        s.REQUEST_HEADERS = HeaderMap{{"cookie", "held"}};
        s.LISTEN_KEY = "held";
    });
    // Exactly 1 MiB, blanks around one header: accepted and probed.
    std::string paste = "cookie: p20t=abc";
    paste += std::string(1024 * 1024 - paste.size(), ' ');
    EXPECT_EQ(capture(paste).back(), "✅ 当前配置已自动保存。");
    EXPECT_EQ(exchange_.requests().size(), 1u);

    // One byte more: refused before parsing, no request, the session dropped.
    exchange_.clear_requests();
    paste += ' ';
    EXPECT_EQ(capture(paste), (std::vector<std::string>{"▶️ 正在后台解析请求头...",
                                                        "🚨 请求头内容过大（超过1MB），请只粘贴请求头。"}));
    EXPECT_TRUE(exchange_.requests().empty());
    EXPECT_TRUE(bot_config().get(&BotSettings::REQUEST_HEADERS).empty());
    EXPECT_EQ(bot_config().get(&BotSettings::LISTEN_KEY), "");
}

TEST_F(session_probe_test, validation_of_saved_headers) {
    std::vector<std::string> lines;
    auto sink = [&](const std::string& t) { lines.push_back(t); };
    EXPECT_FALSE(_validate_headers_task(exchange_.settings(), sink));
    EXPECT_EQ(lines.back(), "🚨 本地请求头为空，请重新解析。");

    std::ofstream(home_ / "config.json") << R"({"request_headers":{"cookie":"c"},"listen_key":"old"})";
    EXPECT_EQ(load_local_config(), "");
    EXPECT_EQ(bot_config().get(&BotSettings::PROXY_TYPE), "none");
    exchange_.script("/bapi/defi/v1/private/alpha-trade/get-listen-key",
                     zsim::ScriptedResponse::json(R"({"data":"K2"})"));
    EXPECT_TRUE(_validate_headers_task(exchange_.settings(), sink));
    EXPECT_EQ(lines.back(), "✅ 请求头验证完成，KEY 有效。");
    EXPECT_EQ(bot_config().get(&BotSettings::LISTEN_KEY), "K2");

    exchange_.script("/bapi/defi/v1/private/alpha-trade/get-listen-key",
                     zsim::ScriptedResponse::json(R"({"data":null})"));
    EXPECT_FALSE(_validate_headers_task(exchange_.settings(), sink));
    EXPECT_EQ(lines.back(), "🚨 请求头验证失败，请检查网络情况及更换节点尝试。");
    EXPECT_TRUE(exchange_.logged("验证本地请求头失败: 获取 KEY 失败。"));
    EXPECT_TRUE(bot_config().get(&BotSettings::REQUEST_HEADERS).empty());
}

// Without a web host the capture and the check say which setting is
// missing and where, and a saved session is kept for when it is set.
TEST_F(session_probe_test, a_missing_host_is_named_not_blamed_on_the_network) {
    DeploymentSettings without_host = exchange_.settings();
    without_host.web_host.reset();
    const std::string named = "🚨 " + missing_settings_line({"web_host"});
    std::vector<std::string> lines;
    auto sink = [&](const std::string& t) { lines.push_back(t); };
    capture_session("cookie: p20t=abc", "none", "", without_host, sink);
    EXPECT_EQ(lines.back(), named);
    // Planted only after the capture, so that what happens to these headers is the work of the
    // validation alone. Unlike a failed probe, a missing setting must leave them in place.
    bot_config().update([](BotSettings& s) { s.REQUEST_HEADERS = HeaderMap{{"cookie", "saved"}}; });
    EXPECT_FALSE(_validate_headers_task(without_host, sink));
    EXPECT_EQ(lines.back(), named);
    EXPECT_FALSE(bot_config().get(&BotSettings::REQUEST_HEADERS).empty());
    EXPECT_TRUE(exchange_.requests().empty());
}

// A request left by an earlier run's "stop" never stops the next run; a new
// one is taken once and removed.
TEST_F(session_probe_test, stop_requests_by_file) {
    const auto request = home_ / stop_request_file_name("ALPHA_101");
    EXPECT_EQ(request.filename(), "run_ALPHA_101.stop");
    std::ofstream(request) << "";
    std::promise<void> stopped;
    int calls = 0;
    {
        StopRequestWatcher watcher(
            home_, "ALPHA_101",
            [&] {
                ++calls;
                stopped.set_value();
            },
            std::chrono::milliseconds(10));
        EXPECT_FALSE(std::filesystem::exists(request));
        EXPECT_EQ(request_run_stop(home_, "ALPHA_101"), "");
        EXPECT_EQ(stopped.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(std::filesystem::exists(request));
}

// config.json says which session and proxy the runs use: one that another
// user could have written is not read.
TEST_F(session_probe_test, a_config_others_could_change_is_not_read) {
    struct Case {
        const char* name;
        std::filesystem::perms file;
        std::filesystem::perms folder;
        const char* reason;  // empty: read
    };
    const auto file = home_ / "config.json";
    for (const Case& c :
         {Case{"owner only", std::filesystem::perms(0600), std::filesystem::perms(0700), ""},
          Case{"anyone may write it", std::filesystem::perms(0666), std::filesystem::perms(0700),
               "文件可被同组或其他用户写入，权限 0666，已拒绝使用"},
          Case{"anyone may write its folder", std::filesystem::perms(0600), std::filesystem::perms(0777),
               "所在文件夹可被同组或其他用户写入，权限 0777，已拒绝使用"}}) {
        SCOPED_TRACE(c.name);
        std::ofstream(file) << R"({"request_headers":{"cookie":"c"}})";
        std::filesystem::permissions(file, c.file);
        std::filesystem::permissions(home_, c.folder);
        const std::string error = load_local_config();
        std::filesystem::permissions(home_, std::filesystem::perms(0700));
        std::filesystem::remove(file);
        if (*c.reason == 0) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error, file.string() + ": " + c.reason);
        }
    }
}

}  // namespace
