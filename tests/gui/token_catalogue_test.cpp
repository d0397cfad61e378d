// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui_test_support.hpp"

#include "config/bot_config.hpp"
#include "helpers/child_process.hpp"
#include "helpers/exchange_server.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <atomic>
#include <map>
#include <thread>

using zemrak::bot_config;
using zemrak::BotSettings;
using zemrak::gui::BotGUI;
using zemrak::testing::combo_has_data;
using zemrak::testing::combo_texts;
using zemrak::testing::info_value;
using zemrak::testing::part;
using zemrak::testing::view_lines;

namespace {

// Checks how the window loads, searches and selects tokens, against a scripted local exchange that
// serves a four-token list. The exchange is shared by the tests, so downloads are judged by the
// difference from an earlier count, and the process-wide token settings are emptied before each
// test. A test builds a home and then a window, whose construction fetches the list; it then works
// the search field or the combo and compares the items, the settings record and the selection
// lines in the log. The last two tests cover an unreachable server and a second thread reading the
// settings during selections.
const QString kChoose = QString::fromUtf8("---请选择代币---");
const QString kLoadFailed = QString::fromUtf8("加载失败");
const QString kNotFound = QString::fromUtf8("未找到");
const QString kSelectedPrefix = QString::fromUtf8("🔹 选择代币: ");
const QString kTokenRow = QString::fromUtf8("交易币种");
const QString kDash = QString::fromUtf8("-");
const QString kDownloadFailedPrefix = QString::fromUtf8("⚠️ 下载代币列表失败: ");
const QString kDownloadFailedSuffix = QString::fromUtf8("，尝试加载本地缓存");

const char* const kList = R"js([{"name":"Alpha Beta (ABC)","symbol":"ABC","base_asset":"alpha_abc"},)js"
                          R"js({"name":"Alpha Beta Deluxe (ABCD)","symbol":"ABCD","base_asset":"ALPHA_ABCD"},)js"
                          R"js({"name":"Xylo (XYZ)","symbol":"XYZ","base_asset":"ALPHA_XYZ"},)js"
                          R"js({"name":"Spaced (AB C)","symbol":"AB C","base_asset":"ALPHA_SP"}])js";

const QString kAbc = "Alpha Beta (ABC)";
const QString kAbcd = "Alpha Beta Deluxe (ABCD)";
const QString kXyz = "Xylo (XYZ)";
const QString kSpaced = "Spaced (AB C)";

// The three settings that one selection writes and that have to belong to the same token.
struct TokenFields {
    std::string symbol, base_asset, cancel_id;
};

TokenFields token_fields() {
    // Copies the fields in a single read() call; separate reads could mix two selections.
    return bot_config().read([](const BotSettings& s) { return TokenFields{s.SYMBOL, s.BASE_ASSET, s.CANCEL_ID}; });
}

void set_token_fields(const TokenFields& f) {
    bot_config().update([&](BotSettings& s) {
        s.SYMBOL = f.symbol;
        s.BASE_ASSET = f.base_asset;
        s.CANCEL_ID = f.cancel_id;
    });
}

// Picks the selection messages out of the log. Their number tells how often a selection has really
// run, which the combo's state alone would not show.
QStringList selection_lines(const BotGUI& window) {
    QStringList lines;
    for (const QString& line : view_lines(window)) {
        if (line.startsWith(kSelectedPrefix)) lines << line;
    }
    return lines;
}

}  // namespace

class TokenCatalogueTest : public QObject {
    Q_OBJECT
    std::unique_ptr<zemrak::testing::ScriptedExchange> exchange;

    // Settings that send the token list request to the scripted exchange, with the exchange's own
    // ca_file for the connection. The exchange must already exist, as its port is part of the
    // host.
    zemrak::DeploymentSettings served() {
        zemrak::DeploymentSettings settings;
        settings.token_list_host = "127.0.0.1:" + std::to_string(exchange->port());
        settings.ca_file = exchange->settings().ca_file;
        return settings;
    }
    int downloads() const {
        int n = 0;
        // The comparison adds 1 for a list request and 0 for other paths.
        for (const auto& r : exchange->requests()) n += r.path == "/tokens.json";
        return n;
    }

private slots:
    // Created once for the whole class; its list of requests therefore grows from test to test.
    void initTestCase() {
        exchange = std::make_unique<zemrak::testing::ScriptedExchange>();
        exchange->script("/tokens.json", zsim::ScriptedResponse::json(kList));
    }
    // Runs before every test and every data row. The settings record belongs to the process, so a
    // token chosen earlier would otherwise still be set when the next window is built.
    void init() { set_token_fields({"", "", ""}); }
    void cleanupTestCase() { exchange.reset(); }

    void full_list_after_start() {
        zemrak::testing::WindowTestHome home(served());
        BotGUI window;
        QCOMPARE(combo_texts(window), (QStringList{kChoose, kAbc, kAbcd, kXyz, kSpaced}));
        // The placeholder carries no data, which sets it apart from the tokens behind it.
        QCOMPARE(combo_has_data(window), (QList<bool>{false, true, true, true, true}));
        QCOMPARE(part<zemrak::gui::TokenComboBox>(window, "token_combo")->currentIndex(), 0);
        QCOMPARE(token_fields().symbol, std::string());  // nothing selected at start
        QVERIFY(selection_lines(window).isEmpty());
        QVERIFY(std::filesystem::exists(home.path() / "tokens_cache.json"));
    }

    void search_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("items");
        // Typing picks nothing: the placeholder leads every list of matches.
        QTest::newRow("prefix of two") << "abc" << QStringList{kChoose, kAbc, kAbcd};
        QTest::newRow("upper case finds the same") << "ABC" << QStringList{kChoose, kAbc, kAbcd};
        QTest::newRow("exact single match does not pick") << "abcd" << QStringList{kChoose, kAbcd};
        QTest::newRow("exact, typed in capitals") << "XYZ" << QStringList{kChoose, kXyz};
        QTest::newRow("short prefix") << "ab" << QStringList{kChoose, kAbc, kAbcd, kSpaced};
        // The blank is not trimmed: \"ab \" fits \"AB C\" but neither ABC nor ABCD.
        QTest::newRow("trailing blank is searched") << "ab " << QStringList{kChoose, kSpaced};
        QTest::newRow("part of a name") << "deluxe" << QStringList{kChoose, kAbcd};
        // Base assets are not searched: Xylo's is ALPHA_XYZ, yet it is absent here.
        QTest::newRow("start of names") << "alpha" << QStringList{kChoose, kAbc, kAbcd};
        // The notice takes the place of the placeholder and is then the only item.
        QTest::newRow("no match") << "q" << QStringList{kNotFound};
    }

    void search() {
        QFETCH(QString, search);
        QFETCH(QStringList, items);
        zemrak::testing::WindowTestHome home(served());
        BotGUI window;
        // Counted after the window is built, so its own first download is already included.
        const int before = downloads();
        part<QLineEdit>(window, "token_search_input")->setText(search);
        QCOMPARE(downloads(), before);  // searches work on the list in memory
        QCOMPARE(combo_texts(window), items);
        QCOMPARE(part<zemrak::gui::TokenComboBox>(window, "token_combo")->currentIndex(), 0);
        QCOMPARE(token_fields().symbol, std::string());
        QVERIFY(selection_lines(window).isEmpty());
        QCOMPARE(info_value(window, kTokenRow)->text(), kDash);
    }

    // Enter picks the first token the list shows, once; the chosen token
    // stays shown as the search changes, and after it is cleared.
    void enter_picks_and_clearing_keeps_the_choice() {
        zemrak::testing::WindowTestHome home(served());
        BotGUI window;
        auto* search = part<QLineEdit>(window, "token_search_input");
        auto* combo = part<zemrak::gui::TokenComboBox>(window, "token_combo");
        search->setText("deluxe");
        // The matches for \"deluxe\" are the placeholder and ABCD. Enter skips the placeholder and
        // takes the token at index 1.
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(token_fields().symbol, std::string("ABCD"));
        QCOMPARE(combo->currentText(), kAbcd);
        QCOMPARE(selection_lines(window), QStringList{kSelectedPrefix + "ABCD"});
        search->setText("alpha");  // holds ABCD: shown, not chosen again
        QCOMPARE(combo->currentText(), kAbcd);
        search->setText("xy");  // does not: the placeholder leads, the choice stays
        QCOMPARE(combo->currentIndex(), 0);
        QCOMPARE(token_fields().symbol, std::string("ABCD"));
        search->clear();
        QCOMPARE(combo_texts(window), (QStringList{kChoose, kAbc, kAbcd, kXyz, kSpaced}));
        QCOMPARE(combo->currentText(), kAbcd);
        QCOMPARE(token_fields().symbol, std::string("ABCD"));
        // Rebuilding the list puts the combo back on ABCD without running the selection again, so
        // the line from Enter stays the only one.
        QCOMPARE(selection_lines(window).size(), 1);
    }

    void choosing_and_unchoosing() {
        zemrak::testing::WindowTestHome home(served());
        BotGUI window;
        part<zemrak::gui::TokenComboBox>(window, "token_combo")->setCurrentIndex(1);  // ABC, base asset in lower case
        TokenFields f = token_fields();
        QCOMPARE(f.symbol, std::string("ABC"));
        QCOMPARE(f.base_asset, std::string("alpha_abc"));
        // The cancel symbol is the base asset in capitals with USDT added: alpha_abc gives
        // ALPHA_ABCUSDT, while the base asset itself is stored as served.
        QCOMPARE(f.cancel_id, std::string("ALPHA_ABCUSDT"));
        QCOMPARE(info_value(window, kTokenRow)->text(), QString("ABC"));
        QCOMPARE(selection_lines(window), QStringList{kSelectedPrefix + "ABC"});

        part<zemrak::gui::TokenComboBox>(window, "token_combo")->setCurrentIndex(0);  // the placeholder
        f = token_fields();
        QCOMPARE(f.symbol, std::string());
        QCOMPARE(f.base_asset, std::string("alpha_abc"));  // kept
        QCOMPARE(f.cancel_id, std::string("ALPHA_ABCUSDT"));
        QCOMPARE(info_value(window, kTokenRow)->text(), kDash);
        // Going back to the placeholder empties the symbol but writes no selection line.
        QCOMPARE(selection_lines(window).size(), 1);
    }

    // Emptying the search downloads again and shows the full list without
    // choosing; the earlier choice stays, shown. However often the combo was
    // rebuilt, one change of the item runs the selection once.
    void clearing_the_search_reloads_and_selection_runs_once() {
        zemrak::testing::WindowTestHome home(served());
        BotGUI window;
        part<zemrak::gui::TokenComboBox>(window, "token_combo")->setCurrentIndex(3);  // XYZ
        const int before = downloads();
        // Three of the six texts are empty, and each of those follows a non-empty one, so three
        // downloads are expected; the other three search the list in memory.
        for (const char* text : {"a", "", "x", "", "abcd", ""})
            part<QLineEdit>(window, "token_search_input")->setText(text);
        QCOMPARE(downloads(), before + 3);
        QCOMPARE(combo_texts(window), (QStringList{kChoose, kAbc, kAbcd, kXyz, kSpaced}));
        QCOMPARE(part<zemrak::gui::TokenComboBox>(window, "token_combo")->currentIndex(), 3);
        QCOMPARE(token_fields().symbol, std::string("XYZ"));
        const int lines = selection_lines(window).size();
        // One line from the choice of XYZ; none of the six rebuilds has added another.
        QCOMPARE(lines, 1);
        part<zemrak::gui::TokenComboBox>(window, "token_combo")->setCurrentIndex(2);
        // If each rebuild connected the combo's signal once more, this single change would log
        // several lines.
        QCOMPARE(selection_lines(window).size(), lines + 1);
    }

    void without_server_or_cache() {
        zemrak::DeploymentSettings nowhere;
        // A port that was free a moment ago, with no server started on it, so the download fails
        // on this machine.
        nowhere.token_list_host = "127.0.0.1:" + std::to_string(zemrak::testing::free_port());
        // The other hosts point to the same port, so that the window's remaining requests stay
        // local too.
        nowhere.web_host = nowhere.stream_host = nowhere.ip_echo_host = nowhere.token_list_host;
        zemrak::testing::WindowTestHome home(nowhere);
        BotGUI window;
        QCOMPARE(combo_texts(window), QStringList{kLoadFailed});
        QCOMPARE(combo_has_data(window), QList<bool>{false});
        const QStringList lines = view_lines(window);
        QCOMPARE(lines.size(), 4);  // first line, no time server, failure line, empty last block
        QVERIFY2(lines[2].startsWith(kDownloadFailedPrefix) && lines[2].endsWith(kDownloadFailedSuffix),
                 qPrintable(lines[2]));
        part<QLineEdit>(window, "token_search_input")->setText("a");
        // A search over the empty list gives the ordinary no-match notice, not the load failure
        // shown before.
        QCOMPARE(combo_texts(window), QStringList{kNotFound});
        // The notice is no token; putting the combo on it must leave the symbol empty.
        part<zemrak::gui::TokenComboBox>(window, "token_combo")->setCurrentIndex(0);
        QCOMPARE(token_fields().symbol, std::string());
    }

    // The engine's copy is taken under the record's one lock; a selection on
    // the window thread must never let it see one token's symbol with
    // another's base asset or cancel symbol.
    void selection_writes_the_token_in_one_piece() {
        zemrak::testing::WindowTestHome home(served());
        BotGUI window;
        const std::map<std::string, std::pair<std::string, std::string>> expected = {
            {"ABC", {"alpha_abc", "ALPHA_ABCUSDT"}}, {"ABCD", {"ALPHA_ABCD", "ALPHA_ABCDUSDT"}}};
        // Shared by the two threads: the flag ends the reader, and the counter brings its result
        // back to the test.
        std::atomic<bool> done{false};
        std::atomic<int> torn{0};
        // No check macro may stand between here and join(): a failing one returns from the
        // function, and destroying a thread that is still joinable terminates the process.
        std::thread reader([&] {
            while (!done) {
                TokenFields f = token_fields();
                auto it = expected.find(f.symbol);
                // Symbols outside the table are passed over, such as the empty one before the
                // first selection. For the others, both companion fields must match.
                if (it != expected.end() && (it->second.first != f.base_asset || it->second.second != f.cancel_id)) {
                    ++torn;
                }
            }
        });
        // Alternates between index 1 (ABC) and index 2 (ABCD). The last pass has i = 399, which
        // gives index 2, hence the ABCD expected at the end.
        for (int i = 0; i < 400; ++i)
            part<zemrak::gui::TokenComboBox>(window, "token_combo")->setCurrentIndex(1 + i % 2);
        // Must come before join(), since the reader loops until it sees the flag.
        done = true;
        reader.join();
        QCOMPARE(torn.load(), 0);
        QCOMPARE(token_fields().symbol, std::string("ABCD"));
    }
};

QTEST_MAIN(TokenCatalogueTest)
#include "token_catalogue_test.moc"
