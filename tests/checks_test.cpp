// SPDX-License-Identifier: GPL-3.0-or-later
// The proxy check, the start-up checks and the saved-session validation
// against a local HTTPS server that is both the IP echo and the exchange,
// reached directly or through real tinyproxy and microsocks (which leave
// from 127.0.0.2, so the peer address tells the route).
#include "config/bot_config.hpp"
#include "core/checks/check_texts.hpp"
#include "core/checks/proxy_check.hpp"
#include "core/exchange/api_client.hpp"
#include "core/exchange/proxy_parser.hpp"
#include "core/session/local_config_reader.hpp"
#include "core/session/session_capture.hpp"
#include "core/session/startup_checks.hpp"
#include "helpers/proxies.hpp"
#include "support/process_log.hpp"
#include "test_ca.hpp"
#include "tls_server.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace zemrak;
using zemrak::testing::HttpConnectProxy;
using zemrak::testing::Socks5Proxy;
using zsim::ScriptedResponse;
namespace text = zemrak::check_text;
namespace fs = std::filesystem;

namespace {

// Runs the proxy check, the start-up sequence and the saved-session validation against one local
// HTTPS server and the proxies in front of it. Settings go in through arguments, bot_config() or
// config.json; the verdict is read from the returned result, the lines handed to callbacks, the
// settings left behind and the requests the server recorded. Requests can be answered while a test
// changes the script, so a mutex guards what they share. Settings and log sink belong to the whole
// process, so the fixture resets the former around a test and the server gives the latter back
// when it goes.
const std::string kListenKeyRequestPath = std::string("/bapi") + BinanceAPIClient::kListenKeyPath;

// The ways the echo can answer. Peer reports the address the request came from; the others each
// break one thing: the status, the JSON, its shape, the ip member, the type of ip, or the time
// taken.
enum class Echo { Peer, Status500, NotJson, JsonArray, NoIp, IpNotText, Late };

// One HTTPS server on loopback: "/" is the IP echo (its answer chosen by
// the test), the listen-key path answers as scripted.
class CheckServer {
public:
    CheckServer() {
        static std::atomic<int> counter{0};
        dir_ =
            fs::temp_directory_path() / ("zemrak-checks-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(dir_);
        ca_.write_certificate(dir_ / "ca.pem");
        server_ = std::make_unique<zsim::TlsServer>(zsim::TlsServer::Options{ca_.issue({"localhost", "127.0.0.1"})},
                                                    [this](const zsim::RecordedRequest& r) { return answer(r); });
        process_log::set_sink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            log_.emplace_back(line);
        });
    }
    ~CheckServer() {
        server_->stop();
        process_log::reset_sink();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    void set_echo(Echo echo) {
        std::lock_guard lock(mutex_);
        echo_ = echo;
    }
    // The listen-key answer for requests whose cookie is `cookie` ("" for any other).
    void script_key(const std::string& cookie, ScriptedResponse response) {
        std::lock_guard lock(mutex_);
        keys_[cookie] = std::move(response);
    }
    std::vector<zsim::RecordedRequest> requests_to(const std::string& path) const {
        std::vector<zsim::RecordedRequest> found;
        for (const auto& r : server_->requests()) {
            if (r.path == path) found.push_back(r);
        }
        return found;
    }
    void clear_requests() { server_->clear_requests(); }
    bool logged(const std::string& part) const {
        std::lock_guard lock(mutex_);
        for (const auto& line : log_) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }

    std::uint16_t port() const { return server_->port(); }
    DeploymentSettings settings() const {
        DeploymentSettings settings;
        // The same address serves as exchange and as IP echo, so a single server records both
        // kinds of request; they are told apart by path.
        settings.web_host = "127.0.0.1:" + std::to_string(port());
        settings.ip_echo_host = settings.web_host;
        settings.ca_file = (dir_ / "ca.pem").string();
        return settings;
    }
    const fs::path& dir() const { return dir_; }

private:
    ScriptedResponse answer(const zsim::RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        if (request.path == "/") {
            switch (echo_) {
                case Echo::Peer: return ScriptedResponse::json(R"({"ip":")" + request.peer_address + R"("})");
                case Echo::Status500: return ScriptedResponse::json(R"({"ip":"1.1.1.1"})", 500);
                case Echo::NotJson: return ScriptedResponse::json("<html>ip</html>");
                case Echo::JsonArray: return ScriptedResponse::json(R"(["ip"])");
                case Echo::NoIp: return ScriptedResponse::json(R"({"origin":"127.0.0.2"})");
                case Echo::IpNotText: return ScriptedResponse::json(R"({"ip":7})");
                case Echo::Late: {
                    auto late = ScriptedResponse::json(R"({"ip":"127.0.0.2"})");
                    late.delay = std::chrono::seconds(5);
                    return late;
                }
            }
        }
        if (request.path == kListenKeyRequestPath) {
            // A cookie with its own script comes first, then the entry under "" as the general
            // answer, then 404. With "old" and "new" scripted, two sessions can get different
            // answers at the same time. A request without a cookie goes to the general entry.
            auto it = keys_.find(request.header("cookie").value_or(""));
            if (it == keys_.end()) it = keys_.find("");
            if (it != keys_.end()) return it->second;
        }
        return ScriptedResponse::json(R"({"error":"no route"})", 404);
    }

    fs::path dir_;
    zsim::CertificateAuthority ca_;
    // Guards echo_, keys_ and log_; mutable so that logged() can lock it while const.
    mutable std::mutex mutex_;
    Echo echo_ = Echo::Peer;
    std::map<std::string, ScriptedResponse> keys_;
    std::vector<std::string> log_;
    std::unique_ptr<zsim::TlsServer> server_;
};

void reset_settings() {
    bot_config().update([](BotSettings& s) { s = BotSettings{}; });
}

std::string failed(const std::string& error) { return text::fill(text::kProxyFailed, "err", error); }
std::string passed(const std::string& ip) { return text::fill(text::kProxyPassed, "ip", ip); }

// True when `line` is `expected`, or starts with it when `expected` ends in "*".
bool line_matches(const std::string& line, const std::string& expected) {
    // The star is cut off before comparing: "abc*" accepts "abcdef". An expected text of "*" alone
    // would accept any line.
    if (!expected.empty() && expected.back() == '*') return line.rfind(expected.substr(0, expected.size() - 1), 0) == 0;
    return line == expected;
}

void expect_lines(const std::vector<std::string>& lines, const std::vector<std::string>& expected, const char* name) {
    // Stops here on a count mismatch, so the index below stays in range for both lists. ASSERT
    // leaves this helper, not the test that called it, whose later checks still run.
    ASSERT_EQ(lines.size(), expected.size()) << name << ": " << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(line_matches(lines[i], expected[i])) << name << " line " << i << ": " << lines[i];
    }
}

class checks_test : public ::testing::Test {
protected:
    void SetUp() override { reset_settings(); }
    void TearDown() override { reset_settings(); }

    std::string at(std::uint16_t port, const std::string& rest = "") {
        return "127.0.0.1:" + std::to_string(port) + rest;
    }

    // Members are built in this order, and http_proxy_ takes the port and folder of server_, so
    // server_ has to stay in front. Destruction runs the other way: the proxies go before the
    // server they lead to.
    CheckServer server_;
    HttpConnectProxy http_proxy_{server_.port(), server_.dir()};
    Socks5Proxy socks_open_;
    Socks5Proxy socks_locked_{"zemrak", "s3cret"};
    Socks5Proxy socks_symbols_{"zemrak", "p@ss/w #?"};
    Socks5Proxy socks_percent_{"zemrak", "p%41ss"};
};

TEST_F(checks_test, proxy_check_outcomes) {
    std::uint16_t closed = zemrak::testing::free_port();
    struct Case {
        const char* name;
        std::string type;
        std::string proxy;
        Echo echo;
        std::string message;  // exact, or a prefix ending in "*"
        int echo_requests;    // requests that reached the echo
    };
    const Case cases[] = {
        {"HTTP proxy", "HTTP", at(http_proxy_.port()), Echo::Peer, passed("127.0.0.2"), 1},
        {"SOCKS5 without password", "SOCKS5", at(socks_open_.port()), Echo::Peer, passed("127.0.0.2"), 1},
        {"SOCKS5 with password", "SOCKS5", at(socks_locked_.port(), ":zemrak:s3cret"), Echo::Peer, passed("127.0.0.2"),
         1},
        {"SOCKS5 wrong password", "SOCKS5", at(socks_locked_.port(), ":zemrak:wrong"), Echo::Peer,
         failed("代理需要用户名和密码"), 0},
        {"password with URL characters", "SOCKS5", at(socks_symbols_.port(), ":zemrak:p@ss/w #?"), Echo::Peer,
         passed("127.0.0.2"), 1},
        {"three parts", "HTTP", at(http_proxy_.port(), ":user"), Echo::Peer, failed(text::kProxyFormatError), 0},
        {"five parts", "SOCKS5", at(socks_locked_.port(), ":zemrak:s3:cret"), Echo::Peer,
         failed(text::kProxyFormatError), 0},
        {"format judged before the type", "FTP", "host", Echo::Peer, failed(text::kProxyFormatError), 0},
        {"closed port", "HTTP", at(closed), Echo::Peer, failed("代理拒绝连接"), 0},
        {"unknown type", "FTP", at(http_proxy_.port()), Echo::Peer, failed("不支持的代理类型: FTP"), 0},
        {"no proxy is no check", text::kProxyTypeNoneText, at(http_proxy_.port()), Echo::Peer,
         failed(std::string("不支持的代理类型: ") + text::kProxyTypeNoneText), 0},
        {"echo answers 500", "SOCKS5", at(socks_open_.port()), Echo::Status500, failed("HTTP 500"), 1},
        {"echo answers no JSON", "SOCKS5", at(socks_open_.port()), Echo::NotJson, failed("应答不是 JSON 对象*"), 1},
        {"echo answers a JSON array", "HTTP", at(http_proxy_.port()), Echo::JsonArray, failed("应答不是 JSON 对象*"),
         1},
        {"echo answers an object without ip", "SOCKS5", at(socks_open_.port()), Echo::NoIp,
         failed("应答中缺少 \"ip\" 成员"), 1},
        {"echo answers an ip that is not text", "SOCKS5", at(socks_open_.port()), Echo::IpNotText,
         failed("应答中的 \"ip\" 成员不是文本: 7"), 1},
        {"no answer within the limit", "SOCKS5", at(socks_open_.port()), Echo::Late, failed("连接超时"), 1},
    };
    for (const auto& c : cases) {
        server_.clear_requests();
        server_.set_echo(c.echo);
        // A short limit only where the echo is late, so slow machines pass the others.
        auto limit = c.echo == Echo::Late ? std::chrono::milliseconds(1500) : kProxyCheckLimit;
        ProxyCheckResult result = _test_proxy_logic(c.proxy, c.type, server_.settings(), limit);
        EXPECT_TRUE(line_matches(result.message, c.message)) << c.name << ": " << result.message;
        EXPECT_EQ(result.passed, c.message.rfind(passed(""), 0) == 0) << c.name;
        auto echoes = server_.requests_to("/");
        ASSERT_EQ(echoes.size(), static_cast<std::size_t>(c.echo_requests)) << c.name;
        for (const auto& r : echoes) {
            EXPECT_EQ(r.method, "GET") << c.name;
            EXPECT_EQ(r.query, text::kEchoQuery) << c.name;
            EXPECT_EQ(r.peer_address, zemrak::testing::kProxyOutgoingAddress) << c.name;  // never direct
        }
    }
    // The check changes no setting and writes no log line.
    EXPECT_EQ(bot_config().get(&BotSettings::PROXY_TYPE), "none");
    EXPECT_EQ(bot_config().get(&BotSettings::PROXY_STRING), "");
}

// The check's verdict and a run's request through the same proxy string.
struct CheckAndRun {
    bool check_passed = false;
    bool run_went_through_proxy = false;
};

CheckAndRun check_then_probe(CheckServer& server, const std::string& stored_type, const std::string& proxy) {
    CheckAndRun seen;
    // The check takes the combo text for the type, the run the stored name, so one is derived from
    // the other here and both judge the same proxy.
    auto type_text = combo_text_for_stored_proxy_type(stored_type);
    seen.check_passed = _test_proxy_logic(proxy, type_text, server.settings()).passed;
    bot_config().update([&](BotSettings& s) {
        s.PROXY_TYPE = stored_type;
        s.PROXY_STRING = proxy;
    });
    server.clear_requests();
    server.script_key("", ScriptedResponse::json(R"({"data":"K"})"));
    bool key = probe_session(HeaderMap{{"cookie", "c"}}, server.settings()).outcome == ProbeResult::Outcome::Key;
    auto probes = server.requests_to(kListenKeyRequestPath);
    // Three things must hold together: a key came back, exactly one probe arrived, and it came
    // from the proxies' address. A second, direct attempt would make the size 2 and the result
    // false.
    seen.run_went_through_proxy =
        key && probes.size() == 1 && probes[0].peer_address == zemrak::testing::kProxyOutgoingAddress;
    return seen;
}

TEST_F(checks_test, a_passing_check_proves_the_route_runs_take) {
    // User information with characters that mean something in a URL: the
    // check and a run's session probe take the same route.
    auto seen = check_then_probe(server_, "socks5", at(socks_symbols_.port(), ":zemrak:p@ss/w #?"));
    EXPECT_TRUE(seen.check_passed);
    EXPECT_TRUE(seen.run_went_through_proxy);
    seen = check_then_probe(server_, "http", at(http_proxy_.port()));
    EXPECT_TRUE(seen.check_passed);
    EXPECT_TRUE(seen.run_went_through_proxy);

    // A password holding "%41": whatever the transport does with it, the
    // check says what the runs will meet.
    seen = check_then_probe(server_, "socks5", at(socks_percent_.port(), ":zemrak:p%41ss"));
    // Compares the two outcomes with each other rather than with true: here agreement is what
    // counts, and the next test demands that both succeed.
    EXPECT_EQ(seen.check_passed, seen.run_went_through_proxy);

    // Without an IP-echo host the check fails naming the setting.
    DeploymentSettings no_echo = server_.settings();
    // The proxy itself works, so the missing host is what makes this check fail.
    no_echo.ip_echo_host.reset();
    auto missing = _test_proxy_logic(at(socks_open_.port()), "SOCKS5", no_echo);
    EXPECT_FALSE(missing.passed);
    EXPECT_NE(missing.message.find("ip_echo_host"), std::string::npos) << missing.message;
}

// libcurl URL-decodes the proxy credentials it is given; the transport
// passes them encoded, so "p%41ss" reaches the proxy as typed.
TEST_F(checks_test, password_holding_percent_41_passes_check_and_runs) {
    // If %41 were decoded on the way, the proxy would see "pAss" instead of "p%41ss" and turn the
    // login down.
    auto seen = check_then_probe(server_, "socks5", at(socks_percent_.port(), ":zemrak:p%41ss"));
    EXPECT_TRUE(seen.check_passed);
    EXPECT_TRUE(seen.run_went_through_proxy);
}

TEST_F(checks_test, button_worker_makes_the_proxy_active_whatever_the_outcome) {
    struct Case {
        std::string type_text;
        std::string proxy;
        std::string stored;
        bool passes;
    };
    // The first proxy has three parts and fails the check, yet its type and text must be stored
    // like those of the second, which passes. A later run thus meets the same proxy that the check
    // reported on.
    const Case cases[] = {
        {"HTTP", at(http_proxy_.port(), ":user"), "http", false},
        {"SOCKS5", at(socks_open_.port()), "socks5", true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        auto result = run_proxy_check_for_button(c.proxy, c.type_text, server_.settings(),
                                                 [&](const std::string& t) { lines.push_back(t); });
        EXPECT_EQ(result.passed, c.passes) << c.proxy;
        EXPECT_EQ(lines, std::vector<std::string>{result.message});
        EXPECT_EQ(bot_config().get(&BotSettings::PROXY_TYPE), c.stored);
        EXPECT_EQ(bot_config().get(&BotSettings::PROXY_STRING), c.proxy);
    }
    // A check needs both a real type and a proxy text; with either one missing there is nothing to
    // test.
    EXPECT_FALSE(proxy_check_needed(text::kProxyTypeNoneText, "1.2.3.4:80"));
    EXPECT_FALSE(proxy_check_needed(text::kProxyTypeHttpText, ""));
    EXPECT_TRUE(proxy_check_needed(text::kProxyTypeSocks5Text, "1.2.3.4:80"));
}

TEST_F(checks_test, proxy_names_and_format_warning) {
    const std::pair<const char*, const char*> stored_to_combo[] = {{"none", text::kProxyTypeNoneText},
                                                                   {"http", text::kProxyTypeHttpText},
                                                                   {"socks5", text::kProxyTypeSocks5Text},
                                                                   {"ftp", text::kProxyTypeNoneText},
                                                                   {"HTTP", text::kProxyTypeNoneText}};
    for (const auto& [stored, combo] : stored_to_combo) {
        EXPECT_EQ(combo_text_for_stored_proxy_type(stored), combo) << stored;
        if (std::string(stored) != "ftp" && std::string(stored) != "HTTP") {
            EXPECT_EQ(stored_proxy_type(combo), stored);
        }
    }
    EXPECT_EQ(stored_proxy_type("http"), std::nullopt);
    EXPECT_EQ(check_text_for_stored_proxy_type("ftp"), "ftp");

    struct Case {
        const char* type;
        const char* proxy;
        bool warned;
    };
    const Case cases[] = {
        {"none", "1.2.3.4:80:u", false},      {"http", "", false},
        {"http", "1.2.3.4:80", false},        {"socks5", "1.2.3.4:80:u:p", false},
        {"http", "1.2.3.4:80:u", true},       {"socks5", "1.2.3.4", true},
        {"socks5", "1.2.3.4:80:u:p:x", true},
    };
    for (const auto& c : cases) {
        auto warning = proxy_format_warning(c.type, c.proxy);
        EXPECT_EQ(warning.has_value(), c.warned) << c.type << " " << c.proxy;
        if (warning) {
            EXPECT_EQ(*warning, text::kProxyFormatWarning);
        }
    }

    // A capture with such a proxy is refused: nothing goes out direct.
    server_.script_key("", ScriptedResponse::json(R"({"data":"K"})"));
    std::vector<std::string> lines;
    EXPECT_EQ(capture_session("cookie: c", "http", "127.0.0.1:9:user", server_.settings(),
                              [&](const std::string& t) { lines.push_back(t); }),
              CaptureResult::Failed);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(server_.requests_to(kListenKeyRequestPath).empty());
}

std::string read_text(const fs::path& path) {
    // Binary mode keeps the bytes as they are, so the comparison before and after a run notices
    // any change of the content.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(checks_test, startup_sequence_cases) {
    const std::string valid = "✅ 请求头验证完成，KEY 有效。";
    const std::string expired = "🚨 请求头授权已过期，请在网站扫码登录后抓取。";
    const std::string http = at(http_proxy_.port());
    const std::string socks = at(socks_locked_.port(), ":zemrak:s3cret");
    const std::string closed = at(zemrak::testing::free_port());
    auto loading = [](const std::string& type) { return text::fill(text::kLoadingProxy, "type", type); };
    auto load_failed = [](const std::string& err) { return text::fill(text::kConfigLoadFailed, "err", err); };
    auto json_text = [](const std::string& value) { return Json(value).dump(); };
    using UiCall = std::optional<std::pair<std::string, std::string>>;
    enum class Route { None, Direct, Proxied };
    struct Case {
        const char* name;
        std::optional<std::string> file;  // absent: no config.json; "<dir>": a folder in its place
        ScriptedResponse key;
        std::vector<std::string> lines;  // exact, or a prefix ending in "*"
        UiCall ui;
        std::string proxy_type, proxy_string;
        HeaderMap headers;
        std::string listen_key;
        Route route;
        StartupOutcome outcome;
    };
    const ScriptedResponse fresh = ScriptedResponse::json(R"({"data":"FRESH"})");
    const Case cases[] = {
        {"no config.json",
         std::nullopt,
         fresh,
         {text::kNoConfigFile},
         std::nullopt,
         "none",
         "",
         {},
         "",
         Route::None,
         StartupOutcome::NoConfig},
        {"not JSON",
         "{\"request_headers\": ",
         fresh,
         {load_failed("") + "*"},
         std::nullopt,
         "none",
         "",
         {},
         "",
         Route::None,
         StartupOutcome::LoadFailed},
        {"not UTF-8",
         "{\"proxy_string\": \"\xff\"}",
         fresh,
         {load_failed("") + "*"},
         std::nullopt,
         "none",
         "",
         {},
         "",
         Route::None,
         StartupOutcome::LoadFailed},
        {"a folder in its place",
         "<dir>",
         fresh,
         {load_failed("") + "*"},
         std::nullopt,
         "none",
         "",
         {},
         "",
         Route::None,
         StartupOutcome::LoadFailed},
        {"JSON but not an object",
         R"([{"request_headers": {"cookie": "c"}}])",
         fresh,
         {load_failed("配置文件不是 JSON 对象")},
         std::nullopt,
         "none",
         "",
         {},
         "",
         Route::None,
         StartupOutcome::LoadFailed},
        {"proxy type not text",
         R"({"proxy_type": 1, "proxy_string": "", "request_headers": {"cookie": "c"}})",
         fresh,
         {load_failed("\"proxy_type\" 不是文本")},
         std::nullopt,
         "none",
         "",
         {},
         "",
         Route::None,
         StartupOutcome::LoadFailed},
        {"proxy string not text",
         R"({"proxy_type": "http", "proxy_string": null, "request_headers": {"cookie": "c"}})",
         fresh,
         {load_failed("\"proxy_string\" 不是文本")},
         std::nullopt,
         "none",
         "",
         {},
         "",
         Route::None,
         StartupOutcome::LoadFailed},
        {"headers not an object",
         R"({"request_headers": ["cookie: c"]})",
         fresh,
         {load_failed("\"request_headers\" 不是 JSON 对象")},
         std::nullopt,
         "none",
         "",
         {},
         "",
         Route::None,
         StartupOutcome::LoadFailed},
        {"only headers; the saved listen key is never used",
         R"({"request_headers": {"cookie": "c"}, "listen_key": "SAVED"})",
         fresh,
         {text::kNoProxyLoading, valid},
         UiCall{{"none", ""}},
         "none",
         "",
         {{"cookie", "c"}},
         "FRESH",
         Route::Direct,
         StartupOutcome::SessionValid},
        {"HTTP with an empty string: no check, direct",
         R"({"request_headers": {"cookie": "c"}, "proxy_type": "http", "proxy_string": ""})",
         fresh,
         {text::kNoProxyLoading, valid},
         UiCall{{"http", ""}},
         "http",
         "",
         {{"cookie", "c"}},
         "FRESH",
         Route::Direct,
         StartupOutcome::SessionValid},
        {"saved HTTP proxy fails: no probe",
         R"({"request_headers": {"cookie": "c"}, "proxy_type": "http", "proxy_string": )" + json_text(closed) + "}",
         fresh,
         {loading("HTTP"), failed("") + "*", text::kProxyRejectedStop},
         UiCall{{"http", closed}},
         "http",
         closed,
         {},
         "",
         Route::None,
         StartupOutcome::ProxyFailed},
        {"saved SOCKS5 proxy passes, valid headers, probe through it",
         R"({"request_headers": {"cookie": "c"}, "listen_key": "SAVED", "proxy_type": "socks5", "proxy_string": )" +
             json_text(socks) + "}",
         fresh,
         {loading("SOCKS5"), passed("127.0.0.2"), text::kProxyPassedLoading, valid},
         UiCall{{"socks5", socks}},
         "socks5",
         socks,
         {{"cookie", "c"}},
         "FRESH",
         Route::Proxied,
         StartupOutcome::SessionValid},
        {"saved HTTP proxy passes, expired headers",
         R"({"request_headers": {"cookie": "c"}, "proxy_type": "http", "proxy_string": )" + json_text(http) + "}",
         ScriptedResponse::json("{}", 401),
         {loading("HTTP"), passed("127.0.0.2"), text::kProxyPassedLoading, expired},
         UiCall{{"http", http}},
         "http",
         http,
         {},
         "",
         Route::Proxied,
         StartupOutcome::NoSession},
        {"saved proxy of three parts",
         R"({"request_headers": {"cookie": "c"}, "proxy_type": "http", "proxy_string": )" + json_text(http + ":u") +
             "}",
         fresh,
         {loading("HTTP"), failed(text::kProxyFormatError), text::kProxyRejectedStop},
         UiCall{{"http", http + ":u"}},
         "http",
         http + ":u",
         {},
         "",
         Route::None,
         StartupOutcome::ProxyFailed},
        {"unknown stored type",
         R"({"request_headers": {"cookie": "c"}, "proxy_type": "SOCKS5", "proxy_string": )" + json_text(socks) + "}",
         fresh,
         {loading("SOCKS5"), failed("不支持的代理类型: SOCKS5"), text::kProxyRejectedStop},
         UiCall{{"SOCKS5", socks}},
         "SOCKS5",
         socks,
         {},
         "",
         Route::None,
         StartupOutcome::ProxyFailed},
        {"headers holding CR, LF or NUL are skipped",
         R"({"request_headers": {"x-a\r\nX-Injected": "1", "cookie": "c", "x-b": "v\nX-Injected: 2",)"
         R"( "x-c": "v\u0000", "x-d": 5, "": "e"}})",
         fresh,
         {text::kNoProxyLoading, valid},
         UiCall{{"none", ""}},
         "none",
         "",
         {{"cookie", "c"}},
         "FRESH",
         Route::Direct,
         StartupOutcome::SessionValid},
        {"only unsafe headers: nothing to validate",
         R"({"request_headers": {"x-a": "v\r"}})",
         fresh,
         {text::kNoProxyLoading, "🚨 本地请求头为空，请重新解析。"},
         UiCall{{"none", ""}},
         "none",
         "",
         {},
         "",
         Route::None,
         StartupOutcome::NoSession},
    };
    const fs::path config = server_.dir() / "config.json";
    for (const auto& c : cases) {
        reset_settings();
        server_.clear_requests();
        server_.set_echo(Echo::Peer);
        server_.script_key("", c.key);
        fs::remove_all(config);
        if (c.file == "<dir>") {
            fs::create_directories(config / "inside");
        } else if (c.file) {
            std::ofstream(config, std::ios::binary) << *c.file;
        }
        const std::string before = c.file && *c.file != "<dir>" ? read_text(config) : "";

        std::vector<std::string> lines;
        UiCall ui;
        int ui_calls = 0;
        auto outcome = load_and_validate_config_sequence(
            config, server_.settings(), [&](const std::string& t) { lines.push_back(t); },
            [&](const std::string& type, const std::string& proxy) {
                ++ui_calls;
                ui = {type, proxy};
            });

        expect_lines(lines, c.lines, c.name);
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(ui, c.ui) << c.name;
        EXPECT_LE(ui_calls, 1) << c.name;
        BotSettings after = bot_config().snapshot();
        EXPECT_EQ(after.PROXY_TYPE, c.proxy_type) << c.name;
        EXPECT_EQ(after.PROXY_STRING, c.proxy_string) << c.name;
        EXPECT_EQ(after.REQUEST_HEADERS.entries(), c.headers.entries()) << c.name;
        EXPECT_EQ(after.LISTEN_KEY, c.listen_key) << c.name;
        auto probes = server_.requests_to(kListenKeyRequestPath);
        if (c.route == Route::None) {
            EXPECT_TRUE(probes.empty()) << c.name;
        } else {
            ASSERT_EQ(probes.size(), 1u) << c.name;
            EXPECT_EQ(probes[0].peer_address, c.route == Route::Proxied ? "127.0.0.2" : "127.0.0.1") << c.name;
            // Only the safe headers went on the wire.
            for (const auto& [name, value] : probes[0].headers) {
                EXPECT_EQ(name.find("Injected"), std::string::npos) << c.name;
                EXPECT_EQ(value.find("Injected"), std::string::npos) << c.name;
            }
            EXPECT_EQ(probes[0].header("cookie"), "c") << c.name;
        }
        // The start-up checks never write config.json.
        if (c.file && *c.file != "<dir>") {
            EXPECT_EQ(read_text(config), before) << c.name;
        }
    }
    EXPECT_TRUE(server_.logged("已跳过"));
}

// A validation whose probe is still out when a capture completes leaves the
// capture's session alone: it neither pairs the new headers with the old
// session's key nor wipes them when the old ones turn out expired.
TEST_F(checks_test, late_validation_never_overrides_a_newer_capture) {
    fs::path home = server_.dir() / "cas-home";
    fs::create_directories(home);
    // Points ZEMRAK_HOME into the server's temporary folder, so it goes away with the fixture; it
    // is unset at the end, since the environment is shared by the whole process.
    setenv("ZEMRAK_HOME", home.c_str(), 1);
    struct Case {
        const char* name;
        ScriptedResponse old_answer;
    };
    auto late = [](ScriptedResponse response) {
        // Two seconds hold the old answer back long enough for the capture to finish first; the
        // answer for the new cookie has no delay.
        response.delay = std::chrono::seconds(2);
        return response;
    };
    const Case cases[] = {
        {"old headers still valid", late(ScriptedResponse::json(R"({"data":"OLD_KEY"})"))},
        {"old headers expired", late(ScriptedResponse::json("{}", 401))},
    };
    for (const auto& c : cases) {
        reset_settings();
        server_.clear_requests();
        // The cookie decides which answer a probe gets, so the slow old probe and the quick new
        // one can be under way at once.
        server_.script_key("old", c.old_answer);
        server_.script_key("new", ScriptedResponse::json(R"({"data":"NEW_KEY"})"));
        bot_config().set(&BotSettings::REQUEST_HEADERS, HeaderMap{{"cookie", "old"}});

        std::vector<std::string> validation_lines;
        // Starts as true so that the false expected below has to come from the validation itself.
        std::atomic<bool> validated{true};
        std::thread validation([&] {
            validated = _validate_headers_task(server_.settings(),
                                               [&](const std::string& t) { validation_lines.push_back(t); });
        });
        // Wait until the old probe has reached the server (it is answered late).
        for (int i = 0; i < 1000 && server_.requests_to(kListenKeyRequestPath).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::vector<std::string> capture_lines;
        auto captured = capture_session("cookie: new", "none", "", server_.settings(),
                                        [&](const std::string& t) { capture_lines.push_back(t); });
        // validation_lines is filled by the other thread without a lock, so the join has to come
        // before it is read.
        validation.join();

        EXPECT_EQ(captured, CaptureResult::Saved) << c.name;
        // A superseded validation also keeps quiet: it returns false and sends no line, as its
        // verdict is about headers no longer in use.
        EXPECT_FALSE(validated) << c.name;
        EXPECT_TRUE(validation_lines.empty()) << c.name << ": " << ::testing::PrintToString(validation_lines);
        EXPECT_EQ(bot_config().get(&BotSettings::REQUEST_HEADERS), (HeaderMap{{"cookie", "new"}})) << c.name;
        EXPECT_EQ(bot_config().get(&BotSettings::LISTEN_KEY), "NEW_KEY") << c.name;
        // One probe with the old cookie and one with the new; a third would mean that one side had
        // asked again.
        EXPECT_EQ(server_.requests_to(kListenKeyRequestPath).size(), 2u) << c.name;
    }
    unsetenv("ZEMRAK_HOME");
}

}  // namespace
