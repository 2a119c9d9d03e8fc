#include "TestEnvironment.h"
#include "cli/CommandLine.h"

#include <QProcess>
#include <QTest>

namespace {

const QString NoDisplay =
    QStringLiteral("quorvane: the window needs a display; quorvane --convert works without one\n");

} // namespace

// How the program starts where there is no display: the window says so and exits, Qt's own
// options belong to the window only.
class StartupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void withoutDisplay_data();
    void withoutDisplay();
};

void StartupTest::withoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");

    QTest::newRow("window") << QStringList() << 2 << NoDisplay;
    QTest::newRow("window with files to open")
        << QStringList{"report.ps", "figures/"} << 2 << NoDisplay;
    QTest::newRow("window with a Qt style") << QStringList{"-style", "fusion"} << 2 << NoDisplay;
    QTest::newRow("conversion option without --convert")
        << QStringList{"-q", "50", "report.ps"} << 2 << NoDisplay;
    QTest::newRow("Qt option given to a conversion")
        << QStringList{"--convert", "-style", "fusion", "report.ps"} << 2
        << "quorvane: unknown option '-style'\n" + ShortUsage() + '\n';
    QTest::newRow("Qt platform named on the command line")
        << QStringList{"-platform", "offscreen", "-style", "fusion", "--version"} << 0
        << QStringLiteral("quorvane " QUORVANE_VERSION "\n");
}

void StartupTest::withoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    QProcess quorvane;
    quorvane.setProcessEnvironment(environment);
    quorvane.setProcessChannelMode(QProcess::MergedChannels);

    quorvane.start(QStringLiteral(QUORVANE_EXECUTABLE), arguments);
    QVERIFY(quorvane.waitForFinished(30000));

    // Qt's abort would end it by a signal.
    QCOMPARE(quorvane.exitStatus(), QProcess::NormalExit);
    QCOMPARE(quorvane.exitCode(), exitCode);
    QCOMPARE(QString::fromUtf8(quorvane.readAll()), output);
}

QTEST_GUILESS_MAIN(StartupTest)
#include "main_startup.moc"
