/*
 * Tests the converter as it is used from scripts. It covers which inputs are taken and how the
 * JSON report lists them, page size and smoothing, names shared between inputs, stopping on
 * signals or a closed pipe, resource limits, and progress lines on a terminal. Most tests build a
 * CommandLine with ConversionTo, change some of its fields and run it through Convert, which gives
 * back the status, standard output and messages. The others start the executable with QProcess, so
 * they can send signals or set limits in the child before exec. Several tests point TMPDIR at a
 * folder of their own and check that no process and no file remains there afterwards.
 */
#include "BatchTesting.h"
#include "BitmapHeader.h"
#include "TestEnvironment.h"
#include "cli/BatchConversion.h"
#include "cli/BatchReport.h"
#include "cli/ConsoleOutput.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Loads the bitmap and counts the distinct pixel values over every row and column. Anti-aliased
// edges add in-between shades, so the count measures smoothing.
int DistinctColours(const QString &bitmap)
{
    const QImage image(bitmap);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

// A document that draws for ever.
const QByteArray Endless = "%!PS\n{ 0 0 moveto 1 1 lineto stroke } loop\n";

// The limits a conversion is started with.
struct Limits
{
    rlim_t openFiles = 0; // soft limit; 0 leaves it
    // Hard limit of open files, only applied together with openFiles. It may sit above the soft
    // limit, leaving the program room to raise its own.
    rlim_t openFilesHard = 0;
    rlim_t processes = 0;   // 0 leaves it; else the program runs as `Unprivileged`
    bool noThreads = false; // a thread's stack cannot fit in the address space
};

// A user of no one: the system does not hold root to the process limit.
constexpr uid_t Unprivileged = 64123;

// Runs in the child between fork and exec. Any failure ends the child with _exit(125), which skips
// the exit handlers and buffers copied from the test process. RLIMIT_NPROC is set while the child
// is still root. Supplementary groups and the gid are dropped before the uid, because without root
// the process can no longer change its groups.
void Apply(const Limits &limits)
{
    auto set = [](int resource, rlim_t soft, rlim_t hard) {
        const struct rlimit limit
        {
            soft, hard
        };
        if (::setrlimit(resource, &limit) != 0)
            ::_exit(125);
    };
    if (limits.openFiles)
        set(RLIMIT_NOFILE, limits.openFiles, limits.openFilesHard);
    // The thread restriction is applied before any identity change, in the same child.
    if (limits.noThreads)
        ForbidThreads();
    if (limits.processes) {
        set(RLIMIT_NPROC, limits.processes, limits.processes);
        if (::setgroups(0, nullptr) != 0 || ::setgid(Unprivileged) != 0 ||
            ::setuid(Unprivileged) != 0)
            ::_exit(125);
    }
}

// The processes of `uid`, ended ones not yet reaped included.
int ProcessesOfUser(uid_t uid)
{
    // Every entry of /proc is tried, and only entries whose status text has a Uid line add
    // anything.
    int count = 0;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
        const QByteArray status = FileContents("/proc/" + entry + "/status");
        // The Uid line holds tab-separated ids with the real uid first. Skipping the 6 characters
        // of the search text puts that uid at the start.
        const qsizetype at = status.indexOf("\nUid:\t");
        // The comparison adds 1 for a match and 0 otherwise.
        count += at >= 0 && status.mid(at + 6).split('\t').value(0).toUInt() == uid;
    }
    return count;
}

// Whether the unprivileged user can run the program from where it was built.
bool UnprivilegedCanRun()
{
    // Only root can switch to Unprivileged, so any other user gets false and the process-limit
    // rows are skipped.
    if (::getuid() != 0)
        return false;
    QProcess probe;
    // The probe gets the same Apply as a real run with a process limit, so it runs as
    // Unprivileged.
    probe.setChildProcessModifier([] { Apply({.processes = 1000}); });
    const QString program = QuorvaneExecutable();
    probe.start("/bin/sh", {"-c", "test -x \"$0\" && test -r \"${0%/*}/ps/pstopdf.sh\"", program});
    // A probe that times out, crashes or fails either test counts as unable to run.
    return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

} // namespace

// Registered so the data functions can carry Limits and PageFormat in QTest columns.
Q_DECLARE_METATYPE(Limits)
Q_DECLARE_METATYPE(PageFormat)

class ScriptingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void fileLists_data();
    void fileLists();
    void reportListsEveryInputOnce();
    void resolutionAndSmoothing();
    void resolutionWorksAtEitherEnd_data();
    void resolutionWorksAtEitherEnd();
    void laterFileTakesTheBitmaps_data();
    void laterFileTakesTheBitmaps();
    void closedReportPipeStopsTheBatch();
    void compressedDocumentsConvert();
    void ghostscriptsErrorLineIsTheReason_data();
    void ghostscriptsErrorLineIsTheReason();
    void signalStopsTheBatch_data();
    void signalStopsTheBatch();
    void ignoredSignalStaysIgnored_data();
    void ignoredSignalStaysIgnored();
    void limitsNeverHangOrCrash_data();
    void limitsNeverHangOrCrash();
    void twoHalvesMatchTheWhole();
    void pagesShowOnATerminal();
    void onlyATerminalThatKnowsEscapesGetsThem_data();
    void onlyATerminalThatKnowsEscapesGetsThem();

private:
    // Shared by tests that each use their own subfolder names, such as report-in and render-in.
    QTemporaryDir folder;
};

// All four combinations of list encoding and list source.
void ScriptingTest::fileLists_data()
{
    QTest::addColumn<bool>("nullSeparated");
    QTest::addColumn<bool>("fromStandardInput");
    QTest::newRow("lines in a file") << false << false;
    QTest::newRow("lines on standard input") << false << true;
    QTest::newRow("NUL-separated in a file") << true << false;
    QTest::newRow("NUL-separated on standard input") << true << true;
}

void ScriptingTest::fileLists()
{
    QFETCH(bool, nullSeparated);
    QFETCH(bool, fromStandardInput);
    QTemporaryDir root;
    const QString in = root.filePath("in");
    const QString out = root.filePath("out");
    QVERIFY(QDir().mkpath(in + "/folder") && QDir().mkpath(out));
    // folder is a directory named in the list, so its inside.ps is found through it and comes
    // last.
    QStringList names{"with spaces in it.ps", "plain.ps", "folder"};
    // Only a NUL-separated list can carry a line feed in a name.
    if (nullSeparated)
        names.insert(1, "two\nlines.ps");
    for (const QString &name : names) {
        if (name != "folder")
            WritePostScript(in + "/" + name, 1, 72, 72);
    }
    WritePostScript(in + "/folder/inside.ps", 1, 72, 72);
    QByteArray list;
    // Every entry is terminated, including the last, by NUL or by a line feed.
    for (const QString &name : names)
        list += QFile::encodeName(in + "/" + name) + (nullSeparated ? '\0' : '\n');
    // Not among names, so it reaches the program only through the command line.
    WritePostScript(in + "/named.ps", 1, 72, 72);

    const QString listFile = root.filePath("list");
    WriteFile(listFile, list);
    CommandLine line = ConversionTo(out, {in + "/named.ps"});
    // The list comes after named.ps, so the report puts named.ps first. With "-" the list is read
    // from standard input, which Convert gets as its second argument.
    line.inputs.append({fromStandardInput ? "-" : listFile, true});
    line.nullSeparated = nullSeparated;
    line.quality = 0;
    line.reportFile = "-";
    const Batch batch = Convert(line, fromStandardInput ? list : QByteArray());

    QCOMPARE(batch.status, 0);
    // Expected in report order: the named file, the list's files in order, then the folder's
    // inside.ps.
    QStringList expected{"named-001.bmp", "with spaces in it-001.bmp", "plain-001.bmp",
                         "inside-001.bmp"};
    if (nullSeparated)
        expected.insert(2, "two\nlines-001.bmp");
    QStringList inputs;
    for (const QJsonObject &object : ReportObjects(batch.output)) {
        if (!object.contains("summary"))
            inputs << QFileInfo(object["input"].toString()).fileName();
    }
    QStringList expectedInputs;
    for (const QString &bitmap : expected)
        expectedInputs << bitmap.chopped(8) + ".ps";
    QCOMPARE(inputs, expectedInputs);
    // The report order has already been checked, so the list is sorted to compare with the
    // folder's file names.
    expected.sort();
    QCOMPARE(FilesIn(out).keys(), expected);
    // A name cannot break the lines it is printed in.
    if (nullSeparated)
        QVERIFY2(batch.messages.contains(in + "/two\\x0alines.ps: 1 page") &&
                     !batch.messages.contains("two\n"),
                 qPrintable(batch.messages));
}

void ScriptingTest::reportListsEveryInputOnce()
{
    const QString in = folder.filePath("report-in");
    const QString out = folder.filePath("report-out");
    QVERIFY(QDir().mkpath(in) && QDir().mkpath(out));
    WritePostScript(in + "/good.ps", 2, 72, 72);
    // broken.ps from the test data makes Ghostscript fail.
    QFile::copy(TestDataFolder() + "/broken.ps", in + "/broken.ps");
    WritePostScript(in + "/~draft.ps", 1, 72, 72);
    // A name made of raw bytes rather than a QString, so it is created with ::open. The report
    // shows it both as text and, under input_bytes, with the byte escaped.
    const QByteArray undecodable = QFile::encodeName(in) + "/caf\xe9.ps";
    const int fd = ::open(undecodable.constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    // One link leads to nothing and loop.ps leads to itself. Together with the FIFO, these are
    // three kinds of found names that are not usable files.
    QVERIFY(QFile::link(in + "/nowhere", in + "/dangling.ps"));
    QVERIFY(QFile::link(in + "/loop.ps", in + "/loop.ps"));
    QCOMPARE(::mkfifo(QFile::encodeName(in + "/pipe.ps").constData(), 0644), 0);
    const QString report = folder.filePath("report.jsonl");
    // The folder's 7 entries plus one missing file make 8 inputs.
    CommandLine line = ConversionTo(out, {in, folder.filePath("missing.ps")});
    line.quality = 0;
    line.reportFile = report;
    const Batch batch = Convert(line);

    QCOMPARE(batch.status, 1);
    const QList<QJsonObject> objects = ReportObjects(FileContents(report));
    auto row = [&](int i) {
        const QJsonObject &object = objects[i];
        return QStringList{QFileInfo(object["input"].toString()).fileName(),
                           object["status"].toString(), object["reason"].toString(),
                           QString::number(object["pages"].toInt()),
                           QString::number(object["bitmaps"].toArray().size())};
    };
    QStringList rows;
    // Stopping at i + 1 leaves out the last object, the summary.
    for (int i = 0; i + 1 < objects.size(); ++i)
        rows << row(i).join('|');
    // What the search passed over stands where it was found.
    QCOMPARE(rows,
             (QStringList{"broken.ps|failed|Ghostscript failed: Error: /undefined in this|0|0",
                          QString::fromUtf8("caf\xef\xbf\xbd.ps|skipped|file name cannot be "
                                            "handled|0|0"),
                          "dangling.ps|skipped|link leads nowhere|0|0", "good.ps|converted||2|2",
                          "loop.ps|skipped|link loop|0|0", "pipe.ps|skipped|not a regular file|0|0",
                          "~draft.ps|skipped|name begins with ~|0|0",
                          "missing.ps|failed|input missing or unreadable|0|0"}));
    // objects[1] is the raw-byte name, whose input_bytes keeps the byte as a \x escape.
    QCOMPARE(objects[1]["input_bytes"].toString(), in + "/caf\\xe9.ps");
    QCOMPARE(objects[3]["bitmaps"].toArray().first().toString(), out + "/good-001.bmp");
    // The converted file's record carries a positive duration.
    QVERIFY(objects[3]["seconds"].toDouble() > 0);
    const QJsonObject summary = objects.last();
    QCOMPARE(summary["summary"].toBool(), true);
    // 8 inputs split into 1 converted, 2 failed (broken.ps and missing.ps) and 5 skipped.
    QCOMPARE(summary["inputs"].toInt(), 8);
    QCOMPARE(summary["converted"].toInt(), 1);
    QCOMPARE(summary["failed"].toInt(), 2);
    QCOMPARE(summary["skipped"].toInt(), 5);
    QCOMPARE(summary["pages"].toInt(), 2);
    // The closing line counts 1 of 3, that is converted plus failed. The skipped names are listed
    // apart, with the raw byte escaped.
    QVERIFY2(batch.messages.contains("Converted 1 of 3 files, 2 pages written.") &&
                 batch.messages.contains("Skipped by the folder search (5):") &&
                 batch.messages.contains(in + "/caf\\xe9.ps: file name cannot be handled"),
             qPrintable(batch.messages));
    // Every key the report uses is told in the help.
    for (const QJsonObject &object : objects) {
        for (const QString &key : object.keys())
            QVERIFY2(UsageText().contains(key), qPrintable(key));
    }

    // A folder whose only file cannot be taken gives nothing: that is no success.
    QVERIFY(QDir().mkpath(in + "/latin"));
    // Another raw-byte name, alone in its own folder.
    const QByteArray latin = QFile::encodeName(in) + "/latin/\xe9t\xe9.ps";
    const int latinFd = ::open(latin.constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(latinFd >= 0);
    ::close(latinFd);
    // Only the latin folder is given this time, and no report file.
    line.inputs = {{in + "/latin", false}};
    line.reportFile.clear();
    const Batch latinOnly = Convert(line);
    QCOMPARE(latinOnly.status, 1);
    // A folder that yields no usable input is itself reported as not converted.
    QVERIFY2(latinOnly.messages.contains("Converted 0 of 1 file, 0 pages written.\n"
                                         "Not converted:\n  " +
                                         in +
                                         "/latin: no file with the extension ps could be taken"),
             qPrintable(latinOnly.messages));

    // A report that cannot be written is no success.
    line.inputs = {{in + "/good.ps", false}};
    // /dev/full accepts the open but fails every write for lack of space.
    line.reportFile = "/dev/full";
    const Batch full = Convert(line);
    // An unwritable report gives status 2, set apart from the 1 of a failed input.
    QCOMPARE(full.status, 2);
    QVERIFY2(full.messages.contains("quorvane: the report /dev/full could not be written: "),
             qPrintable(full.messages));
    // Qt cannot remove a name it cannot decode.
    ::unlink(undecodable.constData());
    ::unlink(latin.constData());
}

void ScriptingTest::resolutionAndSmoothing()
{
    const QString in = folder.filePath("render-in");
    QVERIFY(QDir().mkpath(in));
    // A 144 x 72 point page with one line of text, so there are edges for smoothing to blur.
    WriteFile(in + "/text.ps", "%!PS\n<< /PageSize [144 72] >> setpagedevice\n"
                               "/Helvetica findfont 20 scalefont setfont 8 28 moveto "
                               "(Quorvane) show showpage\n");
    QMap<QString, QString> bitmaps;
    // plain at 300 dpi, half at 150 dpi and smooth at 300 dpi with antialiasing, each in its own
    // folder.
    for (const QString kind : {"plain", "half", "smooth"}) {
        const QString out = folder.filePath("render-" + kind);
        QVERIFY(QDir().mkpath(out));
        CommandLine line = ConversionTo(out, {in + "/text.ps"});
        line.quality = 100;
        line.resolution = kind == "half" ? 150 : 300;
        line.antialias = kind == "smooth";
        QCOMPARE(Convert(line).status, 0);
        bitmaps[kind] = out + "/text-001.bmp";
    }

    const BitmapHeader plain = ReadBitmapHeader(bitmaps["plain"]);
    const BitmapHeader half = ReadBitmapHeader(bitmaps["half"]);
    // 144 points at 300 dpi is 144 * 300 / 72 = 600 pixels, and 72 points is 300.
    QCOMPARE(plain.width, 600);
    QCOMPARE(plain.height, 300);
    QCOMPARE(half.width, plain.width / 2);
    QCOMPARE(half.height, plain.height / 2);
    QCOMPARE(ReadBitmapHeader(bitmaps["smooth"]).width, 600);
    const int sharp = DistinctColours(bitmaps["plain"]);
    const int smooth = DistinctColours(bitmaps["smooth"]);
    // Smoothing must give more than four times as many distinct colours as the sharp render.
    QVERIFY2(smooth > 4 * sharp,
             qPrintable(QStringLiteral("%1 against %2").arg(smooth).arg(sharp)));
}

// Both ends of the resolution range, across the quality levels named in each row.
void ScriptingTest::resolutionWorksAtEitherEnd_data()
{
    QTest::addColumn<int>("resolution");
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("antialias");
    QTest::newRow("2 dpi in black and white") << 2 << 0 << false;
    QTest::newRow("2 dpi in 16 colours") << 2 << 40 << false;
    QTest::newRow("2 dpi in 256 colours, smoothed") << 2 << 60 << true;
    QTest::newRow("2 dpi in 24-bit colour") << 2 << 100 << false;
    QTest::newRow("2400 dpi in black and white") << 2400 << 0 << false;
    QTest::newRow("2400 dpi in 24-bit colour, smoothed") << 2400 << 100 << true;
}

void ScriptingTest::resolutionWorksAtEitherEnd()
{
    QFETCH(int, resolution);
    QFETCH(int, quality);
    QFETCH(bool, antialias);
    QTemporaryDir root;
    // Half an inch square.
    WritePostScript(root.filePath("small.ps"), 1, 36, 36);
    CommandLine line = ConversionTo(root.path(), {root.filePath("small.ps")});
    line.resolution = resolution;
    line.quality = quality;
    line.antialias = antialias;
    const Batch batch = Convert(line);

    QVERIFY2(batch.status == 0, qPrintable(batch.messages));
    const BitmapHeader page = ReadBitmapHeader(root.filePath("small-001.bmp"));
    // 36 points is half an inch, so each side is resolution / 2: 1 pixel at 2 dpi and 1200 pixels
    // at 2400 dpi.
    QCOMPARE(page.width, resolution / 2);
    QCOMPARE(page.height, resolution / 2);
}

void ScriptingTest::laterFileTakesTheBitmaps_data()
{
    QTest::addColumn<PageFormat>("format");
    QTest::addColumn<bool>("onePerDocument");
    QTest::addColumn<bool>("wholeNames");
    // "input: status, bitmaps owned, older pages left, replaced by"
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("files");

    // Cut at the first dot, all four inputs write x-NNN and each later file takes over the names.
    // a/x.ps keeps pages 2 and 3, since no later one-page file writes them. Every later file
    // reports those two as older pages.
    QTest::newRow("named up to the first dot: one set of names")
        << PageFormat::Bmp << false << false
        << QStringList{"a/x.ps: replaced, x-002.bmp x-003.bmp, , b/x.ps",
                       "b/x.ps: replaced, , x-002.bmp x-003.bmp, c/x.1.ps",
                       "c/x.1.ps: replaced, , x-002.bmp x-003.bmp, c/x.2.ps",
                       "c/x.2.ps: converted, x-001.bmp, x-002.bmp x-003.bmp, "}
        << QStringList{"x-001.bmp", "x-002.bmp", "x-003.bmp"};
    // Cut before the extension, only a/x.ps and b/x.ps collide, while x.1 and x.2 stay apart.
    QTest::newRow("named after the whole name: versions apart")
        << PageFormat::Bmp << false << true
        << QStringList{"a/x.ps: replaced, x-002.bmp x-003.bmp, , b/x.ps",
                       "b/x.ps: converted, x-001.bmp, x-002.bmp x-003.bmp, ",
                       "c/x.1.ps: converted, x.1-001.bmp, , ",
                       "c/x.2.ps: converted, x.2-001.bmp, , "}
        << QStringList{"x-001.bmp", "x-002.bmp", "x-003.bmp", "x.1-001.bmp", "x.2-001.bmp"};
    // The same outcome as the first row, in png names.
    QTest::newRow("pages in png")
        << PageFormat::Png << false << false
        << QStringList{"a/x.ps: replaced, x-002.png x-003.png, , b/x.ps",
                       "b/x.ps: replaced, , x-002.png x-003.png, c/x.1.ps",
                       "c/x.1.ps: replaced, , x-002.png x-003.png, c/x.2.ps",
                       "c/x.2.ps: converted, x-001.png, x-002.png x-003.png, "}
        << QStringList{"x-001.png", "x-002.png", "x-003.png"};
    // One tiff per document: each later file replaces x.tif whole, so no older pages remain.
    QTest::newRow("one tiff of every page: taken whole")
        << PageFormat::Tiff << true << false
        << QStringList{"a/x.ps: replaced, , , b/x.ps", "b/x.ps: replaced, , , c/x.1.ps",
                       "c/x.1.ps: replaced, , , c/x.2.ps", "c/x.2.ps: converted, x.tif, , "}
        << QStringList{"x.tif"};
}

void ScriptingTest::laterFileTakesTheBitmaps()
{
    QFETCH(PageFormat, format);
    QFETCH(bool, onePerDocument);
    QFETCH(bool, wholeNames);
    QFETCH(QStringList, records);
    QFETCH(QStringList, files);
    QTemporaryDir root;
    const QString out = root.filePath("out");
    QVERIFY(QDir().mkpath(out) && QDir().mkpath(root.filePath("a")) &&
            QDir().mkpath(root.filePath("b")) && QDir().mkpath(root.filePath("c")));
    // a/x.ps has 3 pages and the others 1. b/x.ps and c/x.2.ps are 144 points wide, so their first
    // page can be told from a 72-point one.
    WritePostScript(root.filePath("a/x.ps"), 3, 72, 72);
    WritePostScript(root.filePath("b/x.ps"), 1, 144, 72);
    WritePostScript(root.filePath("c/x.1.ps"), 1, 72, 72);
    WritePostScript(root.filePath("c/x.2.ps"), 1, 144, 72);
    CommandLine line = ConversionTo(out, {root.filePath("a/x.ps"), root.filePath("b/x.ps"),
                                          root.filePath("c/x.1.ps"), root.filePath("c/x.2.ps")});
    line.quality = 0;
    line.format = format;
    line.onePerDocument = onePerDocument;
    // Two files are converted at once, yet the expected records still follow input order.
    line.jobs = 2;
    line.pageNaming = wholeNames ? PageNaming::WholeName : PageNaming::FirstDot;
    line.reportFile = "-";
    const Batch batch = Convert(line);

    // Any replaced record ends the run with 1, as twoHalvesMatchTheWhole also checks.
    QCOMPARE(batch.status, 1);
    auto names = [](const QJsonValue &paths) {
        QStringList names;
        for (const QJsonValue &path : paths.toArray())
            names << QFileInfo(path.toString()).fileName();
        return names.join(' ');
    };
    QStringList written;
    for (const QJsonObject &object : ReportObjects(batch.output)) {
        // Each record becomes "input: status, bitmaps, older pages, replaced by", with paths made
        // relative to root and path lists joined by spaces.
        if (!object.contains("summary"))
            written << QStringLiteral("%1: %2, %3, %4, %5")
                           .arg(
                               QString(object["input"].toString()).remove(root.path() + '/'),
                               object["status"].toString(), names(object["bitmaps"]),
                               names(object["older_page"]),
                               QString(object["replaced_by"].toString()).remove(root.path() + '/'));
    }
    QCOMPARE(written, records);
    QCOMPARE(FilesIn(out).keys(), files);
    // The first page is the later file's.
    QCOMPARE(QImage(out + QLatin1Char('/') + files.first()).width(), 600);
}

void ScriptingTest::closedReportPipeStopsTheBatch()
{
    QTemporaryDir root;
    const QString temporary = root.filePath("tmp");
    QVERIFY(QDir().mkpath(temporary));
    WritePostScript(root.filePath("first.ps"), 1, 72, 72);
    WriteFile(root.filePath("endless.ps"), "%!PS\n{ 1 pop } loop\n");
    WritePostScript(root.filePath("after.ps"), 1, 72, 72);
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // TMPDIR points inside root so that leftover processes and files can be looked for there
    // afterwards.
    environment.insert("TMPDIR", temporary);
    shell.setProcessEnvironment(environment);
    // The reader takes the first record and goes; nothing is written to the report after that
    // until the endless document ends, which it never does.
    shell.start("bash", {"-c",
                         "\"$0\" --convert --beside --report - \"$@\" | head -1; "
                         "echo \"status ${PIPESTATUS[0]}\"",
                         QUORVANE_EXECUTABLE, root.filePath("first.ps"),
                         root.filePath("endless.ps"), root.filePath("after.ps")});
    // head -1 reads one record and exits. bash's PIPESTATUS[0] then holds the converter's exit
    // status, which is echoed as the second output line.
    QVERIFY(shell.waitForFinished(60000));

    const QStringList output = QString::fromUtf8(shell.readAllStandardOutput()).split('\n');
    QVERIFY2(output.value(0).startsWith("{\"input\":\"" + root.filePath("first.ps")),
             qPrintable(output.join('\n')));
    // 2, the same status as any report that could not be written.
    QCOMPARE(output.value(1), "status 2");
    // Ghostscript must be gone within 2 seconds and the temporary folder left empty.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessesIn(temporary).isEmpty(), 2000);
    QVERIFY(QDir(temporary).isEmpty());
    // after.ps comes after the endless document, so it must never have been converted.
    QVERIFY(!QFile::exists(root.filePath("after-001.bmp")));
    // The endless document was stopped, or never started when the reader went first.
    const QString messages = QString::fromUtf8(shell.readAllStandardError());
    QVERIFY2(messages.contains("\nNot started: ") &&
                 messages.endsWith("\nquorvane: the report - could not be written: Broken pipe\n"),
             qPrintable(messages));
}

void ScriptingTest::compressedDocumentsConvert()
{
    QTemporaryDir root;
    const QString in = root.filePath("in");
    const QString out = root.filePath("out");
    QVERIFY(QDir().mkpath(in) && QDir().mkpath(out));
    // Three pages of 612 x 792 points, written outside in so that only the gzip copy is found
    // there.
    WritePostScript(root.filePath("chapter.1.ps"), 3, 612, 792);
    QProcess gzip;
    gzip.setStandardInputFile(root.filePath("chapter.1.ps"));
    gzip.setStandardOutputFile(in + "/chapter.1.ps.gz");
    gzip.start("gzip", {"-c"});
    QVERIFY(gzip.waitForFinished(30000) && gzip.exitCode() == 0);
    const QByteArray compressed = FileContents(in + "/chapter.1.ps.gz");
    // The first half of the gzip stream, which must fail as damaged.
    WriteFile(in + "/cut.ps.gz", compressed.left(compressed.size() / 2));
    // plain.ps lacks the ps.gz extension, so it gets no record at all.
    WriteFile(in + "/plain.ps", FileContents(root.filePath("chapter.1.ps")));
    CommandLine line = ConversionTo(out, {in});
    line.extensions = {"ps.gz"};
    // WholeName keeps "chapter.1", which first-dot naming would cut to "chapter".
    line.pageNaming = PageNaming::WholeName;
    line.quality = 0;
    line.reportFile = "-";
    const Batch batch = Convert(line);

    QCOMPARE(batch.status, 1);
    QStringList records;
    for (const QJsonObject &object : ReportObjects(batch.output)) {
        if (!object.contains("summary"))
            records << QFileInfo(object["input"].toString()).fileName() + ": " +
                           object["status"].toString() + " " + object["reason"].toString();
    }
    QCOMPARE(records, (QStringList{"chapter.1.ps.gz: converted ",
                                   "cut.ps.gz: failed compressed data damaged"}));
    QCOMPARE(FilesIn(out).keys(),
             (QStringList{"chapter.1-001.bmp", "chapter.1-002.bmp", "chapter.1-003.bmp"}));
    for (const QString &page : FilesIn(out).keys()) {
        const BitmapHeader header = ReadBitmapHeader(out + '/' + page);
        // 2550 is 612 * 300 / 72, and quality 0 gives 1 bit per pixel.
        QCOMPARE(header.width, 2550);
        QCOMPARE(header.bitCount, 1);
    }
}

void ScriptingTest::ghostscriptsErrorLineIsTheReason_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("reason");
    // The reason is Ghostscript's error line, prefixed with "Ghostscript failed: ".
    QTest::newRow("an undefined name")
        << QByteArray("%!PS\nundefinedoperatorxyz\n")
        << "Ghostscript failed: Error: /undefined in undefinedoperatorxyz";
    // The stack printed after the error line is far longer than the last words kept.
    QTest::newRow("an error after much on the stack")
        << QByteArray("%!PS\n1 1 3000 { } for undefinedoperatorxyz\n")
        << "Ghostscript failed: Error: /undefined in undefinedoperatorxyz";
    QTest::newRow("a type error") << QByteArray("%!PS\n(text) 1 add\n")
                                  << "Ghostscript failed: Error: /typecheck in --add--";
}

// The reason must appear both in the first report record and in the messages, after the file's
// path.
void ScriptingTest::ghostscriptsErrorLineIsTheReason()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, reason);
    QTemporaryDir root;
    WriteFile(root.filePath("bad.ps"), document);
    CommandLine line = ConversionTo(root.path(), {root.filePath("bad.ps")});
    line.reportFile = "-";
    const Batch batch = Convert(line);

    QCOMPARE(batch.status, 1);
    QCOMPARE(ReportObjects(batch.output).value(0)["reason"].toString(), reason);
    QVERIFY2(batch.messages.contains(root.filePath("bad.ps") + ": " + reason),
             qPrintable(batch.messages));
}

void ScriptingTest::signalStopsTheBatch_data()
{
    // SIGINT, SIGTERM and SIGHUP during a conversion, and SIGTERM while the list is still being
    // read from standard input.
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("listOnStandardInput");
    QTest::newRow("Ctrl+C") << int(SIGINT) << false;
    QTest::newRow("terminate") << int(SIGTERM) << false;
    QTest::newRow("terminal closed") << int(SIGHUP) << false;
    QTest::newRow("terminate while the list is read") << int(SIGTERM) << true;
}

void ScriptingTest::signalStopsTheBatch()
{
    QFETCH(int, signal);
    QFETCH(bool, listOnStandardInput);
    QTemporaryDir root;
    const QString temporary = root.filePath("tmp");
    QVERIFY(QDir().mkpath(temporary));
    const QString endless = root.filePath("endless.ps");
    const QString after = root.filePath("after.ps");
    // The document loops without ever drawing, so the signal always arrives during its conversion.
    WriteFile(endless, "%!PS\n{ 1 pop } loop\n");
    WritePostScript(after, 1, 72, 72);
    const QString report = root.filePath("report.jsonl");
    QProcess quorvane;
    if (listOnStandardInput) {
        // --files-from - reads the list from standard input, which is written to and left open.
        StartConversion(quorvane, temporary, {"--beside", "--report", report, "--files-from", "-"});
        // The list is still open: its first entry is converted all the same.
        quorvane.write(QFile::encodeName(after) + '\n');
        // Waits up to 30 seconds for the listed file's page, so the signal arrives after a
        // finished conversion while more of the list could still follow.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(root.filePath("after-001.bmp")), 30000);
    } else {
        StartConversion(quorvane, temporary, {"--beside", "--report", report, endless, after});
        // Waits until a process shows up under the temporary folder, so the endless document is
        // being converted when the signal lands.
        QTRY_VERIFY_WITH_TIMEOUT(!ProcessesIn(temporary).isEmpty(), 30000);
    }

    ::kill(pid_t(quorvane.processId()), signal);
    QVERIFY(quorvane.waitForFinished(10000));
    QCOMPARE(quorvane.exitStatus(), QProcess::NormalExit);
    // The program exits normally with 128 plus the signal number, for example 143 for SIGTERM.
    QCOMPARE(quorvane.exitCode(), 128 + signal);
    // Killed in its group before the program ended, Ghostscript may take a moment to be gone.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessesIn(temporary).isEmpty(), 2000);
    QVERIFY(QDir(temporary).isEmpty());
    const QString messages = QString::fromUtf8(quorvane.readAllStandardError());
    // The last line names the signal by number and by strsignal's text.
    QVERIFY2(messages.endsWith(QStringLiteral("quorvane: stopped by signal %1 (%2)\n")
                                   .arg(signal)
                                   .arg(QString::fromLocal8Bit(::strsignal(signal)))),
             qPrintable(messages));
    // Each record becomes "name: status", and the summary becomes its not_started count.
    QStringList records;
    for (const QJsonObject &object : ReportObjects(FileContents(report)))
        records
            << (object.contains("summary")
                    ? QStringLiteral("summary: %1 not started").arg(object["not_started"].toInt())
                    : QFileInfo(object["input"].toString()).fileName() + ": " +
                          object["status"].toString());
    if (listOnStandardInput) {
        // With the list cut off, nothing is left waiting to start.
        QCOMPARE(records, (QStringList{"after.ps: converted", "summary: 0 not started"}));
        QVERIFY2(messages.contains("[1/1+] " + after + ": 1 page") &&
                     messages.contains("Converted 1 of 1 file, 1 page written."),
                 qPrintable(messages));
        return;
    }
    // The file in hand was stopped; the one after it was never tried, and is told as a count.
    QCOMPARE(records, (QStringList{"endless.ps: failed", "after.ps: not_started",
                                   "summary: 1 not started"}));
    QVERIFY(!QFile::exists(root.filePath("after-001.bmp")));
    QVERIFY2(messages.contains(endless + ": stopped\nNot started: 1 file.\n") &&
                 !messages.contains(after),
             qPrintable(messages));
}

void ScriptingTest::ignoredSignalStaysIgnored_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("nohup") << int(SIGHUP);
    QTest::newRow("in the background of a script") << int(SIGINT);
}

void ScriptingTest::ignoredSignalStaysIgnored()
{
    QFETCH(int, signal);
    QTemporaryDir root;
    const QString temporary = root.filePath("tmp");
    QVERIFY(QDir().mkpath(temporary));
    WriteFile(root.filePath("endless.ps"), Endless);
    QProcess quorvane;
    // Set in the child before exec. An ignored signal stays ignored across exec, as nohup or a
    // background job in a script leaves it.
    quorvane.setChildProcessModifier([signal] { ::signal(signal, SIG_IGN); });
    StartConversion(quorvane, temporary, {"--beside", root.filePath("endless.ps")});
    // Waits until Ghostscript is running, so the signals arrive during a conversion.
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessesIn(temporary).isEmpty(), 30000);

    // Had the first been taken, it would be the one the exit status names.
    ::kill(pid_t(quorvane.processId()), signal);
    ::kill(pid_t(quorvane.processId()), SIGTERM);
    QVERIFY(quorvane.waitForFinished(10000));
    QCOMPARE(quorvane.exitStatus(), QProcess::NormalExit);
    // 143 shows that SIGTERM was the signal acted on.
    QCOMPARE(quorvane.exitCode(), 128 + SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessesIn(temporary).isEmpty(), 2000);
    QVERIFY(QDir(temporary).isEmpty());
}

void ScriptingTest::limitsNeverHangOrCrash_data()
{
    QTest::addColumn<Limits>("limits");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<bool>("endless");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    // The exit status of a run stopped by SIGTERM, 143.
    const int stopped = 128 + SIGTERM;
    // 12 open files, soft and hard, is too few for even one conversion.
    QTest::newRow("too few descriptors for any conversion")
        << Limits{.openFiles = 12, .openFilesHard = 12} << 1 << false << 1 << "too many open files";
    // With 64 descriptors the run converts fewer files at once than the 8 asked for, and still
    // succeeds.
    QTest::newRow("descriptors for fewer jobs")
        << Limits{.openFiles = 64, .openFilesHard = 64} << 8 << false << 0
        << "files at once, not 8: the limit of open files allows no more";
    // A soft limit of 24 would be short, but the hard limit of 4096 lets the program raise it, so
    // no reduction is reported.
    QTest::newRow("soft descriptor limit raised to the hard one")
        << Limits{.openFiles = 24, .openFilesHard = 4096} << 4 << false << 0 << "";
    // With no thread to spare, the run falls back to one file at once and still succeeds.
    QTest::newRow("no thread can be made")
        << Limits{.noThreads = true} << 2 << false << 0
        << "converting 1 file at once, not 2: no more threads could be started";
    QTest::newRow("no thread can be made, stopped")
        << Limits{.noThreads = true} << 2 << true << stopped
        << "endless.ps: not converted, stopped";
    // With 2 processes allowed, not even one conversion can start.
    QTest::newRow("no process to spare")
        << Limits{.processes = 2} << 2 << false << 1 << "process limit reached";
    // The program, its guard, the script's shell and Ghostscript.
    QTest::newRow("processes for one job")
        << Limits{.processes = 4} << 2 << false << 0
        << "converting 1 file at once, not 2: the process limit allows no more";
    QTest::newRow("processes for one job, stopped")
        << Limits{.processes = 4} << 2 << true << stopped << "endless.ps: not converted, stopped";
}

void ScriptingTest::limitsNeverHangOrCrash()
{
    QFETCH(Limits, limits);
    QFETCH(int, jobs);
    QFETCH(bool, endless);
    QFETCH(int, status);
    QFETCH(QString, said);
    // Process limits need root to switch to Unprivileged, and without it these rows are skipped.
    if (limits.processes && !UnprivilegedCanRun())
        QSKIP("process limits bind only an unprivileged user, which this test cannot become "
              "here");
    QTemporaryDir root;
    const QString temporary = root.filePath("tmp");
    const QString out = root.filePath("out");
    QStringList arguments{"-q", "0", "-j",       QString::number(jobs),
                          "-o", out, "--report", out + "/report.jsonl"};
    if (endless) {
        WriteFile(root.filePath("endless.ps"), Endless);
        arguments << root.filePath("endless.ps");
    }
    // Twice as many one-page files as jobs, so every job has work. An endless row instead gets one
    // file after endless.ps.
    for (int i = 1; i <= (endless ? 1 : jobs * 2); ++i) {
        arguments << root.filePath(QStringLiteral("page%1.ps").arg(i));
        WritePostScript(arguments.last(), 1, 72, 72);
    }
    for (const QString &made : {temporary, out, root.filePath("config")})
        QVERIFY(QDir().mkpath(made));
    if (limits.processes) {
        // Counted against the limit: what the previous case started must have ended.
        QTRY_COMPARE_WITH_TIMEOUT(ProcessesOfUser(Unprivileged), 0, 10000);
        for (const QString &path :
             QStringList{root.path(), temporary, out, root.filePath("config")})
            QCOMPARE(::chown(QFile::encodeName(path).constData(), Unprivileged, Unprivileged), 0);
        // The folders this test process made on the way there: passable, nothing more.
        const QString isolated = QFileInfo(QDir::tempPath()).path();
        for (const QString &passed : {root.path(), QDir::tempPath(), isolated})
            QFile::setPermissions(passed, QFile::permissions(passed) | QFile::ExeOther);
    }

    QProcess quorvane;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", temporary);
    environment.insert("HOME", root.path());
    environment.insert("XDG_CONFIG_HOME", root.filePath("config"));
    environment.remove("XDG_RUNTIME_DIR");
    quorvane.setProcessEnvironment(environment);
    // Apply runs in the child, so the limits and the change of user bind the converter and all it
    // starts, but not the test.
    quorvane.setChildProcessModifier([limits] { Apply(limits); });
    quorvane.start(QuorvaneExecutable(), QStringList{"--convert"} + arguments);
    // An endless row is stopped once Ghostscript runs, to check that stopping works under the
    // limit.
    if (endless) {
        QTRY_VERIFY_WITH_TIMEOUT(!ProcessesIn(temporary).isEmpty(), 30000);
        ::kill(pid_t(quorvane.processId()), SIGTERM);
    }
    QVERIFY(quorvane.waitForFinished(120000));

    const QString messages = QString::fromUtf8(quorvane.readAllStandardError());
    QCOMPARE(quorvane.exitStatus(), QProcess::NormalExit);
    QVERIFY2(quorvane.exitCode() == status, qPrintable(messages));
    // An empty said means no reduction of parallel jobs may be mentioned at all.
    if (said.isEmpty())
        QVERIFY2(!messages.contains("at once"), qPrintable(messages));
    else
        QVERIFY2(messages.contains(said), qPrintable(messages));
    const QList<QJsonObject> report = ReportObjects(FileContents(out + "/report.jsonl"));
    // Under every limit, the report must be written through to its summary.
    QVERIFY(!report.isEmpty());
    QCOMPARE(report.last()["summary"].toBool(), true);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessesIn(temporary).isEmpty(), 2000);
    QVERIFY(QDir(temporary).isEmpty());
}

void ScriptingTest::twoHalvesMatchTheWhole()
{
    const QString in = folder.filePath("halves-in");
    QVERIFY(QDir().mkpath(in));
    QByteArray whole;
    QList<QByteArray> paths;
    for (int i = 1; i <= 6; ++i) {
        const QString path = in + QStringLiteral("/doc%1.ps").arg(i);
        // For i = 1 to 6 the page counts run 2, 3, 1, 2, 3, 1, which is 12 pages, and the widths
        // run from 72 to 432 points.
        WritePostScript(path, i % 3 + 1, 72 * i, 72);
        paths << QFile::encodeName(path);
    }
    // Two versions of one name: each half must keep its own order, as the whole does.
    WritePostScript(in + "/doc.v1.ps", 2, 72, 72);
    WritePostScript(in + "/doc.v2.ps", 1, 144, 72);
    // doc.v1 (2 pages) and doc.v2 (1 page) share the name doc. Their 3 pages make only 2 files
    // because doc-001 is written twice, so 15 pages make 14 files.
    paths << QFile::encodeName(in + "/doc.v1.ps") << QFile::encodeName(in + "/doc.v2.ps");
    for (const QByteArray &path : paths)
        whole += path + '\n';
    const QString wholeList = folder.filePath("whole.list");
    WriteFile(wholeList, whole);
    // Cut just after the first line feed at or past the middle, so both halves hold whole lines.
    const qsizetype cut = whole.indexOf('\n', whole.size() / 2) + 1;
    WriteFile(folder.filePath("half1.list"), whole.left(cut));
    WriteFile(folder.filePath("half2.list"), whole.mid(cut));

    const QString temporary = folder.filePath("halves-tmp");
    const QString one = folder.filePath("halves-one");
    const QString two = folder.filePath("halves-two");
    for (const QString &made : {temporary, one, two})
        QVERIFY(QDir().mkpath(made));
    // All three runs share one TMPDIR, and the two halves run at the same time into one output
    // folder.
    QProcess single;
    StartConversion(single, temporary,
                    {"-q", "0", "-o", one, "--files-from", wholeList, "--report",
                     folder.filePath("one.jsonl")});
    QProcess first;
    QProcess second;
    StartConversion(first, temporary,
                    {"-q", "0", "-o", two, "--files-from", folder.filePath("half1.list"),
                     "--report", folder.filePath("half1.jsonl")});
    StartConversion(second, temporary,
                    {"-q", "0", "-o", two, "--files-from", folder.filePath("half2.list"),
                     "--report", folder.filePath("half2.jsonl")});
    // The earlier doc gives up its first page to the later one in each run that has both,
    // which then ends with 1.
    const std::pair<QProcess *, const char *> runs[] = {
        {&single, "one.jsonl"}, {&first, "half1.jsonl"}, {&second, "half2.jsonl"}};
    for (const auto &[process, report] : runs) {
        QVERIFY(process->waitForFinished(120000));
        const bool replaced =
            FileContents(folder.filePath(report)).contains("\"status\":\"replaced\"");
        // A run whose report shows a replacement ends with 1, any other run with 0.
        QCOMPARE(process->exitCode(), replaced ? 1 : 0);
    }
    QCOMPARE(single.exitCode(), 1);
    QVERIFY(FilesIn(one) == FilesIn(two));
    QCOMPARE(FilesIn(one).size(), 14);
    // Together, the halves' reports list every input once, in the whole list's order.
    QStringList reported;
    for (const QJsonObject &object : ReportObjects(FileContents(folder.filePath("half1.jsonl")) +
                                                   FileContents(folder.filePath("half2.jsonl")))) {
        if (!object.contains("summary"))
            reported << object["input"].toString();
    }
    QStringList expected;
    for (const QByteArray &path : paths)
        expected << QFile::decodeName(path);
    QCOMPARE(reported, expected);
}

void ScriptingTest::pagesShowOnATerminal()
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // true makes this output act as a terminal, where status lines are drawn and rewritten.
    ConsoleOutput terminal(buffer, true);
    terminal.status("Converting a.ps: page 2");
    terminal.status("Converting a.ps: page 2"); // unchanged: nothing to rewrite
    terminal.line("[1/2] b.ps: 1 page");
    terminal.status("Converting a.ps: page 4");
    terminal.clearStatus();
    // Each status starts with a carriage return and the erase-to-end-of-line escape. A line erases
    // the status, ends with a line feed and draws no status again until the next status call.
    // clearStatus leaves only the erase.
    QCOMPARE(buffer.data(), QByteArray("\r\x1b[KConverting a.ps: page 2"
                                       "\r\x1b[K[1/2] b.ps: 1 page\n"
                                       "\r\x1b[KConverting a.ps: page 4"
                                       "\r\x1b[K"));

    QBuffer pipe;
    pipe.open(QIODevice::WriteOnly);
    // Written as a pipe, status text is dropped and only whole lines reach the output.
    ConsoleOutput piped(pipe, false);
    piped.status("Converting a.ps: page 2");
    piped.line("[1/2] b.ps: 1 page");
    QCOMPARE(pipe.data(), QByteArray("[1/2] b.ps: 1 page\n"));

    // A long document in colour takes long enough for its pages to be shown as they come.
    const QString in = folder.filePath("terminal-in");
    const QString out = folder.filePath("terminal-out");
    QVERIFY(QDir().mkpath(in) && QDir().mkpath(out));
    WritePostScript(in + "/long.ps", 12, 612, 792);
    CommandLine line = ConversionTo(out, {in + "/long.ps"});
    // Run with true as the last argument, the messages must carry rewritten status lines while the
    // pages are drawn.
    const Batch batch = Convert(line, {}, true);
    QCOMPARE(batch.status, 0);
    QVERIFY2(batch.messages.contains("\r\x1b[KConverting long.ps: page "),
             qPrintable(batch.messages));
    // The summary line ends the messages, after the last status has been erased.
    QVERIFY(batch.messages.endsWith("written.\n"));

    // One file of every page has no page number in its name: Ghostscript's lines tell them.
    line.format = PageFormat::Tiff;
    line.onePerDocument = true;
    const Batch oneFile = Convert(line, {}, true);
    QCOMPARE(oneFile.status, 0);
    QVERIFY2(oneFile.messages.contains("\r\x1b[KConverting long.ps: page "),
             qPrintable(oneFile.messages));
}

void ScriptingTest::onlyATerminalThatKnowsEscapesGetsThem_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QByteArray>("kind"); // TERM; unset when null
    QTest::addColumn<bool>("rewrites");
    QTest::newRow("a terminal") << true << QByteArray("xterm-256color") << true;
    QTest::newRow("a dumb terminal") << true << QByteArray("dumb") << false;
    // A null QByteArray makes the test unset TERM rather than set it empty.
    QTest::newRow("a terminal of no kind") << true << QByteArray() << false;
    QTest::newRow("a pipe") << false << QByteArray("xterm-256color") << false;
}

void ScriptingTest::onlyATerminalThatKnowsEscapesGetsThem()
{
    QFETCH(bool, terminal);
    QFETCH(QByteArray, kind);
    QFETCH(bool, rewrites);
    int ends[2] = {-1, -1};
    if (terminal) {
        // A pseudo-terminal pair. ends[0] is the controlling side and ends[1] the terminal side,
        // opened by its name. O_NOCTTY keeps either from becoming the test's controlling terminal.
        ends[0] = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(ends[0] >= 0 && ::grantpt(ends[0]) == 0 && ::unlockpt(ends[0]) == 0);
        ends[1] = ::open(::ptsname(ends[0]), O_RDWR | O_NOCTTY);
    } else {
        // ends[1] is the pipe's write end, which is the one checked below.
        QCOMPARE(::pipe(ends), 0);
    }
    QVERIFY(ends[1] >= 0);
    const QByteArray before = qgetenv("TERM");
    if (kind.isNull())
        qunsetenv("TERM");
    else
        qputenv("TERM", kind);

    const bool canRewrite = ConsoleOutput::CanRewriteLines(ends[1]);

    // TERM is put back before any check can end the test.
    qputenv("TERM", before);
    ::close(ends[0]);
    ::close(ends[1]);
    QCOMPARE(canRewrite, rewrites);
}

QTEST_MAIN(ScriptingTest)
#include "cli_scripting.moc"
