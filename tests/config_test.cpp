// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/bot_config.hpp"
#include "config/deployment_settings.hpp"
#include "core/exchange/proxy_parser.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <process.h>
#include <sddl.h>
#else
#include <unistd.h>
#endif

using namespace zemrak;
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
int getpid() { return _getpid(); }
void setenv(const char* name, const char* value, int) { _putenv_s(name, value); }
void unsetenv(const char* name) { _putenv_s(name, ""); }
#endif

TEST(bot_config_test, defaults) {
    BotConfig config;
    BotSettings s = config.snapshot();
    EXPECT_EQ(s.SYMBOL, "");
    EXPECT_EQ(s.TOTP_SECRET, "");
    EXPECT_EQ(s.QUOTE_ASSET, "USDT");
    EXPECT_EQ(s.TRADE_AMOUNT_USDT.to_string(), "10");
    EXPECT_EQ(s.TOTAL_CYCLES, 100);
    EXPECT_TRUE(s.RANDOM_DELAY_ENABLED);
    EXPECT_EQ(s.FIXED_DELAY_SECONDS, 2.0);
    EXPECT_TRUE(s.AMOUNT_FLOAT_ENABLED);
    EXPECT_TRUE(s.REQUEST_HEADERS.empty());
    EXPECT_EQ(s.PRICE_PRECISION.to_string(), "1E-8");
    EXPECT_EQ(s.QUANTITY_PRECISION.to_string(), "0.01");
    EXPECT_EQ(s.DUST_THRESHOLD.to_string(), "1");
    EXPECT_EQ(s.PROXY_TYPE, "none");
    EXPECT_EQ(s.PROXY_STRING, "");
}

TEST(bot_config_test, engine_copy_never_sees_half_a_token) {
    // One thread switches tokens in one piece; the engine copy must always
    // pair a base asset with its own cancel symbol.
    BotConfig config;
    std::atomic<bool> done{false};
    std::jthread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            std::string asset = "ALPHA_" + std::to_string(i);
            config.update([&](BotSettings& s) {
                s.BASE_ASSET = asset;
                s.CANCEL_ID = asset + "USDT";
            });
        }
        done = true;
    });
    do {
        EngineSettings copy = config.engine_copy();
        ASSERT_EQ(copy.BASE_ASSET + (copy.BASE_ASSET.empty() ? "" : "USDT"), copy.CANCEL_ID);
    } while (!done);
}

TEST(bot_config_test, field_reads_and_writes_are_copies) {
    BotConfig config;
    config.set(&BotSettings::REQUEST_HEADERS, HeaderMap{{"cookie", "a"}});
    HeaderMap copy = config.get(&BotSettings::REQUEST_HEADERS);
    copy.set("cookie", "changed");
    EXPECT_EQ(config.get(&BotSettings::REQUEST_HEADERS).find("cookie"), "a");
    config.set(&BotSettings::TOTAL_CYCLES, 0LL);
    EXPECT_EQ(config.engine_copy().TOTAL_CYCLES, 0);
}

class deployment_settings_test : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zemrak-settings-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        unsetenv("ZEMRAK_WEB_HOST");
        unsetenv("ZEMRAK_CA_FILE");
    }
    void TearDown() override {
        unsetenv("ZEMRAK_WEB_HOST");
        fs::remove_all(dir_);
    }
    fs::path write(const std::string& text) {
        fs::path file = dir_ / kSettingsFileName;
        std::ofstream(file) << text;
        return file;
    }
    fs::path dir_;
};

TEST_F(deployment_settings_test, file_then_environment) {
    auto file = write(R"({"web_host": "127.0.0.1:8443", "stream_host": "127.0.0.1:9443", "ca_file": "/tmp/ca.pem"})");
    DeploymentSettings settings = DeploymentSettings::load(file);
    EXPECT_EQ(settings.web_base_url(), "https://127.0.0.1:8443/bapi");
    EXPECT_EQ(settings.stream_host, "127.0.0.1:9443");
    EXPECT_EQ(settings.ca_file, "/tmp/ca.pem");
    EXPECT_FALSE(settings.ntp_server);
    setenv("ZEMRAK_WEB_HOST", "localhost:1234", 1);
    EXPECT_EQ(DeploymentSettings::load(file).web_base_url(), "https://localhost:1234/bapi");
}

#ifndef _WIN32
// A settings file someone else could have written names hosts and a CA of
// theirs: refused, file or folder, whatever it says (POSIX modes).
TEST_F(deployment_settings_test, a_file_others_could_change_is_refused) {
    const auto file = write(R"({"web_host": "127.0.0.1:8443"})");
    struct Case {
        const char* what;
        fs::perms file_mode;
        fs::perms folder_mode;
        const char* reason;  // empty: accepted
    };
    const Case cases[] = {
        {"owner only", fs::perms(0600), fs::perms(0700), ""},
        {"others may read", fs::perms(0644), fs::perms(0755), ""},
        {"the group may write the file", fs::perms(0664), fs::perms(0755), "文件可被同组或其他用户写入，权限 0664"},
        {"anyone may write the file", fs::perms(0666), fs::perms(0755), "文件可被同组或其他用户写入，权限 0666"},
        {"anyone may write the folder", fs::perms(0644), fs::perms(0777),
         "所在文件夹可被同组或其他用户写入，权限 0777"},
    };
    for (const Case& c : cases) {
        fs::permissions(file, c.file_mode);
        fs::permissions(dir_, c.folder_mode);
        try {
            EXPECT_EQ(DeploymentSettings::load(file).web_host, "127.0.0.1:8443") << c.what;
            EXPECT_STREQ(c.reason, "") << c.what;
        } catch (const SettingsFileError& e) {
            EXPECT_EQ(std::string(e.what()), "🚨 设置文件 " + file.string() + " 可被其他用户修改（" + c.reason +
                                                 "），已拒绝使用。请把程序放在只有你能写入的文件夹。")
                << c.what;
        }
    }
    fs::permissions(dir_, fs::perms(0700));
    // Another user's file (only an administrator can make one here).
    fs::permissions(file, fs::perms(0644));
    if (geteuid() == 0 && chown(file.c_str(), 65534, 65534) == 0) {
        try {
            DeploymentSettings::load(file);
            ADD_FAILURE() << "another user's settings file was used";
        } catch (const SettingsFileError& e) {
            EXPECT_NE(std::string(e.what()).find("（文件属于其他用户）"), std::string::npos) << e.what();
        }
    }
}
#else
// Windows: the access lists of the file and its folder tell. Each case
// writes explicit lists (the user's full access, and Everyone's write
// where the case says), read back through the same security API.
TEST_F(deployment_settings_test, a_file_others_could_change_is_refused) {
    const auto file = write(R"({"web_host": "127.0.0.1:8443"})");
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    unsigned char buffer[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    CloseHandle(token);
    LPWSTR user_text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &user_text));
    const std::wstring user = user_text;
    LocalFree(user_text);
    auto set_list = [](const fs::path& path, const std::wstring& sddl) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(
            ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
        BOOL present = FALSE, defaulted = FALSE;
        PACL list = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted));
        ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, list, nullptr),
                  static_cast<DWORD>(ERROR_SUCCESS));
        LocalFree(descriptor);
    };
    const std::wstring owner_only = L"D:P(A;;FA;;;" + user + L")";
    const std::wstring everyone_writes = L"D:P(A;;FA;;;" + user + L")(A;;FA;;;WD)";
    struct Case {
        const char* what;
        std::wstring file_list;
        std::wstring folder_list;
        const char* reason;  // empty: accepted
    };
    const Case cases[] = {
        {"the user's alone", owner_only, owner_only, ""},
        {"everyone may write the file", everyone_writes, owner_only, "文件可被同组或其他用户写入"},
        {"everyone may write the folder", owner_only, everyone_writes, "所在文件夹可被同组或其他用户写入"},
    };
    for (const Case& c : cases) {
        set_list(file, c.file_list);
        set_list(dir_, c.folder_list);
        try {
            EXPECT_EQ(DeploymentSettings::load(file).web_host, "127.0.0.1:8443") << c.what;
            EXPECT_STREQ(c.reason, "") << c.what;
        } catch (const SettingsFileError& e) {
            EXPECT_EQ(std::string(e.what()), "🚨 设置文件 " + file.string() + " 可被其他用户修改（" + c.reason +
                                                 "），已拒绝使用。请把程序放在只有你能写入的文件夹。")
                << c.what;
        }
    }
    set_list(dir_, owner_only);
}
#endif

// A missing host is named with the file it belongs in; the shipped example
// holds every key, empty, and sets nothing.
TEST_F(deployment_settings_test, missing_host_is_a_clear_error) {
    setenv("ZEMRAK_HOME", dir_.string().c_str(), 1);
    DeploymentSettings settings = DeploymentSettings::load(ZEMRAK_SOURCE_DIR "/packaging/zemrak_settings.example.json");
    const std::string file = (fs::absolute(dir_) / kSettingsFileName).string();
    try {
        settings.web_base_url();
        FAIL() << "no error without a web host";
    } catch (const MissingSettingError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "未配置 web_host：请在 " + file + " 中设置（见 zemrak_settings.example.json）");
    }
    EXPECT_EQ(settings.missing_hosts(),
              (std::vector<std::string>{"web_host", "stream_host", "token_list_host", "ip_echo_host"}));
    settings.stream_host = "127.0.0.1:9443";
    EXPECT_EQ(missing_settings_line(settings.missing_hosts()), "未配置 web_host、token_list_host、ip_echo_host：请在 " +
                                                                   file + " 中设置（见 zemrak_settings.example.json）");
    unsetenv("ZEMRAK_HOME");
    EXPECT_THROW(DeploymentSettings::load(write("[1]")), std::runtime_error);
    EXPECT_THROW(DeploymentSettings::load(write(R"({"web_host": 5})")), std::runtime_error);
}

TEST(proxy_parser_test, builds_urls_by_the_rules) {
    struct Case {
        const char* type;
        const char* text;
        const char* http;    // nullptr: direct
        const char* stream;  // nullptr: direct
    };
    const Case cases[] = {
        {"none", "1.2.3.4:8080", nullptr, nullptr},
        {"http", "", nullptr, nullptr},
        {"socks5", "1.2.3.4:1080", "socks5h://1.2.3.4:1080", "socks5://1.2.3.4:1080"},
        {"http", "1.2.3.4:8080:user:p@ss", "http://user:p%40ss@1.2.3.4:8080", "http://user:p%40ss@1.2.3.4:8080"},
        {"http", "h:1:u", nullptr, nullptr},      // three parts
        {"http", "h:1:u:p:x", nullptr, nullptr},  // a colon in the password
        {"socks5", "h:1:a/b:c d", "socks5h://a/b:c%20d@h:1", "socks5://a/b:c%20d@h:1"},
        {"socks5", "h:1:用户:~_.-", "socks5h://%E7%94%A8%E6%88%B7:~_.-@h:1", "socks5://%E7%94%A8%E6%88%B7:~_.-@h:1"},
        {"weird", "h:1", "http://h:1", "http://h:1"},  // any other type but "none" is HTTP
    };
    for (const auto& c : cases) {
        auto map = http_proxies_for(c.type, c.text);
        auto stream = stream_proxy_url_for(c.type, c.text);
        if (c.http) {
            ASSERT_TRUE(map) << c.text;
            EXPECT_EQ(map->at("http"), c.http);
            EXPECT_EQ(map->at("https"), c.http);
            EXPECT_EQ(map->size(), 2u);
        } else {
            EXPECT_FALSE(map) << c.text;
        }
        EXPECT_EQ(stream, c.stream ? std::optional<std::string>(c.stream) : std::nullopt) << c.text;
    }
}

TEST(proxy_parser_test, reads_the_record_at_every_call) {
    bot_config().update([](BotSettings& s) {
        s.PROXY_TYPE = "http";
        s.PROXY_STRING = "10.0.0.1:3128";
    });
    EXPECT_EQ(get_stream_proxy_url(), "http://10.0.0.1:3128");
    bot_config().set(&BotSettings::PROXY_TYPE, std::string("socks5"));
    EXPECT_EQ(get_http_proxies()->at("https"), "socks5h://10.0.0.1:3128");
    bot_config().set(&BotSettings::PROXY_TYPE, std::string("none"));
    EXPECT_FALSE(get_http_proxies());
    EXPECT_FALSE(get_stream_proxy_url());
}

}  // namespace
