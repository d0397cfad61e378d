// SPDX-License-Identifier: GPL-3.0-or-later
// The rules that keep money safe under faults, without an exchange: the
// patience with an unreachable exchange and the one-copy-per-token lock.
#include "core/engine/exchange_patience.hpp"
#include "core/history/trade_journal.hpp"
#include "core/session/token_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace zemrak;

namespace {

using Clock = ExchangePatience::Clock;

// What each unanswered call gets, with the engine's clock at `at` seconds.
struct Step {
    double at;
    std::optional<double> pause;           // absent: the patience is used up
    std::optional<std::string> announced;  // the SUMMARY line before the pause
};

void expect_steps(ExchangePatience& patience, Clock::time_point origin, const std::vector<Step>& steps,
                  double time_scale) {
    for (const Step& step : steps) {
        auto now =
            origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step.at * time_scale));
        auto pause = patience.next_pause(now);
        ASSERT_EQ(pause.has_value(), step.pause.has_value()) << "at " << step.at;
        if (!pause) continue;
        EXPECT_DOUBLE_EQ(pause->seconds, *step.pause) << "at " << step.at;
        EXPECT_EQ(pause->announcement, step.announced) << "at " << step.at;
    }
}

TEST(fault_rules_test, patience_pauses_grow_announce_every_30_seconds_and_end) {
    const auto origin = Clock::now();
    for (double scale : {1.0, 0.25}) {  // times are the engine's, whatever the scale
        SCOPED_TRACE(scale);
        ExchangePatience patience(100, scale);
        expect_steps(
            patience, origin,
            {
                {0, 1, "⏳ 交易所暂时无法访问，1 秒后重试（已等待 0 秒）。"},
                {1, 2, std::nullopt},
                {3, 4, std::nullopt},
                {7, 5, std::nullopt},  // at most 5 s: the exchange's return is seen soon
                {12, 5, std::nullopt},
                {27, 5, std::nullopt},
                {31, 5, "⏳ 交易所暂时无法访问，5 秒后重试（已等待 31 秒）。"},  // 30 s since the last line
                {61.5, 5, "⏳ 交易所暂时无法访问，5 秒后重试（已等待 61 秒）。"},
                {90, 5, std::nullopt},
                {97, 3, "⏳ 交易所暂时无法访问，3 秒后重试（已等待 97 秒）。"},  // the last pause ends at the patience
                {100, std::nullopt, std::nullopt},
                {130, std::nullopt, std::nullopt},
            },
            scale);
    }
}

// The line says why the exchange is out of reach, as the operator can act on it.
TEST(fault_rules_test, the_waiting_line_names_the_last_failure) {
    ExchangePatience patience(100, 1);
    auto pause = patience.next_pause(Clock::now(), 0, "代理拒绝连接");
    ASSERT_TRUE(pause.has_value());
    EXPECT_EQ(pause->announcement, "⏳ 交易所暂时无法访问：代理拒绝连接，1 秒后重试（已等待 0 秒）。");
    EXPECT_EQ(unreachable_exchange_line(30, 0, "交易所限流（429）"),
              "⏳ 交易所暂时无法访问：交易所限流（429），30 秒后重试（已等待 0 秒）。");
}

// A rate limit with no Retry-After is not asked again every 5 s: its pauses
// go on doubling up to 30 s.
TEST(fault_rules_test, rate_limited_pauses_double_up_to_30_seconds) {
    const auto origin = Clock::now();
    ExchangePatience patience(600, 1);
    std::vector<double> pauses;
    double at = 0;
    for (int i = 0; i < 7; ++i) {
        auto now = origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at));
        auto pause = patience.next_pause(now, 1, "交易所限流（429）", true);
        ASSERT_TRUE(pause.has_value());
        pauses.push_back(pause->seconds);
        at += pause->seconds;
    }
    EXPECT_EQ(pauses, (std::vector<double>{1, 2, 4, 8, 16, 30, 30}));
}

TEST(fault_rules_test, a_new_sweep_starts_the_patience_afresh) {
    const auto origin = Clock::now();
    ExchangePatience patience(10, 1);
    expect_steps(patience, origin,
                 {{0, 1, "⏳ 交易所暂时无法访问，1 秒后重试（已等待 0 秒）。"}, {9, 1, std::nullopt}, {10, {}, {}}}, 1);
    patience.restart();
    expect_steps(patience, origin,
                 {{50, 1, "⏳ 交易所暂时无法访问，1 秒后重试（已等待 0 秒）。"}, {51, 2, std::nullopt}}, 1);
}

TEST(fault_rules_test, the_first_answer_after_an_announced_outage_says_how_long_it_lasted) {
    const auto origin = Clock::now();
    auto at = [&](double seconds) {
        return origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    ExchangePatience patience(100, 1);
    EXPECT_EQ(patience.answered(at(0)), std::nullopt);  // no outage: nothing to say
    patience.next_pause(at(2));
    patience.next_pause(at(3));
    EXPECT_EQ(patience.answered(at(14.6)), "✅ 交易所已恢复连接（中断 13 秒）。");
    EXPECT_EQ(patience.answered(at(15)), std::nullopt);  // said once
    // The count goes on after an answer: a second outage within 30 s of the
    // last line is not announced, and so its end is not either.
    auto pause = patience.next_pause(at(16));
    ASSERT_TRUE(pause.has_value());
    EXPECT_EQ(pause->announcement, std::nullopt);
    EXPECT_EQ(patience.answered(at(20)), std::nullopt);
    // A leg that restarts the count announces the next outage and its end.
    patience.restart();
    pause = patience.next_pause(at(40));
    ASSERT_TRUE(pause.has_value());
    EXPECT_TRUE(pause->announcement.has_value());
    EXPECT_EQ(patience.answered(at(41)), "✅ 交易所已恢复连接（中断 1 秒）。");
}

class token_lock_test : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("zemrak-lock-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(token_lock_test, one_copy_per_token_and_folder) {
    auto first = TokenLock::acquire(folder_, "ALPHA_101");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<TokenLock>>(first));
    EXPECT_TRUE(std::filesystem::exists(folder_ / "run_ALPHA_101.lock"));

    // Another run of the same token, in this process or another, is refused.
    auto second = TokenLock::acquire(folder_, "ALPHA_101");
    EXPECT_TRUE(std::holds_alternative<TokenLock::HeldElsewhere>(second));
    EXPECT_EQ(token_lock_refusal(second, "ALPHA_101"),
              "⚠️ ALPHA_101 已有另一个副本在运行，同一代币不能同时运行两个副本。");
#ifndef _WIN32
    pid_t child = fork();
    if (child == 0) {
        auto result = TokenLock::acquire(folder_, "ALPHA_101");
        _exit(std::holds_alternative<TokenLock::HeldElsewhere>(result) ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif

    // Other tokens run beside it; a name cannot leave the folder.
    auto other = TokenLock::acquire(folder_, "ALPHA_202");
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<TokenLock>>(other));
    EXPECT_EQ(token_lock_file_name("../x"), "run____x.lock");

    // Let go: the token is free again.
    first = TokenLock::HeldElsewhere{};
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<TokenLock>>(TokenLock::acquire(folder_, "ALPHA_101")));
}

TEST_F(token_lock_test, a_folder_that_cannot_hold_the_lock_file_is_named) {
    auto result = TokenLock::acquire(folder_ / "missing", "ALPHA_101");
    ASSERT_TRUE(std::holds_alternative<TokenLock::Failed>(result));
    EXPECT_TRUE(token_lock_refusal(result, "ALPHA_101").starts_with("⚠️ 无法锁定运行文件: "));
}

#ifndef _WIN32
// Files planted in the app folder never redirect what a run writes: a link
// in place of the journal or the lock, a FIFO, a file with a second name.
TEST_F(token_lock_test, planted_files_are_refused_and_ours_are_owner_only) {
    const std::filesystem::path elsewhere = folder_ / "elsewhere.txt";
    const std::filesystem::path journal = folder_ / "journal_ALPHA_101.csv";
    const std::filesystem::path lock = folder_ / "run_ALPHA_101.lock";
    CycleRecord record;
    record.token = "ALPHA_101";
    record.cycle = 1;
    struct Plant {
        const char* what;
        std::function<void(const std::filesystem::path&)> plant;
    };
    const Plant plants[] = {
        {"a link to another file", [&](const auto& at) { std::filesystem::create_symlink(elsewhere, at); }},
        {"a link to a file not there", [&](const auto& at) { std::filesystem::create_symlink(folder_ / "new", at); }},
        {"a second name of another file", [&](const auto& at) { std::filesystem::create_hard_link(elsewhere, at); }},
        {"a FIFO", [&](const auto& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const Plant& p : plants) {
        SCOPED_TRACE(p.what);
        std::ofstream(elsewhere) << "untouched";
        for (const auto& target : {journal, lock}) std::filesystem::remove(target);
        p.plant(journal);
        p.plant(lock);
        EXPECT_TRUE(TradeJournal(folder_, "ALPHA_101").append(record).has_value());
        EXPECT_TRUE(std::holds_alternative<TokenLock::Failed>(TokenLock::acquire(folder_, "ALPHA_101")));
        std::ifstream in(elsewhere);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched");
        EXPECT_FALSE(std::filesystem::exists(folder_ / "new"));
    }
    // Made afresh, both are the owner's alone, whatever the umask.
    for (const auto& target : {journal, lock}) std::filesystem::remove(target);
    const mode_t old_mask = umask(0);
    EXPECT_FALSE(TradeJournal(folder_, "ALPHA_101").append(record).has_value());
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<TokenLock>>(TokenLock::acquire(folder_, "ALPHA_101")));
    umask(old_mask);
    for (const auto& target : {journal, lock}) {
        struct stat info {};
        ASSERT_EQ(stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << target;
    }
}
#endif

}  // namespace
