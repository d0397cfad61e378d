// SPDX-License-Identifier: GPL-3.0-or-later
// The history dialog: every journal of the app folder, the table per day
// and token with the day's total, and the chart of volume and cost.
#include "gui_test_support.hpp"

#include "core/history/trade_history.hpp"
#include "gui/scripted_dialogs.hpp"

#include <QTableWidget>
#include <QTest>
#include <qcustomplot.h>

#include <algorithm>
#include <fstream>
#include <utility>
#include <vector>

using zemrak::gui::ScriptedDialogs;
using zemrak::testing::part;
using zemrak::testing::q;

// Fills a temporary app folder with journals, presses the history button and compares what the
// dialog shows with figures worked out by hand. The journals are written before the click, and
// each stream is a temporary, so its file is closed before the next statement. The inspector runs
// while the dialog is alive and copies table, bars and cost points into locals; the comparisons
// follow once the dialog has been recorded.
class HistoryDialogTest : public QObject {
    Q_OBJECT

private slots:
    void journals_of_two_tokens_over_three_days() {
        zemrak::testing::WindowTestHome home;
        // Days are counted back from today, so the data moves with the calendar.
        const std::string d0 = zemrak::local_day_before_today(0);
        const std::string d1 = zemrak::local_day_before_today(1);
        const std::string d2 = zemrak::local_day_before_today(2);
        const std::string header =
            "time,token,cycle,bought_usdt,average_buy_price,sold_usdt,average_sell_price,profit,estimated,"
            "usdt_commission\n";
        // The line with x as its amount is the one counted as skipped. The last line has no line
        // break and is left out of that count, so the note says 1 and not 2.
        std::ofstream(home.path() / "journal_ALPHA_101.csv", std::ios::binary)
            << header << d2 << " 10:00:00,ALPHA_101,1,10.00,0.5,9.98,0.499,-0.02000000,no,0.01000000\n"
            << d1 << " 10:00:00,ALPHA_101,1,20.00,0.5,19.97,0.499,-0.03000000,no,0.02000000\n"
            << d1 << " 10:05:00,ALPHA_101,2,x,0.5,19.97,0.499,-0.03000000,no,0.02000000\n"
            << d0 << " 10:00:00,ALPHA_101,1,10.00,0.5";  // still being written
        // The newer day is written first, so the expected order of days cannot come from the order
        // of lines.
        std::ofstream(home.path() / "journal_ALPHA_202.csv", std::ios::binary)
            << header << d0 << " 09:00:00,ALPHA_202,1,30.00,1,29.97,0.999,-0.03000000,no,0.03000000\n"
            << d2 << " 09:00:00,ALPHA_202,1,10.00,1,10.02,1.002,+0.02000000,no,0.01000000\n";
        // The catalogue knows ALPHA_101 as ZETA; ALPHA_202 is not in it.
        std::ofstream(home.path() / "tokens_cache.json")
            << R"([{"name":"Zeta Network","symbol":"ZETA","base_asset":"ALPHA_101"}])";
        zemrak::gui::BotGUI window;

        QList<QStringList> table;
        QStringList tokens;
        QList<QList<double>> volumes;
        QList<QPointF> costs;
        QStringList below;
        QString skipped;
        bool shot = false;
        ScriptedDialogs dialogs;
        // A failed QVERIFY in here leaves only the lambda. The test goes on to the checks below,
        // where shot is still false.
        dialogs.set_inspector([&](QDialog& dialog) {
            auto* view = dialog.findChild<QTableWidget*>("history_table");
            QVERIFY(view);
            for (int r = 0; r < view->rowCount(); ++r) {
                QStringList row;
                for (int c = 0; c < view->columnCount(); ++c) row << view->item(r, c)->text();
                table << row;
            }
            auto* chart = dialog.findChild<QCustomPlot*>("history_chart");
            QVERIFY(chart);
            for (int i = 0; i < chart->plottableCount(); ++i) {
                if (auto* bars = qobject_cast<QCPBars*>(chart->plottable(i))) {
                    tokens << bars->name();
                    QList<double> values;
                    for (auto bar = bars->data()->constBegin(); bar != bars->data()->constEnd(); ++bar) {
                        values << bar->value;
                    }
                    volumes << values;
                    // Each token's bars stand on the one before.
                    below << (bars->barBelow() ? bars->barBelow()->name() : QString());
                } else if (auto* line = qobject_cast<QCPGraph*>(chart->plottable(i))) {
                    for (auto point = line->data()->constBegin(); point != line->data()->constEnd(); ++point) {
                        costs << QPointF(point->key, point->value);
                    }
                }
            }
            // The note is optional: without it skipped stays empty and the comparison reports
            // that.
            if (auto* note = dialog.findChild<QLabel*>("history_skipped")) skipped = note->text();
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            shot = zemrak::testing::save_screenshot(dialog.grab().toImage(), "history.png");
        });
        // The journals are read on a worker; the button waits for the dialog.
        part<QPushButton>(window, "btn_history")->click();
        QVERIFY(!part<QPushButton>(window, "btn_history")->isEnabled());
        // Keeps events running while it waits, for up to 10 seconds, because the window needs them
        // to open the dialog.
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.records().size(), std::size_t{1}, 10000);
        QVERIFY(part<QPushButton>(window, "btn_history")->isEnabled());
        QVERIFY(shot);

        auto row = [](const std::string& day, const char* token, const char* cycles, const char* bought,
                      const char* fourfold, const char* profit, const char* cost) {
            return QStringList{q(day), q(token), cycles, bought, fourfold, profit, cost};
        };
        // Newest day first, each day closed by its total. For d1 the fourfold volume is 4 x 20 =
        // 80, the net profit is -0.03 - 0.02 = -0.0500, and the cost is 0.05 / 20 x 1000 = 2.5000
        // per thousand bought. A net gain gives a negative cost: +0.02 - 0.01 = +0.0100 on 10
        // makes -1.0000.
        const QList<QStringList> expected{
            row(d0, "ALPHA_202", "1", "30.00", "120.00", "-0.0600", "2.0000"),
            row(d0, "合计", "1", "30.00", "120.00", "-0.0600", "2.0000"),
            row(d1, "ZETA (ALPHA_101)", "1", "20.00", "80.00", "-0.0500", "2.5000"),
            row(d1, "合计", "1", "20.00", "80.00", "-0.0500", "2.5000"),
            row(d2, "ZETA (ALPHA_101)", "1", "10.00", "40.00", "-0.0300", "3.0000"),
            row(d2, "ALPHA_202", "1", "10.00", "40.00", "+0.0100", "-1.0000"),
            row(d2, "合计", "2", "20.00", "80.00", "-0.0200", "1.0000"),
        };
        QCOMPARE(table, expected);
        QCOMPARE(skipped, q("⚠️ 跳过 1 行无法读取的记录。"));
        // Oldest day first: d2, d1, d0.
        QCOMPARE(tokens, (QStringList{"ZETA (ALPHA_101)", "ALPHA_202"}));
        // The bars carry the fourfold volume, with 0 where a token did not trade: ALPHA_101 has 10
        // x 4, 20 x 4 and nothing on d0.
        QCOMPARE(volumes, (QList<QList<double>>{{40, 80, 0}, {40, 0, 120}}));
        QCOMPARE(below, (QStringList{QString(), "ZETA (ALPHA_101)"}));
        // One point per day from the day's total row, keyed by the day's position from the oldest.
        QCOMPARE(costs, (QList<QPointF>{{0, 1.0}, {1, 2.5}, {2, 2.0}}));
    }

    // One day of data: its bar and its cost point lie inside the chart, below
    // the top of their axes, not on the edge.
    void one_day_is_drawn_inside_the_chart() {
        zemrak::testing::WindowTestHome home;
        std::ofstream(home.path() / "journal_ALPHA_101.csv", std::ios::binary)
            << "time,token,cycle,bought_usdt,average_buy_price,sold_usdt,average_sell_price,profit,estimated,"
               "usdt_commission\n"
            << zemrak::local_day_before_today(0)
            << " 10:00:00,ALPHA_101,1,10.00,0.5,9.98,0.499,-0.02000000,no,0.01000000\n";
        zemrak::gui::BotGUI window;
        std::vector<std::pair<double, double>> headroom;  // (axis top, highest figure) per value axis
        ScriptedDialogs dialogs;
        dialogs.set_inspector([&](QDialog& dialog) {
            auto* chart = dialog.findChild<QCustomPlot*>("history_chart");
            for (int i = 0; i < chart->plottableCount(); ++i) {
                QCPAbstractPlottable* series = chart->plottable(i);
                bool found = false;
                // getValueRange reports through found whether the series has any values; the range
                // means nothing without it.
                const QCPRange values = series->getValueRange(found);
                QVERIFY(found);
                // Each series is measured against its own value axis: here the bar reaches 4 x 10
                // = 40 and the cost 0.03 / 10 x 1000 = 3.
                headroom.emplace_back(series->valueAxis()->range().upper, values.upper);
                // The key axis shows the day's bar and point whole.
                QVERIFY(series->keyAxis()->range().contains(-0.3) && series->keyAxis()->range().contains(0.3));
            }
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            zemrak::testing::save_screenshot(dialog.grab().toImage(), "history-one-day.png");
        });
        part<QPushButton>(window, "btn_history")->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.records().size(), std::size_t{1}, 10000);
        // One bar series and one cost line; without this count the loop below would pass on an
        // empty list.
        QCOMPARE(headroom.size(), std::size_t{2});
        for (const auto& [top, highest] : headroom) QVERIFY2(top > highest, qPrintable(QString::number(top)));
    }
};

QTEST_MAIN(HistoryDialogTest)
#include "history_dialog_test.moc"
