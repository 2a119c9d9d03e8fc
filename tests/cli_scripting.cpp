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
#include <fcntl.h>
#include <unistd.h>

namespace {

QList<QJsonObject> ReportObjects(const QByteArray &report)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : report.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            qWarning("not a JSON object: %s", line.constData());
        objects << document.object();
    }
    return objects;
}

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

} // namespace

class ScriptingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void fileLists_data();
    void fileLists();
    void reportListsEveryInputOnce();
    void resolutionAndSmoothing();
    void signalStopsTheBatch_data();
    void signalStopsTheBatch();
    void twoHalvesMatchTheWhole();
    void pagesShowOnATerminal();

private:
    QTemporaryDir folder;
};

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
    for (const QString &name : names)
        list += QFile::encodeName(in + "/" + name) + (nullSeparated ? '\0' : '\n');
    WritePostScript(in + "/named.ps", 1, 72, 72);

    const QString listFile = root.filePath("list");
    WriteFile(listFile, list);
    CommandLine line = ConversionTo(out, {in + "/named.ps"});
    line.inputs.append({fromStandardInput ? "-" : listFile, true});
    line.nullSeparated = nullSeparated;
    line.quality = 0;
    line.reportFile = "-";
    const Batch batch = Convert(line, fromStandardInput ? list : QByteArray());

    QCOMPARE(batch.status, 0);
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
    expected.sort();
    QCOMPARE(FilesIn(out).keys(), expected);
}

void ScriptingTest::reportListsEveryInputOnce()
{
    const QString in = folder.filePath("report-in");
    const QString out = folder.filePath("report-out");
    QVERIFY(QDir().mkpath(in) && QDir().mkpath(out));
    WritePostScript(in + "/good.ps", 2, 72, 72);
    QFile::copy(TestDataFolder() + "/broken.ps", in + "/broken.ps");
    WritePostScript(in + "/~draft.ps", 1, 72, 72);
    const QByteArray undecodable = QFile::encodeName(in) + "/caf\xe9.ps";
    const int fd = ::open(undecodable.constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    const QString report = folder.filePath("report.jsonl");
    CommandLine line = ConversionTo(out, {in, folder.filePath("missing.ps")});
    line.quality = 0;
    line.reportFile = report;
    const Batch batch = Convert(line);

    QCOMPARE(batch.status, 1);
    const QList<QJsonObject> objects = ReportObjects(FileContents(report));
    QCOMPARE(objects.size(), 6);
    auto row = [&](int i) {
        const QJsonObject &object = objects[i];
        return QStringList{QFileInfo(object["input"].toString()).fileName(),
                           object["status"].toString(), object["reason"].toString(),
                           QString::number(object["pages"].toInt()),
                           QString::number(object["bitmaps"].toArray().size())};
    };
    QCOMPARE(row(0), (QStringList{"broken.ps", "failed", "Ghostscript failed", "0", "0"}));
    QCOMPARE(row(1), (QStringList{"good.ps", "converted", "", "2", "2"}));
    QCOMPARE(row(2), (QStringList{QString::fromUtf8("caf\xef\xbf\xbd.ps"), "skipped",
                                  "file name cannot be handled", "0", "0"}));
    QCOMPARE(objects[2]["input_bytes"].toString(), in + "/caf\\xe9.ps");
    QCOMPARE(row(3), (QStringList{"~draft.ps", "skipped", "name begins with ~", "0", "0"}));
    QCOMPARE(row(4),
             (QStringList{"missing.ps", "failed", "input missing or unreadable", "0", "0"}));
    QCOMPARE(objects[1]["bitmaps"].toArray().first().toString(), out + "/good-001.bmp");
    QVERIFY(objects[1]["seconds"].toDouble() > 0);
    const QJsonObject summary = objects[5];
    QCOMPARE(summary["summary"].toBool(), true);
    QCOMPARE(summary["inputs"].toInt(), 5);
    QCOMPARE(summary["converted"].toInt(), 1);
    QCOMPARE(summary["failed"].toInt(), 2);
    QCOMPARE(summary["skipped"].toInt(), 2);
    QCOMPARE(summary["pages"].toInt(), 2);
    QVERIFY2(batch.messages.contains("Skipped by the folder search (2):"),
             qPrintable(batch.messages));

    // A report that cannot be written is no success.
    line.inputs = {{in + "/good.ps", false}};
    line.reportFile = "/dev/full";
    const Batch full = Convert(line);
    QCOMPARE(full.status, 2);
    QVERIFY2(full.messages.contains("quorvane: the report /dev/full could not be written: "),
             qPrintable(full.messages));
    // Qt cannot remove a name it cannot decode.
    ::unlink(undecodable.constData());
}

void ScriptingTest::resolutionAndSmoothing()
{
    const QString in = folder.filePath("render-in");
    QVERIFY(QDir().mkpath(in));
    WriteFile(in + "/text.ps", "%!PS\n<< /PageSize [144 72] >> setpagedevice\n"
                               "/Helvetica findfont 20 scalefont setfont 8 28 moveto "
                               "(Quorvane) show showpage\n");
    QMap<QString, QString> bitmaps;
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
    QCOMPARE(plain.width, 600);
    QCOMPARE(plain.height, 300);
    QCOMPARE(half.width, plain.width / 2);
    QCOMPARE(half.height, plain.height / 2);
    QCOMPARE(ReadBitmapHeader(bitmaps["smooth"]).width, 600);
    const int sharp = DistinctColours(bitmaps["plain"]);
    const int smooth = DistinctColours(bitmaps["smooth"]);
    QVERIFY2(smooth > 4 * sharp,
             qPrintable(QStringLiteral("%1 against %2").arg(smooth).arg(sharp)));
}

void ScriptingTest::signalStopsTheBatch_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("terminate") << int(SIGTERM);
    QTest::newRow("terminal closed") << int(SIGHUP);
}

void ScriptingTest::signalStopsTheBatch()
{
    QFETCH(int, signal);
    QTemporaryDir root;
    const QString temporary = root.filePath("tmp");
    QVERIFY(QDir().mkpath(temporary));
    WriteFile(root.filePath("endless.ps"), "%!PS\n{ 1 pop } loop\n");
    WritePostScript(root.filePath("after.ps"), 1, 72, 72);
    QProcess quorvane;
    StartConversion(quorvane, temporary,
                    {"--beside", root.filePath("endless.ps"), root.filePath("after.ps")});
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessesIn(temporary).isEmpty(), 30000);

    ::kill(pid_t(quorvane.processId()), signal);
    QVERIFY(quorvane.waitForFinished(10000));
    QCOMPARE(quorvane.exitStatus(), QProcess::NormalExit);
    QCOMPARE(quorvane.exitCode(), 128 + signal);
    QVERIFY(ProcessesIn(temporary).isEmpty());
    QVERIFY(QDir(temporary).isEmpty());
    QVERIFY(!QFile::exists(root.filePath("after-001.bmp")));
    const QString messages = QString::fromUtf8(quorvane.readAllStandardError());
    QVERIFY2(messages.contains("after.ps: stopped"), qPrintable(messages));
}

void ScriptingTest::twoHalvesMatchTheWhole()
{
    const QString in = folder.filePath("halves-in");
    QVERIFY(QDir().mkpath(in));
    QByteArray whole;
    QList<QByteArray> paths;
    for (int i = 1; i <= 6; ++i) {
        const QString path = in + QStringLiteral("/doc%1.ps").arg(i);
        WritePostScript(path, i % 3 + 1, 72 * i, 72);
        paths << QFile::encodeName(path);
    }
    // Two versions of one name: each half must keep its own order, as the whole does.
    WritePostScript(in + "/doc.v1.ps", 2, 72, 72);
    WritePostScript(in + "/doc.v2.ps", 1, 144, 72);
    paths << QFile::encodeName(in + "/doc.v1.ps") << QFile::encodeName(in + "/doc.v2.ps");
    for (const QByteArray &path : paths)
        whole += path + '\n';
    const QString wholeList = folder.filePath("whole.list");
    WriteFile(wholeList, whole);
    const qsizetype cut = whole.indexOf('\n', whole.size() / 2) + 1;
    WriteFile(folder.filePath("half1.list"), whole.left(cut));
    WriteFile(folder.filePath("half2.list"), whole.mid(cut));

    const QString temporary = folder.filePath("halves-tmp");
    const QString one = folder.filePath("halves-one");
    const QString two = folder.filePath("halves-two");
    for (const QString &made : {temporary, one, two})
        QVERIFY(QDir().mkpath(made));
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
    for (QProcess *process : {&single, &first, &second}) {
        QVERIFY(process->waitForFinished(120000));
        QCOMPARE(process->exitCode(), 0);
    }

    QVERIFY(FilesIn(one) == FilesIn(two));
    QCOMPARE(FilesIn(one).size(), 14);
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
    ConsoleOutput terminal(buffer, true);
    terminal.status("Converting a.ps: page 2");
    terminal.status("Converting a.ps: page 2"); // unchanged: nothing to rewrite
    terminal.line("[1/2] b.ps: 1 page");
    terminal.status("Converting a.ps: page 4");
    terminal.clearStatus();
    QCOMPARE(buffer.data(), QByteArray("\r\x1b[KConverting a.ps: page 2"
                                       "\r\x1b[K[1/2] b.ps: 1 page\n"
                                       "\r\x1b[KConverting a.ps: page 4"
                                       "\r\x1b[K"));

    QBuffer pipe;
    pipe.open(QIODevice::WriteOnly);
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
    const Batch batch = Convert(line, {}, true);
    QCOMPARE(batch.status, 0);
    QVERIFY2(batch.messages.contains("\r\x1b[KConverting long.ps: page "),
             qPrintable(batch.messages));
    QVERIFY(batch.messages.endsWith("written.\n"));
}

QTEST_MAIN(ScriptingTest)
#include "cli_scripting.moc"
