// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/bot_config.hpp"
#include "core/exchange/token_catalogue.hpp"
#include "helpers/exchange_server.hpp"
#include "helpers/proxies.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace zemrak;
using zsim::ScriptedResponse;
namespace fs = std::filesystem;

namespace {

// Checks load_tokens_from_web against a scripted local HTTPS server: what it returns, what it
// reports and what it leaves in the cache file. Each test scripts the answer for /tokens.json,
// often plants an older cache, then loads through the fixture, which collects the reported lines.
// The planted cache holds a different token from the served list, so the returned entries show
// which source was used. Proxy settings live outside the fixture and are put back after each test.
const char* const kGoodList =
    R"js([{"name":"蓝鲸 (BLUEWHALE)","symbol":"BLUEWHALE","base_asset":"ALPHA_404","chain":"bsc"},)js"
    R"js({"name":"Lowland (LOWL)","symbol":"LOWL","base_asset":"alpha_303"}])js";

// The cache a successful download of kGoodList leaves: the tokens taken
// (their three members, not the answer's others), pretty-printed, non-ASCII
// as itself, no final line feed.
const char* const kGoodListCache = R"js([
  {
    "name": "蓝鲸 (BLUEWHALE)",
    "symbol": "BLUEWHALE",
    "base_asset": "ALPHA_404"
  },
  {
    "name": "Lowland (LOWL)",
    "symbol": "LOWL",
    "base_asset": "alpha_303"
  }
])js";

// The order follows kGoodList, since vectors compare element by element. The lower-case alpha_303
// stays as sent, so a loader that changed letter case would fail here.
const std::vector<TokenEntry> kGoodEntries = {
    {"蓝鲸 (BLUEWHALE)", "BLUEWHALE", "ALPHA_404"},
    {"Lowland (LOWL)", "LOWL", "alpha_303"},
};

// An older cache in the loose form an earlier version may have left.
const char* const kOldCache = R"js([{"name":"Kappa Finance (KAPPA)","symbol":"KAPPA","base_asset":"ALPHA_202"}])js";
const std::vector<TokenEntry> kOldEntries = {{"Kappa Finance (KAPPA)", "KAPPA", "ALPHA_202"}};

// Binary mode keeps line endings as they are on disk, so cache comparisons are byte for byte. A
// file that cannot be opened reads as empty text, not as an error.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces existing content. The stream closes on return, so the text is on file before the loader
// opens it.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// GoogleTest builds a new fixture for each test, so the server and the collected lines start
// fresh. Member order matters: exchange must be constructed before cache, whose initializer asks
// it for the work folder.
class token_catalogue_test : public ::testing::Test {
protected:
    zemrak::testing::ScriptedExchange exchange;
    fs::path cache = exchange.work_dir() / "tokens_cache.json";
    std::vector<std::string> lines;

    // Returns a fresh copy, so a test can spoil one member (the host, the CA file or the cache
    // path) and leave the rest valid.
    TokenListSource source() const {
        TokenListSource s;
        s.host = "127.0.0.1:" + std::to_string(exchange.port());
        s.ca_file = exchange.settings().ca_file;
        s.cache_path = cache;
        return s;
    }
    // Lines are appended and never cleared here; a test that loads several times clears them
    // itself or counts across loads.
    std::vector<TokenEntry> load(const TokenListSource& s) {
        return load_tokens_from_web(s, [this](const std::string& line) { lines.push_back(line); });
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(exchange.port()) + "/tokens.json"; }
    std::string download_failed(const std::string& err) const {
        return "⚠️ 下载代币列表失败: " + err + "，尝试加载本地缓存";
    }
    // Runs even when a fatal assertion ends the test early, so the proxy set by one test cannot
    // reroute the downloads of the next.
    void TearDown() override {
        bot_config().update([](BotSettings& s) {
            s.PROXY_TYPE = "none";
            s.PROXY_STRING = "";
        });
    }
};

TEST_F(token_catalogue_test, good_download_is_returned_and_cached_pretty) {
    // The older cache is planted first so that the later comparison proves it was replaced, not
    // merely created.
    write_text(cache, kOldCache);
    exchange.script("/tokens.json", ScriptedResponse::json(kGoodList));
    EXPECT_EQ(load(source()), kGoodEntries);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(read_text(cache), kGoodListCache);
    EXPECT_EQ(exchange.last_request().method, "GET");
    EXPECT_EQ(exchange.last_request().path, "/tokens.json");
}

// Every failed download: the one line, the older cache returned and left as it was.
TEST_F(token_catalogue_test, failed_downloads_fall_back_to_the_cache) {
    struct Case {
        const char* what;
        ScriptedResponse response;
        std::string err;  // the line's {err}
    };
    // The HTTP 500 case carries a valid list: it falls back only if the status counts even when
    // the body is good. The 404 body is likewise a well-formed array.
    std::vector<Case> cases = {
        {"server error", ScriptedResponse::json(kGoodList, 500), "HTTP 500 for url: " + url()},
        {"not found", ScriptedResponse::json("[]", 404), "HTTP 404 for url: " + url()},
        {"not JSON", ScriptedResponse::json("<html>busy</html>"), "answer is not JSON (HTTP 200)"},
        {"nested a million deep", ScriptedResponse::json(std::string(1000000, '[') + std::string(1000000, ']')),
         "应答嵌套过深 (HTTP 200)"},
        {"an object", ScriptedResponse::json("{}"), "answer is not a JSON array but an object (HTTP 200)"},
        {"null", ScriptedResponse::json("null"), "answer is not a JSON array but null (HTTP 200)"},
        {"a text", ScriptedResponse::json(R"js("tokens")js"), "answer is not a JSON array but a text (HTTP 200)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        write_text(cache, kOldCache);
        exchange.script("/tokens.json", c.response);
        EXPECT_EQ(load(source()), kOldEntries);
        EXPECT_EQ(lines, std::vector<std::string>{download_failed(c.err)});
        // kOldCache is compact, so this also fails if the fallback saves the list again in the
        // pretty layout.
        EXPECT_EQ(read_text(cache), kOldCache);
    }
}

TEST_F(token_catalogue_test, a_hanging_server_is_given_up_after_the_time_limit) {
    write_text(cache, kOldCache);
    // The delayed answer is a good list, so a loader that waited for it would return kGoodEntries
    // and fail the test.
    ScriptedResponse slow = ScriptedResponse::json(kGoodList);
    slow.delay = std::chrono::seconds(8);  // past the 5-second limit
    exchange.script("/tokens.json", slow);
    EXPECT_EQ(load(source()), kOldEntries);
    // Fatal on purpose: the next checks index lines[0], which must exist.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("⚠️ 下载代币列表失败: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("连接超时"), std::string::npos) << lines[0];
    EXPECT_EQ(read_text(cache), kOldCache);
}

TEST_F(token_catalogue_test, without_a_usable_cache_the_list_is_empty) {
    exchange.script("/tokens.json", ScriptedResponse::json("oops", 503));
    const std::string line = download_failed("HTTP 503 for url: " + url());
    struct Case {
        const char* what;
        std::optional<std::string> cache_text;  // absent: no cache file
    };
    for (const Case& c : {Case{"no cache", std::nullopt}, Case{"damaged cache", std::string("[{\"name\":")},
                          Case{"cache not a list", std::string(R"js({"symbol":"KAPPA"})js")}}) {
        SCOPED_TRACE(c.what);
        lines.clear();
        // Clears away the previous case's file; with no file there, remove just returns false, as
        // in the first round.
        fs::remove(cache);
        if (c.cache_text) write_text(cache, *c.cache_text);
        EXPECT_TRUE(load(source()).empty());
        // The same single line is expected in all three cases, so an unusable cache adds no line
        // of its own.
        EXPECT_EQ(lines, std::vector<std::string>{line});
    }
}

TEST_F(token_catalogue_test, faulty_entries_are_skipped_and_only_the_tokens_taken_are_cached) {
    // Nine entries, of which the first and last are whole. The seven between fail by a missing,
    // numeric, null or empty member, or by being an empty object, a text or a number.
    const std::string body = R"js([{"name":"A","symbol":"AAA","base_asset":"ALPHA_1"},)js"
                             R"js({"name":"no symbol","base_asset":"ALPHA_2"},)js"
                             R"js({"name":"numeric symbol","symbol":7,"base_asset":"ALPHA_3"},)js"
                             R"js({"name":null,"symbol":"NUL","base_asset":"ALPHA_4"},)js"
                             R"js({"name":"empty asset","symbol":"EMP","base_asset":""},)js"
                             R"js({},"just a text",5,)js"
                             R"js({"name":"B","symbol":"BBB","base_asset":"ALPHA_5"}])js";
    exchange.script("/tokens.json", ScriptedResponse::json(body));
    std::vector<TokenEntry> expected = {{"A", "AAA", "ALPHA_1"}, {"B", "BBB", "ALPHA_5"}};
    EXPECT_EQ(load(source()), expected);
    // Skipped entries go to the log as a warning with their count, 9 - 2 = 7, not to the line
    // callback.
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(read_text(cache), dump_pretty(Json::parse(R"js([{"name":"A","symbol":"AAA","base_asset":"ALPHA_1"},)js"
                                                        R"js({"name":"B","symbol":"BBB","base_asset":"ALPHA_5"}])js")));
    EXPECT_TRUE(exchange.logged("WARNING - 代币列表中有 7 个条目"));
}

// Base assets become file names and CSV cells: only plain names are taken.
// Markup in a name stays as it is (the window shows it as plain text).
TEST_F(token_catalogue_test, base_assets_that_are_no_plain_names_are_refused) {
    // Six of the eight are refused. A hyphen is refused at the start, as in -2, but taken inside a
    // name, as in a-b_9.
    const std::string body = R"js([{"name":"<b>Bold</b>","symbol":"A<i>","base_asset":"ALPHA_1"},)js"
                             R"js({"name":"formula","symbol":"F","base_asset":"=HYPERLINK(1)"},)js"
                             R"js({"name":"plus","symbol":"P","base_asset":"+1"},)js"
                             R"js({"name":"minus","symbol":"M","base_asset":"-2"},)js"
                             R"js({"name":"at","symbol":"T","base_asset":"@SUM"},)js"
                             R"js({"name":"path","symbol":"S","base_asset":"../x"},)js"
                             R"js({"name":"blank","symbol":"B","base_asset":"A B"},)js"
                             R"js({"name":"dashed","symbol":"D","base_asset":"a-b_9"}])js";
    exchange.script("/tokens.json", ScriptedResponse::json(body));
    std::vector<TokenEntry> expected = {{"<b>Bold</b>", "A<i>", "ALPHA_1"}, {"dashed", "D", "a-b_9"}};
    EXPECT_EQ(load(source()), expected);
    // Unlike the faulty entries above, refused names are reported through the callback, in one
    // line for all six.
    EXPECT_EQ(lines, (std::vector<std::string>{"⚠️ 代币列表中 6 个代币名称无效，已忽略。"}));
}

// A fresh list whose cache cannot be written is still used, and the line says
// what really failed.
TEST_F(token_catalogue_test, cache_write_failure_keeps_the_fresh_list) {
    exchange.script("/tokens.json", ScriptedResponse::json(kGoodList));
    TokenListSource s = source();
    s.cache_path = exchange.work_dir() / "no-such-folder" / "tokens_cache.json";
    EXPECT_EQ(load(s), kGoodEntries);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("⚠️ 保存代币缓存失败: ", 0), 0u) << lines[0];
    // The download worked, so the line must not blame it.
    EXPECT_EQ(lines[0].find("下载代币列表失败"), std::string::npos);
    // The loader does not create the missing folder to make the save succeed.
    EXPECT_FALSE(fs::exists(s.cache_path));

    // A cache path that is a folder: the folder is left alone.
    lines.clear();
    fs::create_directories(cache);
    // With a folder at the cache path, these entries can only have come from the download.
    EXPECT_EQ(load(source()), kGoodEntries);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("⚠️ 保存代币缓存失败: ", 0), 0u) << lines[0];
    EXPECT_TRUE(fs::is_directory(cache));
}

TEST_F(token_catalogue_test, unset_host_names_the_setting) {
    write_text(cache, kOldCache);
    TokenListSource s = source();
    s.host.reset();
    EXPECT_EQ(load(s), kOldEntries);
    EXPECT_EQ(lines, std::vector<std::string>{download_failed(missing_settings_line({"token_list_host"}))});
    // The missing host is noticed before any connection, so the server sees no request.
    EXPECT_TRUE(exchange.requests().empty());
}

TEST_F(token_catalogue_test, certificate_of_an_unknown_ca_is_refused) {
    write_text(cache, kOldCache);
    exchange.script("/tokens.json", ScriptedResponse::json(kGoodList));
    TokenListSource s = source();
    s.ca_file.reset();  // the system store does not know the test CA
    // The server offers the good list, so getting the old entries shows that the refused
    // certificate kept its content out.
    EXPECT_EQ(load(s), kOldEntries);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("⚠️ 下载代币列表失败: ", 0), 0u) << lines[0];
    EXPECT_EQ(read_text(cache), kOldCache);
}

TEST_F(token_catalogue_test, download_goes_through_the_configured_proxy) {
    exchange.script("/tokens.json", ScriptedResponse::json(kGoodList));
    zemrak::testing::HttpConnectProxy proxy(exchange.port(), exchange.work_dir());
    bot_config().update([&](BotSettings& s) {
        s.PROXY_TYPE = "http";
        s.PROXY_STRING = "127.0.0.1:" + std::to_string(proxy.port());
    });
    EXPECT_EQ(load(source()), kGoodEntries);
    // A direct connection would return the same entries; only the sender address seen by the
    // server proves that the proxy was used.
    EXPECT_EQ(exchange.last_request().peer_address, zemrak::testing::kProxyOutgoingAddress);

    // A proxy that refuses is a failed download.
    bot_config().set(&BotSettings::PROXY_STRING, "127.0.0.1:" + std::to_string(zemrak::testing::free_port()));
    EXPECT_EQ(load(source()), kGoodEntries);  // from the cache the first load wrote
    // Cached and fresh lists are equal here, so this line is what shows that the second download
    // failed. Lines were not cleared between the loads, so a count of one also means the first
    // load reported nothing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("⚠️ 下载代币列表失败: ", 0), 0u) << lines[0];
}

}  // namespace
