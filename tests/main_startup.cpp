/*
 * Starts the built program as a child process with all display variables removed, then checks its
 * exit code and merged output for each data row. Window starts must exit with code 2 and a display
 * message, whether no display or an unreachable one is named. Conversion starts must report their
 * own option errors followed by the short usage text. Requests for --version must succeed even
 * with Qt options or an unreachable display.
 */
#include "TestEnvironment.h"
#include "cli/CommandLine.h"

#include <QProcess>
#include <QTest>

namespace {

const QString NoDisplay =
    QStringLiteral("quorvane: the window needs a display; quorvane --convert works without one\n");
// No X server answers there.
const QString Unreachable = QStringLiteral(":949");
const QString UnreachableDisplay = QStringLiteral(
    "quorvane: the window needs a display and cannot reach :949; quorvane --convert works without "
    "one\n");

} // namespace

// How the program starts where there is no display, or one that cannot be reached: the window
// says so and exits, Qt's own options belong to the window only.
class StartupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void withoutReachableDisplay_data();
    void withoutReachableDisplay();
};

void StartupTest::withoutReachableDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Each entry is split at its first '=' below, so a value may itself contain '='.
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");

    const QStringList none;
    QTest::newRow("window") << none << none << 2 << NoDisplay;
    QTest::newRow("window with files to open")
        << QStringList{"report.ps", "figures/"} << none << 2 << NoDisplay;
    QTest::newRow("window with a Qt style")
        << QStringList{"-style", "fusion"} << none << 2 << NoDisplay;
    // Conversion options alone do not make a conversion; without --convert these count as window
    // arguments, so the display message is expected.
    QTest::newRow("conversion option without --convert")
        << QStringList{"-q", "50", "report.ps"} << none << 2 << NoDisplay;
    QTest::newRow("Qt option given to a conversion")
        << QStringList{"--convert", "-style", "fusion", "report.ps"} << none << 2
        << "quorvane: unknown option '-style'\n" + ShortUsage() + '\n';
    // --conv is expected to work as --convert, so the out-of-range quality 500 is reported instead
    // of the display.
    QTest::newRow("abbreviated --convert with a wrong value")
        << QStringList{"--conv", "-q", "500", "report.ps"} << none << 2
        << "quorvane: quality must be a whole number from 0 to 100, not '500'\n" + ShortUsage() +
               '\n';
    // -platform and -style are Qt options; with --version the program answers and exits 0 without
    // needing a window.
    QTest::newRow("Qt platform named on the command line")
        << QStringList{"-platform", "offscreen", "-style", "fusion", "--version"} << none << 0
        << QStringLiteral("quorvane " QUORVANE_VERSION "\n");
    // Naming the X11 platform with no DISPLAY must still give the plain message, not an abort.
    QTest::newRow("X11 named without a display")
        << none << QStringList{"QT_QPA_PLATFORM=xcb"} << 2 << NoDisplay;
    QTest::newRow("X display that cannot be reached")
        << QStringList{"report.ps"} << QStringList{"DISPLAY=" + Unreachable} << 2
        << UnreachableDisplay;
    QTest::newRow("X display named on the command line that cannot be reached")
        << QStringList{"-display", Unreachable} << none << 2 << UnreachableDisplay;
    // Conversion needs no display, so an unreachable DISPLAY must not stop --version.
    QTest::newRow("conversion with a display that cannot be reached")
        << QStringList{"--convert", "--version"} << QStringList{"DISPLAY=" + Unreachable} << 0
        << QStringLiteral("quorvane " QUORVANE_VERSION "\n");
}

void StartupTest::withoutReachableDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QProcessEnvironment started = QProcessEnvironment::systemEnvironment();
    // Clearing all three first lets only the row's environment decide which display, if any, is
    // named; otherwise the host's session would leak in.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        started.remove(name);
    for (const QString &variable : environment)
        started.insert(variable.section('=', 0, 0), variable.section('=', 1));
    QProcess quorvane;
    quorvane.setProcessEnvironment(started);
    // Merged channels let one comparison cover both standard output and standard error, in the
    // order written.
    quorvane.setProcessChannelMode(QProcess::MergedChannels);

    quorvane.start(QStringLiteral(QUORVANE_EXECUTABLE), arguments);
    // The 30-second limit keeps a hung start from blocking the whole run.
    QVERIFY(quorvane.waitForFinished(30000));

    // Qt's abort would end it by a signal.
    QCOMPARE(quorvane.exitStatus(), QProcess::NormalExit);
    QCOMPARE(quorvane.exitCode(), exitCode);
    QCOMPARE(QString::fromUtf8(quorvane.readAll()), output);
}

QTEST_GUILESS_MAIN(StartupTest)
#include "main_startup.moc"
