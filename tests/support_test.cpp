// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/atomic_file.hpp"
#include "support/daily_log_file.hpp"
#include "support/environment.hpp"
#include "support/header_map.hpp"
#include "support/json_io.hpp"
#include "support/masking.hpp"
#include "support/private_file.hpp"
#include "support/process_log.hpp"
#include "support/system_reasons.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <io.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace zemrak;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh folder for one test, removed with everything in it at the end.
class TempDir {
public:
    explicit TempDir(const std::string& name)
        : path_(fs::temp_directory_path() / ("zemrak-" + name + "-" + std::to_string(getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(path_)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    fs::path path_;
};

TEST(json_io_test, pretty_layout_matches_the_file_format) {
    auto value = parse_json(R"({"request_headers":{"cookie":"a=1","x":"值"},"list":[],"n":[1,2.5],"o":{}})");
    ASSERT_TRUE(value);
    EXPECT_EQ(dump_pretty(*value),
              "{\n  \"request_headers\": {\n    \"cookie\": \"a=1\",\n    \"x\": \"值\"\n  },\n"
              "  \"list\": [],\n  \"n\": [\n    1,\n    2.5\n  ],\n  \"o\": {}\n}");
    // the pretty form reads back to the same value, members in order
    EXPECT_EQ(parse_json(dump_pretty(*value)), value);
}

TEST(json_io_test, bad_input_never_throws) {
    EXPECT_FALSE(parse_json("{\"a\": \"\xFF\"}"));  // invalid UTF-8 in the text
    EXPECT_FALSE(parse_json("<html>"));
    EXPECT_FALSE(parse_json(""));
    Json value = Json::object();
    value["k"] = std::string("bad \xC3 byte");
    EXPECT_NO_THROW(dump_pretty(value));
    EXPECT_NE(dump_pretty(value).find("\xEF\xBF\xBD"), std::string::npos);  // replacement character
}

// Nesting is counted outside strings; 64 levels are read, 65 refused, and a
TEST(masking_test, secrets_compared_whole) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"letmein", "letmein", true},
        {"letmein", "letmeim", false},
        {"letmein", "letmein ", false},
        {"", "", true},
        {"", "x", false},
        {"密码 ✓", "密码 ✓", true},
        {"abc", std::string_view("abc\0", 4).data(), true},  // a C string ends at its NUL
    };
    for (const auto& [a, b, equal] : cases) EXPECT_EQ(equal_in_constant_time(a, b), equal) << a << " / " << b;
    EXPECT_FALSE(equal_in_constant_time(std::string_view("abc\0", 4), "abc"));
}

// value nested a million deep is refused without parsing it.
TEST(json_io_test, deep_nesting_is_refused) {
    auto nested = [](int depth, const char* open, const char* inner, const char* close) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += open;
        text += inner;
        for (int i = 0; i < depth; ++i) text += close;
        return text;
    };
    struct Case {
        std::string text;
        bool read;
    };
    const Case cases[] = {
        {nested(kMostJsonNesting, "[", "1", "]"), true},
        {nested(kMostJsonNesting + 1, "[", "1", "]"), false},
        {nested(kMostJsonNesting, "{\"a\":", "1", "}"), true},
        {nested(kMostJsonNesting + 1, "{\"a\":", "1", "}"), false},
        {nested(1000000, "[", "", "]"), false},
        {"[\"" + std::string(500, '[') + "\"]", true},      // brackets inside a string
        {"[\"\\\"" + std::string(500, '{') + "\"]", true},  // after an escaped quote
        {"{\"p\":" + nested(100, "[", "\"0.5\"", "]") + "}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        EXPECT_EQ(parse_json(c.text).has_value(), c.read);
        EXPECT_EQ(json_nested_too_deep(c.text), !c.read);
        EXPECT_STREQ(json_refusal(c.text), c.read ? "格式错误" : "嵌套过深");
    }
}

// Outside text in a log line is cut at a character boundary, its length named.
TEST(json_io_test, logged_outside_text_is_bounded) {
    EXPECT_EQ(clip_for_log("short"), "short");
    const std::string chinese = std::string(kMostLoggedBytes - 1, 'a') + "价格";
    EXPECT_EQ(clip_for_log(chinese),
              std::string(kMostLoggedBytes - 1, 'a') + "…（共 " + std::to_string(chinese.size()) + " 字节）");
    Json big = Json::array();
    for (int i = 0; i < 10000; ++i) big.push_back(i);
    EXPECT_LT(dump_for_log(big).size(), kMostLoggedBytes + 40);
}

TEST(json_io_test, numbers_and_ids_keep_their_digits) {
    EXPECT_EQ(json_to_decimal(Json("0.00012300")).to_string(), "0.00012300");
    EXPECT_EQ(json_to_decimal(Json(123456789012345678LL)).to_string(), "123456789012345678");
    EXPECT_EQ(json_to_decimal(*parse_json("0.1")).to_string(), "0.1");
    EXPECT_EQ(json_to_decimal(*parse_json("12.0")).to_string(), "12.0");
    EXPECT_THROW(json_to_decimal(Json::array()), DecimalError);
    EXPECT_EQ(json_id_text(*parse_json("18446744073709551615")), "18446744073709551615");
    EXPECT_EQ(json_id_text(Json("abc")), "abc");
    EXPECT_EQ(json_id_text(Json()), "");
}

TEST(masking_test, keys_and_codes) {
    EXPECT_EQ(mask_listen_key("pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s61cv6a81va65sdf19v8a65a1"), "****65a1");
    EXPECT_EQ(mask_listen_key("abcdefgh"), "****efgh");
    EXPECT_EQ(mask_listen_key("ab"), "****ab");
    EXPECT_EQ(mask_listen_key("键值钥匙锁"), "****值钥匙锁");
    EXPECT_EQ(kMaskedCode, "******");
}

TEST(header_map_test, wire_entries_keep_the_last_spelling) {
    HeaderMap headers{{"Cookie", "a=1"}, {"x-trace", "1"}, {"cookie", "b=2"}, {"X-Trace", "2"}, {"Accept", "*/*"}};
    std::vector<HeaderMap::Entry> expected{{"cookie", "b=2"}, {"X-Trace", "2"}, {"Accept", "*/*"}};
    EXPECT_EQ(headers.wire_entries(), expected);
    EXPECT_EQ(headers.find("COOKIE"), "b=2");
    headers.set("Accept", "text/html");  // same spelling: replaced in place
    EXPECT_EQ(headers.entries()[4].second, "text/html");
    EXPECT_EQ(headers.size(), 5u);
}

TEST(process_log_test, record_format_and_level) {
    std::vector<std::string> lines;
    process_log::set_sink([&](std::string_view line) { lines.emplace_back(line); });
    process_log::debug("hidden");
    process_log::info("正在请求新的 listen key...");
    process_log::warning("w");
    process_log::error("e");
    process_log::reset_sink();
    ASSERT_EQ(lines.size(), 3u);
    std::regex form(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - (INFO|WARNING|ERROR) - .*\n)");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, form)) << line;
    EXPECT_NE(lines[0].find(" - INFO - 正在请求新的 listen key...\n"), std::string::npos);
    EXPECT_NE(lines[1].find(" - WARNING - w"), std::string::npos);
}

TEST(process_log_test, lines_from_many_threads_never_mix) {
    // Real standard error, redirected to a file, written by eight threads at once.
    TempDir dir("log");
    fs::path file = dir / "stderr.txt";
    fflush(stderr);
    int saved = dup(2);
    FILE* target = std::fopen(file.string().c_str(), "w");
    dup2(fileno(target), 2);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([t] {
                std::string payload(300, static_cast<char>('a' + t));
                for (int i = 0; i < 200; ++i) process_log::info(payload);
            });
        }
    }
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(target);
    std::stringstream text(read_file(file));
    std::string line;
    int count = 0;
    std::regex whole(R"(.* - INFO - ([a-h])\1{299})");
    while (std::getline(text, line)) {
        if (line.ends_with('\r')) line.pop_back();  // standard error is a text stream on Windows
        EXPECT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
        ++count;
    }
    EXPECT_EQ(count, 1600);
}

// One file a day, appended; a new day's file removes the day files older than
// fourteen days and nothing else.
TEST(daily_log_file_test, one_file_a_day_and_the_last_fourteen_kept) {
    TempDir dir("daily-log");
    const fs::path logs = dir / "logs";
    fs::create_directory(logs);
    for (const char* name : {"zemrak-2026-11-30.log", "zemrak-2026-12-04.log", "zemrak-2026-12-05.log", "notes.txt",
                             "zemrak-2026-12-04.log.bak"}) {
        std::ofstream(logs / name) << "old\n";
    }
    DailyLogFile file(dir.path());
    EXPECT_EQ(file.append("2026-12-17 23:59:59,999 - INFO - a\n"), "");
    // 2026-12-17 keeps 12-04 to 12-17.
    EXPECT_EQ(read_file(logs / "zemrak-2026-12-17.log"), "2026-12-17 23:59:59,999 - INFO - a\n");
    EXPECT_FALSE(fs::exists(logs / "zemrak-2026-11-30.log"));
    EXPECT_FALSE(fs::exists(logs / "zemrak-2026-12-03.log"));
    EXPECT_TRUE(fs::exists(logs / "zemrak-2026-12-04.log"));
    EXPECT_TRUE(fs::exists(logs / "notes.txt"));
    EXPECT_TRUE(fs::exists(logs / "zemrak-2026-12-04.log.bak"));
    EXPECT_EQ(file.append("2026-12-18 00:00:00,001 - INFO - b\n"), "");
    EXPECT_EQ(file.append("2026-12-18 00:00:00,002 - INFO - c\n"), "");
    EXPECT_EQ(read_file(logs / "zemrak-2026-12-18.log"),
              "2026-12-18 00:00:00,001 - INFO - b\n2026-12-18 00:00:00,002 - INFO - c\n");
    EXPECT_FALSE(fs::exists(logs / "zemrak-2026-12-04.log"));
    EXPECT_TRUE(fs::exists(logs / "zemrak-2026-12-05.log"));
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ(stat((logs / "zemrak-2026-12-18.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
    EXPECT_EQ(day_before("2026-03-01", 1), "2026-02-28");
    EXPECT_EQ(day_before("2024-03-01", 1), "2024-02-29");
    EXPECT_EQ(day_before("2027-01-05", 13), "2026-12-23");
    EXPECT_EQ(day_before("2026-13-01", 0), "");
}

#ifndef _WIN32
// The log never stops anything: a failure is said once where the records go,
// and a later record tries again (here once the planted link is gone).
TEST(process_log_test, a_log_file_that_cannot_be_written_is_said_once) {
    TempDir dir("log-refused");
    fs::create_directory_symlink("/tmp", dir / "logs");
    std::vector<std::string> lines;
    process_log::set_sink([&](std::string_view line) { lines.emplace_back(line); });
    process_log::keep_in_files(dir.path());
    process_log::info("one");
    process_log::info("two");
    fs::remove(dir / "logs");
    process_log::info("three");
    process_log::stop_keeping_in_files();
    process_log::reset_sink();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].find(" - WARNING - ⚠️ 日志文件无法写入（" + (dir / "logs").string() +
                            ": 不是本程序自己的文件夹（链接或文件），已拒绝写入），运行不受影响。"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[3].find(" - INFO - three"), std::string::npos);
    std::ifstream kept(dir / "logs" / ("zemrak-" + lines[3].substr(0, 10) + ".log"));
    std::string only;
    std::getline(kept, only);
    EXPECT_EQ(only + "\n", lines[3]);
}
#endif

TEST(atomic_file_test, replaces_whole_file_owner_only) {
    TempDir dir("atomic");
    fs::path file = dir / "config.json";
    write_file_atomically(file, "old", FileAccess::OwnerOnly);
    write_file_atomically(file, "{\n  \"a\": 1\n}", FileAccess::OwnerOnly);
    EXPECT_EQ(read_file(file), "{\n  \"a\": 1\n}");
#ifdef _WIN32
    // Read back with the security API: full access for the running user,
    // who owns the file, and no entry for anyone else. Real Windows keeps
    // the list as written: protected (nothing inherited from the folder),
    // one entry. Wine keeps no access lists; it shows one made from the
    // file's Unix mode, with SYSTEM beside the user.
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    unsigned char user_buffer[256];
    DWORD user_size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user_buffer, sizeof user_buffer, &user_size));
    CloseHandle(token);
    PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer)->User.Sid;
    unsigned char system_buffer[SECURITY_MAX_SID_SIZE];
    DWORD system_size = sizeof system_buffer;
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system_buffer, &system_size));
    const bool under_wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;

    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(
        GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &list, nullptr, &descriptor),
        static_cast<DWORD>(ERROR_SUCCESS));
    // An elevated administrator's new files belong to the Administrators.
    unsigned char administrators[SECURITY_MAX_SID_SIZE];
    DWORD administrators_size = sizeof administrators;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &administrators_size));
    EXPECT_TRUE(EqualSid(owner, user) || EqualSid(owner, administrators)) << "the file is not the running user's";
    ASSERT_NE(list, nullptr) << "no access list: everyone has access";
    bool user_has_full_access = false;
    for (DWORD i = 0; i < list->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(list, i, &entry));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        PSID grantee = reinterpret_cast<PSID>(&allowed->SidStart);
        if (EqualSid(grantee, user)) {
            user_has_full_access = (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
        } else {
            EXPECT_TRUE(under_wine && EqualSid(grantee, system_buffer)) << "entry " << i << " lets someone else in";
        }
    }
    EXPECT_TRUE(user_has_full_access);
    if (!under_wine) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
        EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder's entries are inherited";
        EXPECT_EQ(list->AceCount, 1u);
    }
    LocalFree(descriptor);
#else
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
    EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});  // no temporary left
}

#ifndef _WIN32
// The tests below stop and kill writers in child processes made by fork().

TEST(atomic_file_test, failed_write_leaves_the_old_file) {
    TempDir dir("atomic-fail");
    fs::path file = dir / "tokens_cache.json";
    write_file_atomically(file, "previous content");
    // A child process with a 4 KiB file-size limit tries to write 64 KiB.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            write_file_atomically(file, std::string(65536, 'x'));
        } catch (const std::system_error&) {
            _exit(0);  // the failure was reported
        }
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was not reported";
    EXPECT_EQ(read_file(file), "previous content");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"tokens_cache.json"});
}

// A writer killed at a random moment of a save: the file is always one whole
// version, and the next save removes the temporary file the writer left.
TEST(atomic_file_test, killed_writer_leaves_a_whole_file_and_no_temporary) {
    TempDir dir("atomic-kill");
    fs::path file = dir / "config.json";
    // A megabyte a version, so that many kills land inside a write.
    auto version = [](int n) { return std::string(1 << 20, static_cast<char>('a' + n % 26)) + std::to_string(n); };
    write_file_atomically(file, version(0), FileAccess::OwnerOnly);
    std::mt19937 random(std::random_device{}());
    constexpr int kRounds = 8;
    int left_behind = 0;
    for (int round = 0; round < kRounds; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                for (int n = 1;; ++n) write_file_atomically(file, version(n), FileAccess::OwnerOnly);
            } catch (...) {
                _exit(1);
            }
        }
        // Once the writer has saved at least once it is inside its loop;
        // then it is killed at a random moment.
        while (read_file(file) == version(0) && waitpid(child, nullptr, WNOHANG) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        std::string content = read_file(file);
        ASSERT_GE(content.size(), 1u << 20);
        std::string number = content.substr(1 << 20);
        EXPECT_EQ(content, version(std::stoi(number))) << "round " << round;
        if (dir.names().size() > 1) ++left_behind;
        write_file_atomically(file, version(0), FileAccess::OwnerOnly);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"}) << "round " << round;
    }
    std::printf("temporary files left by the killed writer: %d of %d\n", left_behind, kRounds);
}

// Only the temporary files of ended processes are removed: one of a running
// process, other files and one of our own process id that we are not
// writing (left by an earlier process with our id) are told apart.
TEST(atomic_file_test, temporaries_of_running_writers_are_kept) {
    TempDir dir("atomic-live");
    pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    pid_t running = fork();
    if (running == 0) {
        pause();
        _exit(0);
    }
    auto plant = [&](const std::string& name) { std::ofstream(dir / name) << "secret"; };
    const std::string dead = ".config.json.tmp." + std::to_string(ended) + ".1.0";
    const std::string live = ".config.json.tmp." + std::to_string(running) + ".1.0";
    const std::string earlier_self = ".config.json.tmp." + std::to_string(getpid()) + ".1.0";
    const std::string other_file = ".tokens_cache.json.tmp." + std::to_string(ended) + ".1.0";
    const std::string not_an_id = ".config.json.tmp.x1.1.0";
    for (const auto& name : {dead, live, earlier_self, other_file, not_an_id}) plant(name);
    write_file_atomically(dir / "config.json", "{}", FileAccess::OwnerOnly);
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    std::vector<std::string> expected{live, other_file, not_an_id, "config.json"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.names(), expected);
}

#endif

#ifndef _WIN32
// Another user who may write the folder could swap a journal or lock for a
// link, or read config.json back: neither writer writes there.
TEST(atomic_file_test, nothing_is_written_into_a_folder_others_may_write) {
    struct Case {
        unsigned mode;
        bool refused;
    };
    for (const Case& c : {Case{0700, false}, Case{0755, false}, Case{0775, true}, Case{0777, true}, Case{01777, true},
                          Case{0757, true}}) {
        SCOPED_TRACE(c.mode);
        TempDir dir("folder-mode");
        fs::permissions(dir.path(), static_cast<fs::perms>(c.mode));
        bool atomic_refused = false;
        try {
            write_file_atomically(dir / "config.json", "{}", FileAccess::OwnerOnly);
        } catch (const std::runtime_error& e) {
            atomic_refused = true;
            EXPECT_NE(std::string(e.what()).find("所在文件夹可被同组或其他用户写入"), std::string::npos) << e.what();
        }
        auto journal = PrivateFile::open(dir / "journal.csv", PrivateFile::Mode::Append);
        EXPECT_EQ(atomic_refused, c.refused);
        EXPECT_EQ(std::holds_alternative<std::string>(journal), c.refused);
        if (c.refused) {
            EXPECT_NE(std::get<std::string>(journal).find("，已拒绝写入"), std::string::npos);
            EXPECT_TRUE(dir.names().empty());
        }
        fs::permissions(dir.path(), fs::perms::owner_all);
    }
}
#endif

// A folder named in any script reaches the program whole (Windows keeps the
// environment as wide text; its narrow copy is in the ANSI code page).
TEST(environment_test, values_in_any_script_arrive_whole) {
    const std::string utf8 = "/home/张 三/Zemrak Bot 测试 ñ";
#ifdef _WIN32
    ASSERT_EQ(_wputenv_s(L"ZEMRAK_TEST_FOLDER", L"/home/\u5f20 \u4e09/Zemrak Bot \u6d4b\u8bd5 \u00f1"), 0);
    const fs::path expected(L"/home/\u5f20 \u4e09/Zemrak Bot \u6d4b\u8bd5 \u00f1");
#else
    ASSERT_EQ(setenv("ZEMRAK_TEST_FOLDER", utf8.c_str(), 1), 0);
    const fs::path expected(utf8);
#endif
    EXPECT_EQ(environment_text("ZEMRAK_TEST_FOLDER"), utf8);
    EXPECT_EQ(environment_path("ZEMRAK_TEST_FOLDER"), expected);
    EXPECT_EQ(environment_text("ZEMRAK_TEST_UNSET_VARIABLE"), std::nullopt);
}

TEST(atomic_file_test, missing_folder_is_an_error) {
    try {
        write_file_atomically("/nonexistent-zemrak/dir/file.json", "x");
        FAIL() << "written into a folder that does not exist";
    } catch (const std::system_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  fs::path("/nonexistent-zemrak/dir/file.json").string() + " 无法写入：找不到文件或文件夹");
    }
}

// The operator reads the usual causes in Chinese, by meaning whatever the
// system; any other cause by its code.
TEST(system_reasons_test, usual_causes_in_chinese) {
    const std::pair<std::errc, const char*> cases[] = {
        {std::errc::permission_denied, "没有权限（拒绝访问）"},
        {std::errc::operation_not_permitted, "没有权限（拒绝访问）"},
        {std::errc::device_or_resource_busy, "正被其他程序使用"},
        {std::errc::no_such_file_or_directory, "找不到文件或文件夹"},
        {std::errc::no_space_on_device, "磁盘已满"},
        {std::errc::filename_too_long, "路径过长"},
        {std::errc::read_only_file_system, "磁盘或文件为只读"},
    };
    for (const auto& [condition, reason] : cases) {
        EXPECT_EQ(system_reason(std::make_error_code(condition)), reason);
        EXPECT_EQ(errno_reason(static_cast<int>(condition)), reason);
    }
    EXPECT_EQ(errno_reason(EXDEV).rfind("系统错误 " + std::to_string(EXDEV) + " (", 0), 0u);
#ifdef _WIN32
    EXPECT_EQ(windows_reason(ERROR_ACCESS_DENIED), "没有权限（拒绝访问）");
    EXPECT_EQ(windows_reason(ERROR_SHARING_VIOLATION), "正被其他程序使用");
    EXPECT_EQ(windows_reason(ERROR_DISK_FULL), "磁盘已满");
    EXPECT_EQ(system_reason(std::error_code(ERROR_PATH_NOT_FOUND, std::system_category())), "找不到文件或文件夹");
    EXPECT_EQ(windows_reason(1234), "系统错误 error 1234");
#endif
}

TEST(system_reasons_test, json_syntax_by_line_and_column) {
    // Where the parser stopped, columns counted in characters.
    const std::pair<std::string, const char*> cases[] = {
        {"{\n  \"名字\": \"值\",\n  \"b\": tru\n}", "第 3 行第 11 列格式错误"},
        {"{\n  \"名字\": 值\n}", "第 2 行第 9 列格式错误"},
    };
    for (const auto& [text, reason] : cases) {
        try {
            const Json parsed = Json::parse(text);
            (void)parsed;
            ADD_FAILURE() << "parsed " << text;
        } catch (const Json::parse_error& e) {
            EXPECT_EQ(json_syntax_reason(text, e.byte), reason) << text;
        }
    }
    EXPECT_EQ(json_syntax_reason("", 1), "第 1 行第 1 列格式错误");
}

}  // namespace
