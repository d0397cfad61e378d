// SPDX-License-Identifier: GPL-3.0-or-later
// The history of every copy's journal, day by day, and the runner's table.
#include "core/history/trade_history.hpp"
#include "core/history/trade_journal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace zemrak;
namespace fs = std::filesystem;

namespace {

// Journals of two tokens over three days: the newer format, the older one
// without the last two fields, a bad row and a torn last line (a copy still
// writing it); a file that is no journal.
fs::path write_journals(const std::string& d1, const std::string& d2, const std::string& d3) {
    const fs::path folder =
        fs::temp_directory_path() /
        ("zemrak-history-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + d1);
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "journal_ALPHA_101.csv", std::ios::binary)
        << "time,token,cycle,bought_usdt,average_buy_price,sold_usdt,average_sell_price,profit,estimated,"
           "usdt_commission\n"
        << d1 << " 10:00:00,ALPHA_101,1,10.00,0.50000000,9.98,0.49900000,-0.02000000,no,0.00998000\n"
        << d1 << " 11:00:00,ALPHA_101,2,10.00,0.50000000,9.99,0.49950000,-0.01000000,no,0.00999000\n"
        << d2 << " 09:00:00,ALPHA_101,3,20.00,0.50000000,19.99,0.49975000,-0.03000000,yes,0.02000000\r\n"
        << d2 << " 12:00:00,ALPHA_101,4,abc,0.5,9.99,0.4995,-0.01,no,0.01\n"
        << d2 << " 12:30:00,ALPHA_101,4,9e999999,0.5,9.99,0.4995,-0.01,no,0.01\n"
        << d3 << " 09:00:00,ALPHA_101,5,10.00,0.5";
    std::ofstream(folder / "journal_ALPHA_202.csv", std::ios::binary)
        << "time,token,cycle,bought_usdt,average_buy_price,sold_usdt,average_sell_price,profit\n"
        << d1 << " 08:00:00,\"ALPHA_202\",1,5.00,1.00000000,4.99,0.99800000,-0.01000000\n"
        << d3
        << " 08:00:00,ALPHA_202,2,5.00,1.00000000,5.01,1.00200000,+0.01000000\n"
        // The final sweep's sale of the run's remainders: no cycle of its own.
        << d3 << " 08:30:00,ALPHA_202,0,0.00,0.00000000,0.02,1.00000000,+0.02000000,yes,0.00002000\n";
    std::ofstream(folder / "notes.csv") << "2026-01-01 00:00:00,ALPHA_101,1,999,1,1,1,1\n";
    return folder;
}

using Rows = std::vector<std::vector<std::string>>;

}  // namespace

TEST(trade_history, per_day_and_token_with_totals) {
    const fs::path folder = write_journals("2026-12-01", "2026-12-02", "2026-12-03");
    const TradeHistory history = read_trade_history(folder);
    EXPECT_EQ(history.skipped_rows, 2);  // "abc" and an amount beyond any journal's
    EXPECT_EQ(skipped_rows_line(history.skipped_rows), "⚠️ 跳过 2 行无法读取的记录。");
    const Rows expected{
        {"2026-12-03", "ALPHA_202", "1", "5.00", "20.00", "+0.0300", "-5.9960"},
        {"2026-12-03", "合计", "1", "5.00", "20.00", "+0.0300", "-5.9960"},
        {"2026-12-02", "ALPHA_101", "1", "20.00", "80.00", "-0.0500", "2.5000"},
        {"2026-12-02", "合计", "1", "20.00", "80.00", "-0.0500", "2.5000"},
        {"2026-12-01", "ALPHA_101", "2", "20.00", "80.00", "-0.0500", "2.4985"},
        {"2026-12-01", "ALPHA_202", "1", "5.00", "20.00", "-0.0100", "2.0000"},
        {"2026-12-01", "合计", "3", "25.00", "100.00", "-0.0600", "2.3988"},
    };
    EXPECT_EQ(history_rows(history), expected);

    // Days before the first one asked for are left out.
    const TradeHistory recent = read_trade_history(folder, "2026-12-02");
    EXPECT_EQ(recent.day_totals.size(), 2u);
    EXPECT_EQ(recent.day_totals.count("2026-12-01"), 0u);

    // The torn line, once whole, is read.
    std::ofstream(folder / "journal_ALPHA_101.csv", std::ios::binary | std::ios::app) << ",9.99,0.4995,-0.01,no,0.01\n";
    EXPECT_EQ(read_trade_history(folder).day_totals.at("2026-12-03").cycles, 2);
    fs::remove_all(folder);
}

#if !defined(_WIN32)
// What is not a journal of ours is named and not read: a FIFO (which hung
// the reader), a link to a device (which filled memory), a file above the
// size limit; the journals beside them are read as usual.
TEST(trade_history, files_that_are_no_journal_of_ours_are_named_not_read) {
    const fs::path folder = write_journals("2026-11-01", "2026-11-02", "2026-11-03");
    ASSERT_EQ(mkfifo((folder / "journal_FIFO.csv").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "journal_ZERO.csv");
    std::ofstream(folder / "journal_HUGE.csv") << "x";
    fs::resize_file(folder / "journal_HUGE.csv", kJournalSizeLimit + 1);  // sparse: no disk used
    const TradeHistory history = read_trade_history(folder);
    std::vector<std::string> skipped = history.skipped_files;
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{"journal_FIFO.csv", "journal_HUGE.csv", "journal_ZERO.csv"}));
    EXPECT_EQ(history.day_totals.at("2026-11-01").cycles, 3);
    const std::string line = skipped_files_line({"journal_FIFO.csv"});
    EXPECT_EQ(line,
              "⚠️ 未读取 1 个交易记录文件（不是普通文件或超过 256 MB）：journal_FIFO.csv");
    EXPECT_EQ(skipped_files_line({}), "");
    fs::remove_all(folder);
}
#endif

TEST(trade_history, no_journals_no_rows) {
    const TradeHistory history = read_trade_history(fs::temp_directory_path() / "zemrak-history-none");
    EXPECT_TRUE(history_rows(history).empty());
    EXPECT_EQ(skipped_rows_line(history.skipped_rows), "");
}

#if !defined(_WIN32)
// A full disk (here a file size limit) takes a journal row whole or not at
// all: the next reader sees whole rows only.
TEST(trade_history, a_journal_row_is_written_whole_or_not_at_all) {
    const fs::path folder = fs::temp_directory_path() / ("zemrak-journal-full-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const TradeJournal journal(folder, "ALPHA_101");
    const CycleRecord record{"ALPHA_101",
                             1,
                             Decimal(10),
                             Decimal::parse("0.5"),
                             Decimal::parse("9.99"),
                             Decimal::parse("0.4995"),
                             Decimal::parse("-0.01"),
                             false,
                             Decimal::parse("0.00999")};
    ASSERT_FALSE(journal.append(record).has_value());
    const auto whole = fs::file_size(journal.path());

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = whole + 40;  // room for part of one more row
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto failure = journal.append(record);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, SIG_DFL);

    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find(journal.path().string()), std::string::npos) << *failure;
    EXPECT_EQ(fs::file_size(journal.path()), whole);
    ASSERT_FALSE(journal.append(record).has_value());
    const TradeHistory history = read_trade_history(folder);
    EXPECT_EQ(history.skipped_rows, 0);
    ASSERT_EQ(history.day_totals.size(), 1u);
    EXPECT_EQ(history.day_totals.begin()->second.cycles, 2);
    fs::remove_all(folder);
}
#endif
