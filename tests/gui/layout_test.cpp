// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/qt_translation.hpp"
#include "gui_test_support.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

using zemrak::gui::BotGUI;
using zemrak::testing::info_value;
using zemrak::testing::part;

namespace {

const QStringList kFieldLabels = {
    QString::fromUtf8("选择代币:"), QString::fromUtf8("交易次数:"),    QString::fromUtf8("交易金额:"),
    QString::fromUtf8("轮次间隔:"), QString::fromUtf8("止损额度(U):"), QString::fromUtf8("目标交易量(U):"),
    QString::fromUtf8("验证密钥:"), QString::fromUtf8("代理设置:"),
};

const QStringList kInfoRows = {
    QString::fromUtf8("交易币种"), QString::fromUtf8("启动时间"), QString::fromUtf8("完成次数"),
    QString::fromUtf8("累计金额"), QString::fromUtf8("ALPHA四"),  QString::fromUtf8("累计盈亏"),
    QString::fromUtf8("平均耗时"), QString::fromUtf8("累计时长"),
};

}  // namespace

class LayoutTest : public QObject {
    Q_OBJECT
    zemrak::testing::WindowTestHome home;
    BotGUI window;

private slots:
    // Runs once before the other slots. Visibility and positions are not settled until the window
    // has been shown.
    void initTestCase() {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // Nothing has been remembered yet, so the window opens at its minimum, 620 x 460.
    void title_and_fixed_size() {
        QCOMPARE(window.windowTitle(), QString::fromUtf8("Zemrak Bot 个人多开版 19.0"));
        QCOMPARE(window.size(), QSize(620, 460));
        QCOMPARE(window.minimumSize(), QSize(620, 460));
        QVERIFY(window.parent() == nullptr);
    }

    // A larger window gives its room to the log; the next window opens at
    // the size this one closed with.
    void resized_window_is_remembered() {
        BotGUI first;
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        auto* log = first.findChild<QWidget*>("log_output");
        auto* control = first.findChild<QWidget*>("control_panel");
        // Both widths are taken before the resize so that the test compares growth and not
        // absolute widths, which depend on the font.
        const int log_width = log->width();
        const int control_width = control->width();
        // Adds 280 to the width. If the log gained 250 of it and the panel 30, the check below
        // would hold with 250 > 5 x 30; the factor 5 leaves slack below the 10 to 1 stretch.
        first.resize(900, 700);
        // The window system may apply a resize later, so the size is polled.
        QTRY_COMPARE(first.size(), QSize(900, 700));
        // Most of the room goes to the log (stretch 10 against 1).
        QTRY_VERIFY(log->width() - log_width > 5 * (control->width() - control_width));
        // Has to come before the second window is made, since that one opens with the size stored
        // at closing.
        first.close();
        BotGUI second;
        QCOMPARE(second.size(), QSize(900, 700));
        second.resize(100, 100);  // never below the minimum
        QCOMPARE(second.size(), QSize(620, 460));
        second.close();
    }

    void widgets_data() {
        QTest::addColumn<QString>("class_name");
        QTest::addColumn<QString>("text");  // line edit, button or check box text; combo's current item
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<int>("fixed_width");  // -1: not fixed
        QTest::addColumn<int>("fixed_height");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("ticked");  // -1: not a check box
        QTest::addColumn<QString>("accessible_name");
        QTest::newRow("token_combo") << QString("zemrak::gui::TokenComboBox") << QString::fromUtf8("")
                                     << QString::fromUtf8("") << -1 << -1 << true << -1
                                     << QString::fromUtf8("选择代币");
        QTest::newRow("token_search_input")
            << QString("QLineEdit") << QString::fromUtf8("") << QString::fromUtf8("搜索代币") << -1 << -1 << true << -1
            << QString::fromUtf8("搜索代币");
        QTest::newRow("debug_checkbox") << QString("QCheckBox") << QString::fromUtf8("启用调试")
                                        << QString::fromUtf8("") << -1 << -1 << true << 0
                                        << QString::fromUtf8("启用调试");
        QTest::newRow("trade_count_input") << QString("QLineEdit") << QString::fromUtf8("") << QString::fromUtf8("次数")
                                           << 65 << -1 << true << -1 << QString::fromUtf8("交易次数");
        QTest::newRow("trade_amount_input")
            << QString("QLineEdit") << QString::fromUtf8("") << QString::fromUtf8("金额") << 65 << -1 << true << -1
            << QString::fromUtf8("交易金额");
        QTest::newRow("amount_float_checkbox")
            << QString("QCheckBox") << QString::fromUtf8("浮动5%") << QString::fromUtf8("") << -1 << -1 << true << 1
            << QString::fromUtf8("浮动5%");
        QTest::newRow("trade_delay_input") << QString("QLineEdit") << QString::fromUtf8("2") << QString::fromUtf8("")
                                           << 202 << -1 << true << -1 << QString::fromUtf8("轮次间隔");
        QTest::newRow("loss_limit_input") << QString("QLineEdit") << QString() << QString::fromUtf8("不设") << 65 << -1
                                          << true << -1 << QString::fromUtf8("止损额度(U)");
        QTest::newRow("target_volume_input") << QString("QLineEdit") << QString() << QString::fromUtf8("不设") << 65
                                             << -1 << true << -1 << QString::fromUtf8("目标交易量(U)");
        QTest::newRow("random_delay_checkbox")
            << QString("QCheckBox") << QString::fromUtf8("动态随机") << QString::fromUtf8("") << -1 << -1 << true << 1
            << QString::fromUtf8("动态随机");
        QTest::newRow("secret_input") << QString("QLineEdit") << QString::fromUtf8("")
                                      << QString::fromUtf8("在此输入验证器密钥") << -1 << -1 << true << -1
                                      << QString::fromUtf8("验证密钥");
        QTest::newRow("btn_test_secret") << QString("QPushButton") << QString::fromUtf8("测试") << QString::fromUtf8("")
                                         << 60 << -1 << true << -1 << QString::fromUtf8("测试");
        QTest::newRow("btn_save_secret") << QString("QPushButton") << QString::fromUtf8("保存") << QString::fromUtf8("")
                                         << 60 << -1 << true << -1 << QString::fromUtf8("保存");
        QTest::newRow("proxy_type_combo")
            << QString("QComboBox") << QString::fromUtf8("不使用") << QString::fromUtf8("") << 75 << -1 << true << -1
            << QString::fromUtf8("代理设置");
        QTest::newRow("proxy_string_input")
            << QString("QLineEdit") << QString::fromUtf8("") << QString::fromUtf8("IP:端口:用户名:密码") << -1 << -1
            << true << -1 << QString::fromUtf8("IP:端口:用户名:密码");
        QTest::newRow("btn_test_proxy") << QString("QPushButton") << QString::fromUtf8("检测") << QString::fromUtf8("")
                                        << 35 << -1 << true << -1 << QString::fromUtf8("检测");
        QTest::newRow("btn_parse_headers")
            << QString("QPushButton") << QString::fromUtf8("解析请求头") << QString::fromUtf8("") << -1 << 40 << true
            << -1 << QString::fromUtf8("解析请求头");
        QTest::newRow("btn_start") << QString("QPushButton") << QString::fromUtf8("启动交易") << QString::fromUtf8("")
                                   << -1 << 40 << true << -1 << QString::fromUtf8("启动交易");
        QTest::newRow("btn_pause") << QString("QPushButton") << QString::fromUtf8("暂停") << QString::fromUtf8("") << -1
                                   << 40 << false << -1 << QString::fromUtf8("暂停");
        QTest::newRow("btn_stop") << QString("QPushButton") << QString::fromUtf8("停止交易") << QString::fromUtf8("")
                                  << -1 << 40 << false << -1 << QString::fromUtf8("停止交易");
    }

    // Checks one row. What counts as text depends on the class: the content of a line edit, the
    // caption of a button or check box, the current item of a combo.
    void widgets() {
        QFETCH(QString, class_name);
        QFETCH(QString, text);
        QFETCH(QString, placeholder);
        QFETCH(int, fixed_width);
        QFETCH(int, fixed_height);
        QFETCH(bool, enabled);
        QFETCH(int, ticked);
        QFETCH(QString, accessible_name);
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        // Looked up as a plain QWidget, so a wrong class fails the class comparison and not the
        // search.
        auto* widget = window.findChild<QWidget*>(name);
        QVERIFY2(widget, qPrintable(name));
        QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), class_name);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            QCOMPARE(edit->text(), text);
            QCOMPARE(edit->placeholderText(), placeholder);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            QCOMPARE(button->text(), text);
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            // A row without a text leaves the current item of the combo unchecked.
            if (!text.isEmpty()) QCOMPARE(combo->currentText(), text);
        }
        // A fixed size in Qt is an equal minimum and maximum, so both are compared, and the actual
        // width as well.
        if (fixed_width >= 0) {
            QCOMPARE(widget->minimumWidth(), fixed_width);
            QCOMPARE(widget->maximumWidth(), fixed_width);
            QCOMPARE(widget->width(), fixed_width);
        } else {
            QVERIFY(widget->minimumWidth() != widget->maximumWidth());
        }
        if (fixed_height >= 0) {
            QCOMPARE(widget->minimumHeight(), fixed_height);
            QCOMPARE(widget->maximumHeight(), fixed_height);
            QCOMPARE(widget->height(), fixed_height);
        } else {
            QVERIFY(widget->minimumHeight() != widget->maximumHeight());
        }
        QCOMPARE(widget->isEnabled(), enabled);
        if (ticked >= 0) QCOMPARE(qobject_cast<QCheckBox*>(widget)->isChecked(), ticked == 1);
        QCOMPARE(widget->accessibleName(), accessible_name);
        // Also needs the parents to be visible, which is why the window is shown first.
        QVERIFY2(widget->isVisible(), qPrintable(name));
    }

    void secret_is_hidden_and_proxy_choices_in_order() {
        QCOMPARE(part<QLineEdit>(window, "secret_input")->echoMode(), QLineEdit::Password);
        QStringList items;
        for (int i = 0; i < part<QComboBox>(window, "proxy_type_combo")->count(); ++i)
            items << part<QComboBox>(window, "proxy_type_combo")->itemText(i);
        QCOMPARE(items,
                 (QStringList{QString::fromUtf8("不使用"), QString::fromUtf8("HTTP"), QString::fromUtf8("SOCKS5")}));
        QCOMPARE(part<QComboBox>(window, "proxy_type_combo")->currentIndex(), 0);
    }

    // Entries 1, 2 and 5 of kFieldLabels are exempt from the alignment check but still have to be
    // present.
    void field_labels_are_right_aligned_where_they_stand_alone() {
        QStringList seen;
        for (QLabel* label : window.findChildren<QLabel*>()) {
            if (!kFieldLabels.contains(label->text())) continue;
            seen << label->text();
            // The two labels inside the trade row sit in a box; the others alone in column 0.
            const bool in_box = label->text() == kFieldLabels[1] || label->text() == kFieldLabels[2] ||
                                label->text() == kFieldLabels[5];
            if (!in_box) QVERIFY2(label->alignment() & Qt::AlignRight, qPrintable(label->text()));
        }
        // findChildren has its own order, so both lists are sorted; a missing or doubled label
        // then makes them differ.
        seen.sort();
        QStringList expected = kFieldLabels;
        expected.sort();
        QCOMPARE(seen, expected);
    }

    // Rows of the control panel from top to bottom, and the widgets within a row from left to right.
    void control_panel_order() {
        // Widgets have different parents, so their own x and y cannot be compared; mapTo turns
        // them into window coordinates.
        auto top = [&](QWidget* w) { return w->mapTo(&window, QPoint(0, 0)).y(); };
        auto left = [&](QWidget* w) { return w->mapTo(&window, QPoint(0, 0)).x(); };
        const QList<QList<QWidget*>> rows = {
            {part<zemrak::gui::TokenComboBox>(window, "token_combo"), part<QLineEdit>(window, "token_search_input"),
             part<QCheckBox>(window, "debug_checkbox")},
            {part<QLineEdit>(window, "trade_count_input"), part<QLineEdit>(window, "trade_amount_input"),
             part<QCheckBox>(window, "amount_float_checkbox")},
            {part<QLineEdit>(window, "trade_delay_input"), part<QCheckBox>(window, "random_delay_checkbox")},
            {part<QLineEdit>(window, "loss_limit_input"), part<QLineEdit>(window, "target_volume_input")},
            {part<QLineEdit>(window, "secret_input"), part<QPushButton>(window, "btn_test_secret"),
             part<QPushButton>(window, "btn_save_secret")},
            {part<QComboBox>(window, "proxy_type_combo"), part<QLineEdit>(window, "proxy_string_input"),
             part<QPushButton>(window, "btn_test_proxy")},
            {part<QPushButton>(window, "btn_parse_headers"), part<QPushButton>(window, "btn_start"),
             part<QPushButton>(window, "btn_pause"), part<QPushButton>(window, "btn_stop")},
        };
        // The first widget stands for its row, and each row has to begin higher than the next.
        for (int r = 0; r + 1 < rows.size(); ++r) QVERIFY(top(rows[r][0]) < top(rows[r + 1][0]));
        for (const auto& row : rows) {
            for (int i = 0; i + 1 < row.size(); ++i) QVERIFY(left(row[i]) < left(row[i + 1]));
        }
        // The combo takes twice the search field's share of the row.
        QVERIFY(part<zemrak::gui::TokenComboBox>(window, "token_combo")->width() >
                part<QLineEdit>(window, "token_search_input")->width());
        // Log view left, with stretch 10 against 1 for the column on the right.
        auto* layout = qobject_cast<QHBoxLayout*>(window.layout());
        QVERIFY(layout);
        QCOMPARE(layout->stretch(0), 10);
        QCOMPARE(layout->stretch(1), 1);
        QVERIFY(left(part<QTextEdit>(window, "log_output")) <
                left(part<zemrak::gui::TokenComboBox>(window, "token_combo")));
        auto* control = window.findChild<QWidget*>("control_panel");
        auto* info = window.findChild<QWidget*>("info_panel");
        QVERIFY(top(control) < top(info));
        QCOMPARE(qobject_cast<QGridLayout*>(control->layout())->horizontalSpacing(), 10);
        QCOMPARE(qobject_cast<QGridLayout*>(control->layout())->verticalSpacing(), 4);
        QCOMPARE(qobject_cast<QGridLayout*>(info->layout())->verticalSpacing(), 7);
    }

    void log_view() {
        QVERIFY(part<QTextEdit>(window, "log_output")->isReadOnly());
        QCOMPARE(part<QTextEdit>(window, "log_output")->frameShape(), QFrame::Box);
        QCOMPARE(part<QTextEdit>(window, "log_output")->frameShadow(), QFrame::Plain);
        QCOMPARE(part<QTextEdit>(window, "log_output")->document()->maximumBlockCount(), 1000);
        QCOMPARE(zemrak::testing::view_lines(window).first(),
                 QString::fromUtf8("▶️ 程序启动，正在尝试同步系统时间..."));
    }

    void info_panel_rows() {
        auto* info = window.findChild<QFrame*>("info_panel");
        QCOMPARE(info->frameShape(), QFrame::Box);
        QCOMPARE(info->frameShadow(), QFrame::Plain);
        auto* grid = qobject_cast<QGridLayout*>(info->layout());
        QCOMPARE(grid->rowCount(), 8);
        // Counts the labels reached through buddies, so a name label without its buddy shows here.
        QCOMPARE(int(zemrak::testing::info_values(window).size()), 8);
        for (int row = 0; row < kInfoRows.size(); ++row) {
            const QString name = kInfoRows[row];
            auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(row, 0)->widget());
            auto* value = qobject_cast<QLabel*>(grid->itemAtPosition(row, 1)->widget());
            QCOMPARE(label->text(), name + ":");
            // The label found through the buddy has to be the one that stands beside the name in
            // the grid.
            QCOMPARE(info_value(window, name), value);
            // A symbol from the token list is text, never markup.
            QCOMPARE(value->textFormat(), Qt::PlainText);
            QCOMPARE(zemrak::testing::screen_reader_reading(value), name + ": " + value->text());
            // Row 5 is the profit and loss, whose start text says it is worked out after the task;
            // the others start with a dash.
            const bool pnl = row == 5;
            QCOMPARE(value->text(), QString::fromUtf8(pnl ? "待任务结束后计算" : "-"));
        }
    }

    // Files are written to the app base path; shipped files are read from
    // the resource folder beside the executable unless overridden.
    void paths() {
        QCOMPARE(QString::fromStdString(BotGUI::get_app_base_path().string()),
                 QString::fromStdString(home.path().string()));
        const QString beside = QCoreApplication::applicationDirPath() + "/resources/gogo.wav";
        QCOMPARE(QString::fromStdString(BotGUI::get_resource_path("gogo.wav").string()), beside);
        qputenv("ZEMRAK_RESOURCE_DIR", QByteArray::fromStdString(home.path().string()));
        QCOMPARE(QString::fromStdString(BotGUI::get_resource_path("gogo.wav").string()),
                 QString::fromStdString((home.path() / "gogo.wav").string()));
        qunsetenv("ZEMRAK_RESOURCE_DIR");
    }

    // The closed combo elides the project name, never the symbol; a screen
    // reader hears the combo's label with it.
    void token_combo_keeps_the_symbol() {
        // Widths are measured with the window's font and not written as pixels, so the cases hold
        // for whatever font is installed.
        const QFontMetrics metrics = window.fontMetrics();
        const QString long_name = QString::fromUtf8("Zeta Network Cross-Chain Liquidity Foundation (ZETA)");
        const int symbol_width = metrics.horizontalAdvance(" (ZETA)");
        struct Case {
            const char* what;
            QString text;
            int width;
            QString expected;  // empty: elided name + " (ZETA)"
        };
        // Room for the symbol plus "Zeta Net…" shortens only the name; room for the symbol alone
        // drops the name; a text without a symbol is cut at its right end.
        const std::vector<Case> cases{
            {"fits", "Zeta (ZETA)", 1000, "Zeta (ZETA)"},
            {"long name", long_name, symbol_width + metrics.horizontalAdvance("Zeta Net…"), ""},
            {"no room for a name", long_name, symbol_width, "(ZETA)"},
            {"no symbol", QString::fromUtf8("---请选择代币---"), metrics.horizontalAdvance("---"),
             metrics.elidedText(QString::fromUtf8("---请选择代币---"), Qt::ElideRight,
                                metrics.horizontalAdvance("---"))},
        };
        for (const Case& c : cases) {
            const QString shown = zemrak::gui::elided_token_text(c.text, metrics, c.width);
            // Where the cut falls depends on the font, so this case checks the shape: a start of
            // the name, an ellipsis (0x2026) and the whole symbol.
            if (c.expected.isEmpty()) {
                QVERIFY2(shown.endsWith(" (ZETA)") && shown.contains(QChar(0x2026)), c.what);
                QVERIFY2(shown.startsWith("Zeta"), c.what);
            } else {
                QCOMPARE(shown, c.expected);
            }
            // The result fits the width, except that the symbol is kept even where it needs more.
            QVERIFY2(metrics.horizontalAdvance(shown) <= std::max(c.width, metrics.horizontalAdvance("(ZETA)")),
                     c.what);
        }

        auto* combo = part<zemrak::gui::TokenComboBox>(window, "token_combo");
        // Adds a long entry to the shared window for the checks below; the last line of the test
        // takes it out again.
        combo->addItem(long_name, QVariant::fromValue<qulonglong>(99));
        combo->setCurrentIndex(combo->count() - 1);
        QVERIFY(combo->displayed_text().contains("(ZETA)"));
        QVERIFY(combo->displayed_text() != long_name);
        QVERIFY(zemrak::testing::screen_reader_reading(combo).startsWith(QString::fromUtf8("选择代币: ")));
        combo->removeItem(combo->count() - 1);
    }

    // At the fixed size every control lies wholly inside the window, a line
    // of its text high at least, and overlaps no other control.
    void nothing_is_clipped_or_overlapped() {
        QList<QWidget*> controls;
        for (QWidget* w : window.findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                                 qobject_cast<QComboBox*>(w) || qobject_cast<QLabel*>(w);
            // Parts of a control (a combo's own field) belong to it.
            QWidget* parent = w->parentWidget();
            const bool part_of_control =
                parent && (qobject_cast<QComboBox*>(parent) || qobject_cast<QTextEdit*>(parent));
            if (control && !part_of_control && w->isVisible() && w->window() == &window) controls << w;
        }
        controls << part<QTextEdit>(window, "log_output");
        QVERIFY(controls.size() > 30);
        auto area = [&](QWidget* w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); };
        auto name = [](QWidget* w) {
            auto* label = qobject_cast<QLabel*>(w);
            auto* button = qobject_cast<QAbstractButton*>(w);
            return w->objectName() + " " + (label ? label->text() : button ? button->text() : QString());
        };
        for (QWidget* w : controls) {
            QVERIFY2(window.rect().contains(area(w)), qPrintable(name(w) + " leaves the window"));
            QVERIFY2(w->height() >= w->fontMetrics().height(), qPrintable(name(w) + " is squeezed"));
            for (QWidget* other : controls) {
                if (other == w || w->isAncestorOf(other) || other->isAncestorOf(w)) continue;
                QVERIFY2(!area(w).intersects(area(other)), qPrintable(name(w) + " overlaps " + name(other)));
            }
        }
        // The control column is as narrow as its rows allow: the log takes the rest.
        auto* control = window.findChild<QWidget*>("control_panel");
        QCOMPARE(control->width(), control->minimumSizeHint().width());
    }

    // The standard dialogs' buttons speak Chinese with Qt's own translation.
    void standard_buttons_speak_chinese() {
        // Installed before the box is made, because the buttons take their text when they are
        // created. The translation stays on the application, and this test comes after those that
        // look at the window's texts.
        QVERIFY(zemrak::gui::install_qt_translation(*QCoreApplication::instance()));
        QMessageBox box(QMessageBox::Question, "t", "t", QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QString::fromUtf8("确定"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString::fromUtf8("取消"));
    }

    void statistics_timer_made_but_not_started() {
        QVERIFY(part<QTimer>(window, "update_timer"));
        // Being a child of the window, the timer is deleted with it. It must stay still while no
        // run is going.
        QCOMPARE(part<QTimer>(window, "update_timer")->parent(), &window);
        QVERIFY(!part<QTimer>(window, "update_timer")->isActive());
    }
};

// Creates the QApplication before the test object. That order is needed here because the window is
// a member and no widget can be built without an application.
QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
