// SPDX-License-Identifier: GPL-3.0-or-later
#include "helpers/child_process.hpp"

#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace {

// Runs the shutdown child program once for each way of ending and compares what the process leaves
// behind: its status, its standard output and its standard error. The two streams go to files in a
// directory named after this test's process id, which the child also gets as ZEMRAK_HOME. The
// files are read only after the wait, and the directory is removed only when the checks before it
// have passed.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Closing the window ends the process with the event loop's code while
// workers are still blocked: no abort, nothing destroyed under them, and
// buffered output written.
class ShutdownTest : public QObject {
    Q_OBJECT

private slots:
    void ends_with_the_loop_code_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("exit_code");
        QTest::newRow("window closed") << "close" << 0;
        QTest::newRow("loop ended with a code") << "exit-code" << 7;
    }

    void ends_with_the_loop_code() {
        QFETCH(QString, mode);
        QFETCH(int, exit_code);
        const auto dir = std::filesystem::temp_directory_path() / ("zemrak-shutdown-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        zemrak::testing::ChildProcess::Options options;
        options.stdout_path = (dir / "out.txt").string();
        options.stderr_path = (dir / "err.txt").string();
        options.environment = {{"ZEMRAK_HOME", dir.string()}, {"QT_QPA_PLATFORM", "offscreen"}};
        zemrak::testing::ChildProcess child({ZEMRAK_SHUTDOWN_CHILD, mode.toStdString()}, options);
        std::optional<int> status = child.wait(std::chrono::seconds(60));
        const std::string err = read_text(dir / "err.txt");
        QVERIFY2(status.has_value(), "the process did not end");
        QVERIFY2(*status == exit_code,
                 qPrintable(QString("status %1, stderr: %2").arg(*status).arg(QString::fromStdString(err))));
        QCOMPARE(QString::fromStdString(read_text(dir / "out.txt")), QString("window shown"));
        QVERIFY2(err.find("QThread: Destroyed") == std::string::npos, err.c_str());
        std::filesystem::remove_all(dir);
    }
};

QTEST_GUILESS_MAIN(ShutdownTest)
#include "shutdown_test.moc"
