/*
 * Installs the build tree with cmake into a temporary DESTDIR under the prefix /usr, builds a .deb
 * from it with cpack and extracts that with dpkg-deb. All of this happens once in initTestCase,
 * and every test slot inspects these results. Paths resolve through installed(), package() and
 * unpacked() into the one QTemporaryDir, so each slot needs initTestCase to have succeeded first.
 * The helpers in the anonymous namespace run external tools and collect their output, list file
 * trees, read and expand systemd unit settings, render the man page and measure how far two images
 * differ. Several slots start the installed binary itself, always with display variables removed
 * or pointed at a virtual display.
 */
#include "BitmapHeader.h"
#include "TestEnvironment.h"
#include "VirtualDisplay.h"
#include "app/ProgramIcon.h"
#include "cli/CommandLine.h"
#include "support/SampleFiles.h"
#include "support/Settings.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <csignal>

namespace {

const QString AppId = QStringLiteral(QUORVANE_APP_ID);

// started false means the program never launched, and output then holds the launch error. exitCode
// stays -1 unless the process exited normally, so a crash never reads as a real exit code.
struct Finished
{
    bool started = false;
    int exitCode = -1;
    QString output; // standard output and standard error, in order
};

Finished Run(const QString &program, const QStringList &arguments,
             const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Finished finished;
    // Up to 30 seconds to start, then up to 300000 ms (five minutes) to finish.
    finished.started = process.waitForStarted(30000);
    if (!finished.started) {
        finished.output = program + QStringLiteral(": ") + process.errorString();
        return finished;
    }
    process.waitForFinished(300000);
    finished.output = QString::fromUtf8(process.readAll());
    if (process.exitStatus() == QProcess::NormalExit)
        finished.exitCode = process.exitCode();
    return finished;
}

// Every file under `root`, as paths relative to it, sorted.
QStringList FilesUnder(const QString &root)
{
    QStringList files;
    // QDir::Files lists no folders, so an empty folder leaves no trace; QDir::Hidden keeps dot
    // files in the list.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// What an install under the prefix /usr must hold, and nothing else.
QStringList ExpectedFiles()
{
    QStringList files{"usr/bin/quorvane",
                      "usr/share/applications/" + AppId + ".desktop",
                      "usr/share/metainfo/" + AppId + ".metainfo.xml",
                      "usr/share/man/man1/quorvane.1.gz",
                      "usr/share/doc/quorvane/copyright",
                      "usr/share/doc/quorvane/changelog.gz",
                      "usr/share/icons/hicolor/scalable/apps/" + AppId + ".svg",
                      "usr/lib/systemd/user/quorvane-watch@.service"};
    // One PNG per entry of ProgramIconSizes, e.g. size 48 gives
    // usr/share/icons/hicolor/48x48/apps/<id>.png, since both %1 take the size.
    for (const int size : ProgramIconSizes)
        files << QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(AppId);
    // Each file in DistFolder() is expected under usr/share/quorvane/ with the same relative path,
    // so a newly shipped file needs no change here.
    for (const QString &shipped : FilesUnder(DistFolder()))
        files << "usr/share/quorvane/" + shipped;
    files.sort();
    return files;
}

// The value of the last `key=` line of a unit file.
QString UnitSetting(const QString &unit, const QString &key)
{
    QString value;
    // A key that never appears gives an empty string. Matching needs "key=" at the very start of
    // the line, so "ExecStartPre=" does not count for ExecStart and indented lines are ignored.
    for (const QString &line : unit.split('\n')) {
        if (line.startsWith(key + '='))
            value = line.mid(key.size() + 1);
    }
    return value;
}

// The words of a unit's command with the variables of its environment file put in as systemd
// puts them: ${NAME} as one word, $NAME split at white space.
QStringList Expanded(const QStringList &words, const QMap<QString, QString> &variables)
{
    QStringList expanded;
    for (const QString &word : words) {
        // The name lies between "${" and the final "}", e.g. "${IN}" looks up IN. An unknown name
        // still adds one empty word, while an unknown $NAME adds none; "$OPTIONS" holding
        // "--quality 0 -r 20" becomes four words.
        if (word.startsWith("${"))
            expanded << variables.value(word.mid(2).chopped(1));
        else if (word.startsWith('$'))
            expanded << variables.value(word.mid(1)).split(' ', Qt::SkipEmptyParts);
        else
            expanded << word;
    }
    return expanded;
}

QProcessEnvironment WithoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removes every variable through which Qt could choose or reach a display, so the child runs
    // as it would on a machine without one.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    return environment;
}

// The manual page as man shows it on a terminal 80 columns wide; man's warnings in `warnings`.
QString RenderedManPage(const QString &path, QString *warnings = nullptr)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A fixed width and the C.UTF-8 locale make the layout independent of the host terminal and
    // language, which the seven-space indentation check in manPageNamesTheFolderOfItsInstall
    // relies on.
    environment.insert("MANWIDTH", "80");
    environment.insert("LC_ALL", "C.UTF-8");
    QProcess man;
    man.setProcessEnvironment(environment);
    man.start("man", {"--warnings", "-l", path});
    // A failed or timed-out man yields an empty page and leaves warnings untouched; callers check
    // for emptiness.
    if (!man.waitForFinished(60000) || man.exitCode() != 0)
        return QString();
    if (warnings)
        *warnings = QString::fromUtf8(man.readAllStandardError());
    return QString::fromUtf8(man.readAllStandardOutput());
}

// How far two pictures of the same size lie apart: the mean difference of their premultiplied
// channels, from 0 to 255.
double MeanDifference(const QImage &a, const QImage &b)
{
    // Both images are converted to one premultiplied format so pixel() values compare channel by
    // channel. The loops take their bounds from the first image only, so callers must pass equal
    // sizes.
    const QImage first = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage second = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double sum = 0;
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            const QRgb p = first.pixel(x, y);
            const QRgb q = second.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
        }
    }
    // Divides by four channels per pixel. E.g. in a 2x2 image where one pixel differs by 255 in
    // all four channels, the result is 1020 / 16 = 63.75.
    return sum / (4.0 * first.width() * first.height());
}

} // namespace

// The project installed as a package installs it: into a temporary DESTDIR under the prefix
// /usr, and as the .deb that cpack makes. The installed program runs from there, away from
// the build tree.
class InstallTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void installsEachFileInItsPlace();
    void iconsHaveTheSizesOfTheirFolders();
    void scalableIconDrawsWhatThePngsShow();
    void installedProgramConvertsTheSamples();
    void installedWindowFindsItsSamples();
    void validatorsAcceptTheEntryAndMetadata_data();
    void validatorsAcceptTheEntryAndMetadata();
    void manPageRendersEveryOption();
    void manPageNamesTheFolderOfItsInstall_data();
    void manPageNamesTheFolderOfItsInstall();
    void desktopEntryNamesTheWindowsClass();
    void watchUnitRunsTheInstalledProgram();
    void debianPackageIsNamedForVersionAndArchitecture();
    void debianControlFields_data();
    void debianControlFields();
    void debianDescriptionHasSynopsisAndBody();
    void debianPackageHoldsTheInstall();
    void debianPackageCarriesCopyrightAndChangelog();
    void lintianFindsNoErrorOrWarning();

private:
    // installed(), package() and unpacked() point into the layout initTestCase builds: install/
    // from cmake, package/ from cpack and unpacked/ from dpkg-deb.
    QString installed(const QString &path) const { return root.filePath("install/usr/" + path); }
    QString package() const { return root.filePath("package/") + packageName; }
    QString unpacked(const QString &path) const { return root.filePath("unpacked/usr/" + path); }

    // Lives for the whole run, so every slot sees the one install, package and extraction made in
    // initTestCase.
    QTemporaryDir root;
    QString packageName;
};

void InstallTest::initTestCase()
{
    IsolateUserFolders();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // DESTDIR places the /usr prefix under the temporary folder, so the install writes nothing
    // into the real /usr.
    environment.insert("DESTDIR", root.filePath("install"));
    const Finished install =
        Run(QStringLiteral(CMAKE_COMMAND),
            {"--install", QStringLiteral(QUORVANE_BUILD_DIR), "--prefix", "/usr"}, environment);
    QVERIFY2(install.exitCode == 0, qPrintable(install.output));

    const Finished cpack = Run(QStringLiteral(CPACK_COMMAND),
                               {"--config", QStringLiteral(QUORVANE_BUILD_DIR "/CPackConfig.cmake"),
                                "-G", "DEB", "-B", root.filePath("package")});
    QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.output));
    const QStringList packages = QDir(root.filePath("package")).entryList({"*.deb"}, QDir::Files);
    // Exactly one .deb must come out, or packageName would be ambiguous; the listing is printed on
    // failure.
    QVERIFY2(packages.size() == 1, qPrintable(packages.join(' ')));
    packageName = packages.first();

    const Finished unpack = Run("dpkg-deb", {"--extract", package(), root.filePath("unpacked")});
    QVERIFY2(unpack.exitCode == 0, qPrintable(unpack.output));
}

void InstallTest::installsEachFileInItsPlace()
{
    // Comparing two sorted lists catches missing and extra files alike.
    QCOMPARE(FilesUnder(root.filePath("install")), ExpectedFiles());
    QVERIFY(QFileInfo(installed("bin/quorvane")).isExecutable());
}

void InstallTest::iconsHaveTheSizesOfTheirFolders()
{
    for (const int size : ProgramIconSizes) {
        const QImage icon(installed(
            QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(AppId)));
        QCOMPARE(icon.size(), QSize(size, size));
        // The drawn page on a transparent ground.
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
        // The centre pixel must be fully opaque, e.g. pixel (8,8) of the 16x16 icon.
        QCOMPARE(qAlpha(icon.pixel(size / 2, size / 2)), 255);
    }
    // The smallest is sharp: every pixel wholly on the page or wholly off it.
    const QImage small(installed("share/icons/hicolor/16x16/apps/" + AppId + ".png"));
    for (int y = 0; y < small.height(); ++y) {
        for (int x = 0; x < small.width(); ++x) {
            const int alpha = qAlpha(small.pixel(x, y));
            QVERIFY2(alpha == 0 || alpha == 255, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        }
    }
}

void InstallTest::scalableIconDrawsWhatThePngsShow()
{
    const QString svg = installed("share/icons/hicolor/scalable/apps/" + AppId + ".svg");
    // Renders the SVG at these two sizes and compares each rendering with the installed PNG of the
    // same size.
    for (const int size : {48, 256}) {
        const QString rendered = root.filePath(QStringLiteral("icon-%1.png").arg(size));
        const Finished render = Run("rsvg-convert", {"-w", QString::number(size), "-h",
                                                     QString::number(size), "-o", rendered, svg});
        QVERIFY2(render.exitCode == 0, qPrintable(render.output));
        const QImage png(installed(
            QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(AppId)));
        const QImage drawn(rendered);
        QCOMPARE(drawn.size(), png.size());
        // Two renderers smooth the edges a little differently, and no more.
        const double difference = MeanDifference(drawn, png);
        // The threshold lies on the 0–255 scale, so 2.0 is under one percent of full range.
        QVERIFY2(difference < 2.0, qPrintable(QString::number(difference)));
    }
}

void InstallTest::installedProgramConvertsTheSamples()
{
    const QString samples = installed("share/quorvane/Samples");
    const QString out = root.filePath("converted");
    QVERIFY(QDir().mkpath(out));

    // Runs the installed binary with no display variables, so conversion must work without any
    // window.
    const Finished run = Run(installed("bin/quorvane"),
                             {"--convert", "--quiet", "-o", out, "-q", "0", "--ext", "*", samples},
                             WithoutDisplay());

    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    const QStringList names = QDir(samples).entryList(QDir::Files);
    QVERIFY(!names.isEmpty());
    for (const QString &name : names) {
        // Each sample's first page must land as <base name>-001.bmp, e.g. report.ps gives
        // report-001.bmp, with one bit per pixel.
        const QString firstPage = out + '/' + QFileInfo(name).completeBaseName() + "-001.bmp";
        QVERIFY2(ReadBitmapHeader(firstPage).bitCount == 1, qPrintable(firstPage));
    }
}

void InstallTest::installedWindowFindsItsSamples()
{
    const QString configuration = root.filePath("window-config");
    const QString noPrograms = root.filePath("window-path");
    QVERIFY(QDir().mkpath(configuration));
    QVERIFY(QDir().mkpath(noPrograms));
    QProcessEnvironment environment = WithoutDisplay();
    // A fresh, empty configuration folder, so the settings file read below can only hold what this
    // run wrote.
    environment.insert("XDG_CONFIG_HOME", configuration);
    // Nothing on PATH: the one-in-a-hundred home-page visit finds no browser to start.
    environment.insert("PATH", noPrograms);

    QProcess window;
    window.setProcessEnvironment(environment);
    window.setProcessChannelMode(QProcess::MergedChannels);
    // Qt's own options, which the window leaves to Qt: the offscreen platform needs no display.
    window.start(installed("bin/quorvane"), {"-platform", "offscreen", "-style", "fusion"});
    QVERIFY(window.waitForStarted(30000));

    // Start-up records the samples it finds in the settings file.
    const QString settingsFile = configuration + "/Marendt.conf";
    const auto recorded = [&settingsFile] {
        // A missing Snapshot value reads as "<absent>", so the wait below keeps polling until
        // start-up has written it.
        return SettingsStore(settingsFile).StoredValue(Setting::Snapshot).value_or("<absent>");
    };
    // Also stops waiting if the window exits, so the next check fails at once and shows its output
    // instead of timing out.
    QTRY_VERIFY_WITH_TIMEOUT(recorded() != "<absent>" || window.state() == QProcess::NotRunning,
                             30000);
    QVERIFY2(window.state() == QProcess::Running, window.readAll().constData());
    // Killed rather than closed, because the settings are written by now and nothing else of this
    // run is checked.
    window.kill();
    window.waitForFinished();

    const QString samples = QDir::cleanPath(installed("share/quorvane/Samples"));
    QStringList expected;
    // Expected: the Samples files sorted by name without regard to case, as cleaned absolute
    // paths.
    for (const QString &name : QDir(samples).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase))
        expected << samples + '/' + name;
    QCOMPARE(RecordedSampleFiles(SettingsStore(settingsFile)), expected);
}

void InstallTest::validatorsAcceptTheEntryAndMetadata_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("installedPath");

    QTest::newRow("desktop entry")
        << QStringList{"desktop-file-validate"} << "share/applications/" + AppId + ".desktop";
    QTest::newRow("metainfo") << QStringList{"appstreamcli", "validate", "--no-net"}
                              << "share/metainfo/" + AppId + ".metainfo.xml";
    // The tree as a whole: the metadata's launchable names the installed entry.
    QTest::newRow("installed tree")
        << QStringList{"appstreamcli", "validate-tree", "--no-net"} << QString();
}

void InstallTest::validatorsAcceptTheEntryAndMetadata()
{
    QFETCH(QStringList, command);
    QFETCH(QString, installedPath);

    // The installed path goes last, after the command's own options.
    const Finished validation = Run(command.first(), command.mid(1) << installed(installedPath));

    // started is checked first, so a missing validator reports its launch error rather than an
    // exit code of -1.
    QVERIFY2(validation.started, qPrintable(validation.output));
    QVERIFY2(validation.exitCode == 0, qPrintable(validation.output));
}

void InstallTest::manPageRendersEveryOption()
{
    QString warnings;
    const QString page = RenderedManPage(installed("share/man/man1/quorvane.1.gz"), &warnings);

    QVERIFY(!page.isEmpty());
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings));
    for (const char *section :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES"})
        QVERIFY2(page.contains(QRegularExpression(QStringLiteral("^%1$").arg(section),
                                                  QRegularExpression::MultilineOption)),
                 section);
    QVERIFY(page.contains("~/.config/Marendt.conf") && page.contains("[Quorvane]"));
    // The options the program's own help lists, so the page cannot fall behind.
    const QString alone = QStringLiteral("(?<![\\w-])%1(?![\\w-])");
    for (const QRegularExpressionMatch &match :
         QRegularExpression(alone.arg("--?[a-z][a-z-]*")).globalMatch(UsageText())) {
        const QString option = match.captured();
        QVERIFY2(page.contains(QRegularExpression(alone.arg(QRegularExpression::escape(option)))),
                 qPrintable(option));
    }
}

void InstallTest::manPageNamesTheFolderOfItsInstall_data()
{
    QTest::addColumn<QString>("prefix"); // empty: the Debian package
    QTest::addColumn<QString>("folder");

    QTest::newRow("Debian package") << QString() << "/usr/share/quorvane/";
    QTest::newRow("install under another prefix") << "/opt/quorvane"
                                                  << "/opt/quorvane/share/quorvane/";
}

void InstallTest::manPageNamesTheFolderOfItsInstall()
{
    QFETCH(QString, prefix);
    QFETCH(QString, folder);
    // The Debian row reads the page from the extracted package, whose prefix is /usr.
    QString page = unpacked("share/man/man1/quorvane.1.gz");
    if (!prefix.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The second install goes into its own DESTDIR, apart from install/, so the file-set check
        // on the first install is unaffected.
        environment.insert("DESTDIR", root.filePath("other-prefix"));
        const Finished install =
            Run(QStringLiteral(CMAKE_COMMAND),
                {"--install", QStringLiteral(QUORVANE_BUILD_DIR), "--prefix", prefix}, environment);
        QVERIFY2(install.exitCode == 0, qPrintable(install.output));
        page = root.filePath("other-prefix" + prefix + "/share/man/man1/quorvane.1.gz");
    }

    // Takes the text after the FILES heading; the folder must sit alone on a line indented by
    // seven spaces.
    const QString files = RenderedManPage(page).section(QStringLiteral("\nFILES\n"), 1);
    QVERIFY2(files.contains(QStringLiteral("\n       ") + folder + '\n'), qPrintable(files));
}

void InstallTest::desktopEntryNamesTheWindowsClass()
{
    const QSettings entry(installed("share/applications/" + AppId + ".desktop"),
                          QSettings::IniFormat);
    // QSettings reads the .desktop file as INI, so the group and the key together form the path.
    const QString entryClass = entry.value("Desktop Entry/StartupWMClass").toString();
    const VirtualDisplay display;
    // An empty name means the virtual display could not start, and error() then says why.
    QVERIFY2(!display.name().isEmpty(), qPrintable(display.error()));
    QProcessEnvironment environment = display.environment();
    environment.insert("XDG_CONFIG_HOME", root.filePath("class-config"));
    // Nothing on PATH: the one-in-a-hundred home-page visit finds no browser to start.
    environment.insert("PATH", root.filePath("class-path"));

    QProcess window;
    window.setProcessEnvironment(environment);
    window.setProcessChannelMode(QProcess::MergedChannels);
    // Started with no arguments, so it opens its window on the virtual display.
    window.start(installed("bin/quorvane"));
    QVERIFY(window.waitForStarted(30000));
    // xprop tells WM_CLASS(STRING) = "instance", "class" once the window is shown.
    QString windowClass;
    const auto shownOrEnded = [&] {
        const Finished xprop =
            Run("xprop", {"-display", display.name(), "-name", "Quorvane", "WM_CLASS"});
        // Splitting at double quotes makes field 3 the class name; before the window exists xprop
        // prints no quotes, and the field is empty.
        windowClass = xprop.output.section('"', 3, 3);
        // Also ends the wait if the window stops running, so a crash fails fast and shows its
        // output.
        return !windowClass.isEmpty() || window.state() != QProcess::Running;
    };
    QTRY_VERIFY_WITH_TIMEOUT(shownOrEnded(), 30000);
    const QByteArray said = window.readAll();
    window.kill();
    window.waitForFinished();

    QVERIFY2(!windowClass.isEmpty(), said.constData());
    QCOMPARE(entryClass, windowClass);
}

void InstallTest::watchUnitRunsTheInstalledProgram()
{
    QString unit =
        QString::fromUtf8(FileContents(installed("lib/systemd/user/quorvane-watch@.service")));
    // ExecStart is split at spaces into the program and its argument words; the program must be
    // the /usr/bin path the package installs.
    const QStringList command = UnitSetting(unit, "ExecStart").split(' ', Qt::SkipEmptyParts);
    QVERIFY(!command.isEmpty());
    QCOMPARE(command.first(), "/usr/bin/quorvane");

    // systemd reads the unit as it would load it, with the program where this install put it.
    const QString units = root.filePath("units");
    QVERIFY(QDir().mkpath(units));
    WriteFile(units + "/quorvane-watch@.service",
              unit.replace(command.first(), installed("bin/quorvane")).toUtf8());
    const Finished verify = Run("systemd-analyze", {"--user", "--man=no", "verify",
                                                    units + "/quorvane-watch@scans.service"});
    QVERIFY2(verify.started && verify.exitCode == 0 && verify.output.isEmpty(),
             qPrintable(verify.output));

    // What it starts, with the settings of a watch-scans.conf in the form README gives.
    const QString in = root.filePath("watch-in");
    const QString out = root.filePath("watch-out");
    QVERIFY(QDir().mkpath(in) && QDir().mkpath(out));
    const QStringList arguments =
        Expanded(command.mid(1), {{"IN", in}, {"OUT", out}, {"OPTIONS", "--quality 0 -r 20"}});
    QProcess watch;
    watch.setProcessEnvironment(WithoutDisplay());
    watch.start(installed("bin/quorvane"), arguments);
    QString said;
    // Standard error is collected across polls, since the Watching line may arrive in pieces.
    QTRY_VERIFY_WITH_TIMEOUT((said += watch.readAllStandardError()).contains("Watching " + in),
                             30000);
    QVERIFY(QFile::copy(TestDataFolder() + "/square-inch.ps", root.filePath("square-inch.ps")));
    // Copied beside the watched folder first and then renamed into it, so the file appears in the
    // watched folder complete, in one step.
    QVERIFY(QFile::rename(root.filePath("square-inch.ps"), in + "/square-inch.ps"));
    // The processed source is expected to move into a done subfolder of the input folder.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(in + "/done/square-inch.ps"), 60000);
    QCOMPARE(ReadBitmapHeader(out + "/square-inch-001.bmp").bitCount, 1);

    // "systemctl --user stop" sends SIGTERM; the status it ends with counts as a clean stop.
    ::kill(pid_t(watch.processId()), SIGTERM);
    QVERIFY(watch.waitForFinished(30000));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    // The run must end normally rather than by the signal, and its exit code must be one of the
    // values the unit lists as success.
    QVERIFY2(UnitSetting(unit, "SuccessExitStatus")
                 .split(' ')
                 .contains(QString::number(watch.exitCode())),
             qPrintable(QString::number(watch.exitCode())));
}

void InstallTest::debianPackageIsNamedForVersionAndArchitecture()
{
    const Finished architecture = Run("dpkg", {"--print-architecture"});
    QCOMPARE(architecture.exitCode, 0);
    // Expected name quorvane_<version>_<architecture>.deb; dpkg's answer is trimmed of its
    // trailing newline.
    QCOMPARE(packageName,
             QStringLiteral("quorvane_%1_%2.deb")
                 .arg(QStringLiteral(QUORVANE_VERSION), architecture.output.trimmed()));
}

void InstallTest::debianControlFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("Package") << "Package" << QStringList{"quorvane"};
    QTest::newRow("Depends: Ghostscript and Qt")
        << "Depends"
        << QStringList{"ghostscript", "libqt6core6", "libqt6gui6", "libqt6widgets6",
                       "qt6-qpa-plugins"};
    QTest::newRow("Recommends: fonts for Arial, Wayland")
        << "Recommends" << QStringList{"fonts-liberation", "qt6-wayland"};
    QTest::newRow("Section") << "Section" << QStringList{"graphics"};
}

void InstallTest::debianControlFields()
{
    QFETCH(QString, field);
    QFETCH(QStringList, names);

    const Finished control = Run("dpkg-deb", {"--field", package(), field});

    QVERIFY2(control.exitCode == 0, qPrintable(control.output));
    // "a (>= 1), b | c" names a, b and c.
    QStringList named;
    // Only presence is checked, so extra dependencies or alternatives never fail a row.
    for (const QString &alternative : control.output.split(QRegularExpression("[,|]")))
        named << alternative.trimmed().section(' ', 0, 0);
    for (const QString &name : names)
        QVERIFY2(named.contains(name), qPrintable(control.output));
}

void InstallTest::debianDescriptionHasSynopsisAndBody()
{
    const Finished description = Run("dpkg-deb", {"--field", package(), "Description"});
    // Empty lines are dropped first, so a synopsis with no body lines fails.
    const QStringList lines = description.output.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() > 1 && !lines.first().trimmed().isEmpty(),
             qPrintable(description.output));
}

void InstallTest::debianPackageHoldsTheInstall()
{
    // The package must hold exactly the same file set as the DESTDIR install.
    QCOMPARE(FilesUnder(root.filePath("unpacked")), ExpectedFiles());
    QVERIFY(QFileInfo(unpacked("bin/quorvane")).isExecutable());
}

void InstallTest::debianPackageCarriesCopyrightAndChangelog()
{
    // Debian's machine-readable form, naming the licence.
    const QString copyright =
        QString::fromUtf8(FileContents(unpacked("share/doc/quorvane/copyright")));
    QVERIFY2(copyright.startsWith("Format: https://www.debian.org/doc/packaging-manuals/"
                                  "copyright-format/1.0/\n"),
             qPrintable(copyright));
    // The first three are matched with their surrounding newlines so each must be a whole line;
    // the licence path only has to appear.
    for (const char *field : {"\nUpstream-Name: Quorvane\n", "\nFiles: *\n", "\nLicense: GPL-3+\n",
                              "/usr/share/common-licenses/GPL-3"})
        QVERIFY2(copyright.contains(QLatin1String(field)), field);

    // The change log's latest entry is this version.
    const QString changelog = root.filePath("changelog");
    // sh receives the two paths as $0 and $1, as separate arguments rather than text pasted into
    // the command.
    const Finished gunzip = Run("sh", {"-c", "gzip -dc \"$0\" > \"$1\"",
                                       unpacked("share/doc/quorvane/changelog.gz"), changelog});
    QVERIFY2(gunzip.exitCode == 0, qPrintable(gunzip.output));
    const Finished version = Run("dpkg-parsechangelog", {"-l", changelog, "-S", "Version"});
    // dpkg-parsechangelog reports the version of the newest entry.
    QCOMPARE(version.output.trimmed(), QStringLiteral(QUORVANE_VERSION));
}

void InstallTest::lintianFindsNoErrorOrWarning()
{
    const Finished lintian = Run("lintian", {"--fail-on", "error,warning", package()});

    QVERIFY2(lintian.started, qPrintable(lintian.output));
    QVERIFY2(lintian.exitCode == 0, qPrintable(lintian.output));
    // Besides the exit code, any output line starting with E: or W: fails the test.
    const QRegularExpression complaint(QStringLiteral("^[EW]: "),
                                       QRegularExpression::MultilineOption);
    QVERIFY2(!lintian.output.contains(complaint), qPrintable(lintian.output));
}

QTEST_MAIN(InstallTest)
#include "packaging_install.moc"
