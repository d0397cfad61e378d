// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui_test_support.hpp"

#include "exchange_simulator.hpp"
#include "helpers/child_process.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPainter>
#include <QTest>

#include <unistd.h>

using zemrak::gui::BotGUI;
using zemrak::testing::combo_texts;
using zemrak::testing::part;
using zemrak::testing::view_lines;

namespace {

// Checks what the main window shows, and saves pictures of it, once with a simulator serving the
// token list and once with a host where nothing answers. Both tests pass their deployment settings
// to a WindowTestHome before creating the BotGUI, then wait for the window to be exposed. The
// combo and log are compared right after that with no further wait, so the token list must have
// been handled by then. The constants hold the expected texts, and picture() renders the window
// for saving.
const QString kChoose = QString::fromUtf8("---请选择代币---");
const QString kLoadFailed = QString::fromUtf8("加载失败");
const QString kFirstLine = QString::fromUtf8("▶️ 程序启动，正在尝试同步系统时间...");
const QString kNoTimeServer = QString::fromUtf8("⚠️ 未设置时间服务器，跳过时间同步。");
// The failure message is matched by its two ends, since the error detail between them can vary.
const QString kDownloadFailedPrefix = QString::fromUtf8("⚠️ 下载代币列表失败: ");
const QString kDownloadFailedSuffix = QString::fromUtf8("，尝试加载本地缓存");

// The window as the operator sees it, with the token combo's list open
// when `open_combo` (a popup is a window of its own, so it is painted in).
QImage picture(BotGUI& window, bool open_combo) {
    QImage image = window.grab().toImage();
    if (!open_combo) return image;
    part<zemrak::gui::TokenComboBox>(window, "token_combo")->showPopup();
    // Lets pending events for the newly shown popup be handled before it is located and grabbed.
    QCoreApplication::processEvents();
    QWidget* popup = part<zemrak::gui::TokenComboBox>(window, "token_combo")->view()->window();
    QPainter painter(&image);
    // The popup's position is in screen coordinates: with the window's origin at (100, 200), a
    // popup at (130, 250) is painted at (30, 50). Whatever reaches past the window's edge is
    // clipped by the image.
    painter.drawPixmap(window.mapFromGlobal(popup->pos()), popup->grab());
    painter.end();
    part<zemrak::gui::TokenComboBox>(window, "token_combo")->hidePopup();
    return image;
}

}  // namespace

class ScreenshotTest : public QObject {
    Q_OBJECT

private slots:
    // The window against the simulator: its four tokens in the combo, the
    // first log line, the cache written.
    void main_window() {
        const auto work = std::filesystem::temp_directory_path() / ("zemrak-shot-sim-" + std::to_string(getpid()));
        zsim::SimulatorOptions options;
        options.work_dir = work;
        zsim::ExchangeSimulator sim(options);
        zemrak::DeploymentSettings settings;
        settings.token_list_host = sim.host();
        settings.web_host = settings.stream_host = settings.ip_echo_host = sim.host();
        settings.ca_file = sim.ca_file().string();
        zemrak::testing::WindowTestHome home(settings);
        BotGUI window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QStringList expected{kChoose};
        for (const auto& token : zsim::demo_tokens()) expected << QString::fromStdString(token.name);
        // One placeholder plus four demo tokens.
        QCOMPARE(expected.size(), 5);
        QCOMPARE(combo_texts(window), expected);
        // The log's lines end with an empty entry, so two messages compare as three items.
        QCOMPARE(view_lines(window), (QStringList{kFirstLine, kNoTimeServer, ""}));
        QVERIFY(std::filesystem::exists(home.path() / "tokens_cache.json"));

        const QImage image = picture(window, true);
        // Dividing by the pixel ratio gives logical size: at ratio 2, a 1240 by 920 image still
        // compares as 620 by 460.
        QCOMPARE(image.size() / image.devicePixelRatio(), QSize(620, 460));
        QVERIFY(zemrak::testing::save_screenshot(image, "main-window.png"));
        // Chosen, the closed combo shows the whole symbol.
        auto* combo = part<zemrak::gui::TokenComboBox>(window, "token_combo");
        combo->setCurrentIndex(1);
        QVERIFY2(combo->displayed_text().endsWith("(ZETA)"), qPrintable(combo->displayed_text()));
        QVERIFY(zemrak::testing::save_screenshot(picture(window, false), "main-window-token-chosen.png"));
        sim.stop();
        std::filesystem::remove_all(work);
    }

    void main_window_without_server() {
        zemrak::DeploymentSettings settings;
        // A port that is free has no listener, so the download fails without leaving this machine.
        settings.token_list_host = "127.0.0.1:" + std::to_string(zemrak::testing::free_port());
        settings.web_host = settings.stream_host = settings.ip_echo_host = settings.token_list_host;
        zemrak::testing::WindowTestHome home(settings);
        BotGUI window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(combo_texts(window), QStringList{kLoadFailed});
        const QStringList lines = view_lines(window);
        // Three messages and the closing empty entry.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], kFirstLine);
        QCOMPARE(lines[1], kNoTimeServer);
        QVERIFY(lines[2].startsWith(kDownloadFailedPrefix) && lines[2].endsWith(kDownloadFailedSuffix));
        QVERIFY(zemrak::testing::save_screenshot(picture(window, false), "main-window-no-server.png"));
    }
};

// Generates main(), which runs the private slots in the order they are declared.
QTEST_MAIN(ScreenshotTest)
#include "screenshot_test.moc"
