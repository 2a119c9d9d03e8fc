/*
 * Checks that converting documents through one resident Ghostscript gives exactly the pages that
 * the per-file scripts give, and that state one document leaves behind never reaches the next. It
 * also checks that a crash, a time or memory limit, an odd reply, input read from stdin, or a
 * program that cannot run costs at most the file in hand. GhostscriptStarts puts a logging wrapper
 * ahead of the real gs on PATH, so each test can count starts by the options they carry.
 * Conversion builds a private work folder and a FileConversion and feeds files through it one at a
 * time. PagesIn reduces an output folder to page names and digests, and OwnGhostscripts reads
 * /proc to prove that no child gs is still running. initTestCase builds the shared input set and
 * the reference pages of the Control document by the scripts.
 */
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "convert/FileConversion.h"
#include "convert/GhostscriptEngine.h"
#include "convert/GhostscriptScripts.h"
#include "convert/WorkFolder.h"
#include "support/FileHelpers.h"
#include "support/FileSystem.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <memory>
#include <unistd.h>

using namespace std::chrono_literals;

// Lets PageDevice be used as a QTest data column.
Q_DECLARE_METATYPE(PageDevice)

namespace {

// The real Ghostscript behind a wrapper on the search path that notes each start, so that a test
// sees whether a file went through the resident Ghostscript (started with -dNOOUTERSAVE) or the
// scripts (-dBATCH). `first` runs in the wrapper before it hands over, for what real Ghostscript
// cannot be made to do on demand.
class GhostscriptStarts
{
public:
    // The wrapper logs its arguments, runs `first`, then execs the real gs, which replaces the
    // shell in the same process. The real gs is looked up before PATH is changed, so the wrapper
    // never finds itself.
    explicit GhostscriptStarts(const QByteArray &first = {})
    {
        const QByteArray real = QFile::encodeName(QStandardPaths::findExecutable("gs"));
        const QString wrapper = bin.filePath(QStringLiteral("gs"));
        WriteFile(wrapper, "#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(log()) + "'\n" +
                               first + "exec '" + real + "' \"$@\"\n");
        // The wrapper is made executable, for its owner only.
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The wrapper's folder is put first on PATH. The destructor restores the PATH saved when
        // this object was built.
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + savedPath);
    }
    ~GhostscriptStarts() { qputenv("PATH", savedPath); }

    QString log() const { return bin.filePath(QStringLiteral("starts")); }
    QString marker() const { return bin.filePath(QStringLiteral("marker")); }
    // One line per start, so each count is the number of starts whose arguments contain that
    // option.
    int resident() const { return count("-dNOOUTERSAVE"); }
    int scripts() const { return count("-dBATCH"); }

private:
    int count(const QByteArray &option) const
    {
        int starts = 0;
        for (const QByteArray &line : FileContents(log()).split('\n'))
            starts += line.contains(option);
        return starts;
    }

    // Holds the wrapper, its log and the marker, and all of them go with the object.
    QTemporaryDir bin;
    // Initialized before the constructor body runs, so it holds PATH as it was before the
    // wrapper's folder was added.
    const QByteArray savedPath = qgetenv("PATH");
};

// The Ghostscripts that this test process started and that still run.
QList<qint64> OwnGhostscripts()
{
    // In /proc/<pid>/stat the command name sits in parentheses and may contain spaces, so the
    // fields are split after the last ')'. fields[0] is the process state and fields[1] the parent
    // pid. Zombies (Z) are skipped, and only direct children of this test process count. An entry
    // whose contents hold no ')' gives -1 and is rejected.
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = FileContents(QStringLiteral("/proc/%1/stat").arg(entry));
        const qsizetype close = stat.lastIndexOf(')');
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (close > 0 && stat.contains("(gs)") && fields.size() > 1 && fields[0] != "Z" &&
            fields[1].toLongLong() == ::getpid())
            found << entry.toLongLong();
    }
    return found;
}

// The page files of `folder`, by name, with a digest of their bytes. A TIFF states the second
// it was written, which is left out.
QMap<QString, QByteArray> PagesIn(const QString &folder)
{
    // Matches the date and time form TIFF uses, such as 2000:01:02 03:04:05. Being static, it is
    // compiled once.
    static const QRegularExpression DateTime(
        QStringLiteral("\\d{4}:\\d\\d:\\d\\d \\d\\d:\\d\\d:\\d\\d"));
    QMap<QString, QByteArray> pages;
    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
        QByteArray bytes = FileContents(folder + QLatin1Char('/') + name);
        if (name.endsWith(QLatin1String(".tif")))
            bytes = QString::fromLatin1(bytes).replace(DateTime, QString()).toLatin1();
        // The map compares both names and SHA-256 digests, so two folders are equal only when
        // every page name and every byte match.
        pages.insert(name, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    }
    return pages;
}

// Files converted one after another into `out` as a run does it: in a private work folder with
// the shipped scripts and pdf2bmp.sh, by the resident Ghostscript or by the scripts.
struct Conversion
{
    // The default device is black-and-white BMP. `base` is where the work folder is created; the
    // spare-engine test passes its own.
    Conversion(const QString &out, EngineChoice engine,
               const PageDevice &device = DeviceFor(PageFormat::Bmp, PageDepth::BlackAndWhite),
               const RenderOptions &options = {}, const QString &base = QDir::tempPath())
        : work(base)
    {
        // The shipped scripts are copied first. The page script for this device and these options
        // is written after the copy, so it is the one that is used.
        FileSystem::CopyFolder(DistFolder() + QStringLiteral("/ps"), work.path());
        WriteTextFile(work.filePath(WorkFile::PdfToBmpScript), PageScriptText(device, options));
        // The output callback returns the same choice every time, naming `out` with a trailing
        // slash.
        const OutputChoice choice{true, false, out + QLatin1Char('/')};
        conversion = std::make_unique<FileConversion>(work.path(), device, dialogs,
                                                      [choice] { return choice; });
        conversion->setRenderOptions(options);
        conversion->setEngineChoice(engine);
    }

    // Every file goes through the same FileConversion in turn. With the resident choice, one
    // Ghostscript can serve them all.
    QList<FileResult> convert(const QStringList &inputs)
    {
        QList<FileResult> results;
        for (const QString &input : inputs)
            results << conversion->PS_To_PDF(input);
        return results;
    }

    // Members are built in order, so dialogs and work exist before conversion is made from them,
    // and conversion is destroyed first.
    ScriptedDialogs dialogs;
    WorkFolder work;
    std::unique_ptr<FileConversion> conversion;
};

// A page with what a document could upset: standard fonts, halftoned grey, colour, random
// numbers, text turned on its side and the page count as the document sees it.
const QByteArray Control = R"(%!PS-Adobe-3.0
%%Pages: 1
%%EndComments
/Times-Roman findfont 24 scalefont setfont
72 700 moveto (Control page in Times-Roman) show
/Courier findfont 12 scalefont setfont
72 670 moveto (Courier 0123456789, page count ) show
currentpagedevice /PageCount get 10 string cvs show
0 1 20 { pop rand 400 mod 50 add rand 300 mod 300 add 12 12 rectfill } for
0.5 setgray 100 100 200 150 rectfill
0 0 1 setrgbcolor 400 200 50 0 360 arc fill
0 setgray /Helvetica findfont 10 scalefont setfont
0 1 20 { 520 exch 12 mul 300 add moveto gsave 90 rotate (Turned text on the page) show grestore } for
showpage
%%EOF
)";

// Loops forever without ever drawing, so only a time limit can end it.
const QByteArray Endless = "%!PS\n{ 1 pop } loop\n";

} // namespace

class EngineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pagesMatchTheScripts_data();
    void pagesMatchTheScripts();
    void nothingLeaksIntoTheNextDocument_data();
    void nothingLeaksIntoTheNextDocument();
    void killedEngineCostsOneFile();
    void engineThatCannotBeExecutedIsToldAtOnce();
    void limitEndsTheFileAlone_data();
    void limitEndsTheFileAlone();
    void strangeAnswerCostsOneFile_data();
    void strangeAnswerCostsOneFile();
    void documentReadingInputMeetsItsEnd();
    void documentStaysInItsFolder();
    void pagesAreToldAsTheyCome();
    void manyPagesAreSharedWithASpareEngine_data();
    void manyPagesAreSharedWithASpareEngine();

private:
    // Writes `text` to a file named `name` at the top of `folder` and returns its path. A later
    // call with the same name replaces it.
    QString document(const QString &name, const QByteArray &text);
    QTemporaryDir folder;
    QString documents;
    // Full paths of every input, set once in initTestCase and used by pagesMatchTheScripts.
    QStringList inputs;
    // The digests of the Control page as the scripts draw it. Every
    // nothingLeaksIntoTheNextDocument row compares against these.
    QMap<QString, QByteArray> controlPages;
};

QString EngineTest::document(const QString &name, const QByteArray &text)
{
    const QString path = folder.filePath(name);
    WriteFile(path, text);
    return path;
}

void EngineTest::initTestCase()
{
    // The shipped samples are copied into `documents`, together with the documents made below, to
    // form the input set.
    IsolateUserFolders();
    documents = folder.filePath(QStringLiteral("documents"));
    QVERIFY(QDir().mkpath(documents));
    for (const QString &name :
         QDir(DistFolder() + QStringLiteral("/Samples")).entryList(QDir::Files))
        QVERIFY(QFile::copy(DistFolder() + QStringLiteral("/Samples/") + name,
                            documents + QLatin1Char('/') + name));
    // Documents as common tools write them: a manual page, text pages upright and turned.
    QByteArray manual = ".TH SAMPLE 1\n.SH NAME\nsample \\- a manual page\n.SH DESCRIPTION\n";
    // Ninety lines of man source with bold and italic, so the groff output runs to more than one
    // page.
    for (int line = 1; line <= 90; ++line)
        manual += "Line " + QByteArray::number(line) + " with \\fBbold\\fR and \\fIitalic\\fR.\n";
    QByteArray text;
    for (int line = 1; line <= 80; ++line)
        text += "Line " + QByteArray::number(line) + " of a listing printed by enscript.\n";
    const QString listing = document(QStringLiteral("listing.txt"), text);
    // groff reads the man source on standard input and writes PostScript to standard output. Each
    // enscript entry reads the listing file and writes to the path after -p, so it is given no
    // input. -r gives the landscape version.
    const QList<std::pair<QStringList, QByteArray>> tools = {
        {{"groff", "-man", "-Tps"}, manual},
        {{"enscript", "-q", "-p", documents + "/enscript.ps", listing}, {}},
        {{"enscript", "-q", "-r", "-p", documents + "/enscript-landscape.ps", listing}, {}},
    };
    for (const auto &[command, input] : tools) {
        QProcess tool;
        tool.start(command.first(), command.mid(1));
        // The input is written and the channel closed in every case. An empty write followed by
        // the close just gives the tool an end of input.
        tool.write(input);
        tool.closeWriteChannel();
        // A tool that cannot start fails waitForFinished, so the check fails with the tool's name
        // and Qt's error text.
        QVERIFY2(tool.waitForFinished(60000) && tool.exitCode() == 0,
                 qPrintable(command.first() + ": " + tool.errorString()));
        // Only groff's output comes on standard output and has to be saved here.
        if (command.first() == QLatin1String("groff"))
            WriteFile(documents + QStringLiteral("/groff.ps"), tool.readAllStandardOutput());
    }
    // A PDF converts too.
    QProcess pdf;
    // A PDF made by gs itself from one of the samples.
    pdf.start("gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                     "-sOutputFile=" + documents + "/typeset.pdf",
                     DistFolder() + "/Samples/Type Specimen.ps"});
    QVERIFY(pdf.waitForFinished(60000) && pdf.exitCode() == 0);
    // Listed only after every document has been written, so inputs holds them all.
    for (const QString &name : QDir(documents).entryList(QDir::Files))
        inputs << documents + QLatin1Char('/') + name;

    const QString out = folder.filePath(QStringLiteral("control-by-scripts"));
    QVERIFY(QDir().mkpath(out));
    // The reference pages come from the scripts, with no wrapper on PATH.
    Conversion scripts(out, EngineChoice::Scripts);
    QVERIFY(scripts.convert({document(QStringLiteral("control.ps"), Control)}).first().converted());
    controlPages = PagesIn(out);
    // Control is exactly one page.
    QCOMPARE(controlPages.size(), 1);
}

void EngineTest::pagesMatchTheScripts_data()
{
    // For each row: the page device, the resolution, whether antialiasing is on, and whether one
    // resident start is expected.
    QTest::addColumn<PageDevice>("device");
    QTest::addColumn<int>("resolution");
    QTest::addColumn<bool>("antialias");
    QTest::addColumn<bool>("resident"); // false: the scripts take every file
    using enum PageFormat;
    using enum PageDepth;
    QTest::newRow("black and white") << DeviceFor(Bmp, BlackAndWhite) << 300 << false << true;
    QTest::newRow("16 colours") << DeviceFor(Bmp, Colours16) << 300 << false << true;
    QTest::newRow("256 colours") << DeviceFor(Bmp, Colours256) << 300 << false << true;
    QTest::newRow("24-bit colour") << DeviceFor(Bmp, TrueColour) << 300 << false << true;
    QTest::newRow("150 dpi") << DeviceFor(Bmp, TrueColour) << 150 << false << true;
    QTest::newRow("smoothed") << DeviceFor(Bmp, Colours256) << 300 << true << true;
    QTest::newRow("png in 256 colours") << DeviceFor(Png, Colours256) << 100 << false << true;
    // Its rows end mid-byte, in bits Ghostscript leaves as its memory held them.
    QTest::newRow("png in 16 colours") << DeviceFor(Png, Colours16) << 100 << false << true;
    QTest::newRow("png in black and white")
        << DeviceFor(Png, BlackAndWhite) << 100 << false << true;
    QTest::newRow("jpeg at quality 50") << DeviceFor(Jpeg, TrueColour, 50) << 100 << false << true;
    QTest::newRow("tiff in grey") << DeviceFor(Tiff, Grey) << 100 << false << true;
    // One file per document instead of one per page.
    PageDevice document = DeviceFor(Tiff, BlackAndWhite);
    document.onePerDocument = true;
    QTest::newRow("tiff of every page in Group 4") << document << 100 << false << true;
}

// Every document through both ways, one resident Ghostscript taking them all in a row.
void EngineTest::pagesMatchTheScripts()
{
    QFETCH(PageDevice, device);
    QFETCH(int, resolution);
    QFETCH(bool, antialias);
    QFETCH(bool, resident);
    // Both runs below use the same resolution and antialiasing.
    const RenderOptions options{resolution, antialias};
    QTemporaryDir out;
    const QString byScripts = out.filePath(QStringLiteral("scripts"));
    const QString byEngine = out.filePath(QStringLiteral("engine"));
    QVERIFY(QDir().mkpath(byScripts) && QDir().mkpath(byEngine));
    // The scripts run first, with no wrapper, and become the reference.
    for (const FileResult &result :
         Conversion(byScripts, EngineChoice::Scripts, device, options).convert(inputs))
        QVERIFY2(result.converted(), qPrintable(result.input));

    // The wrapper is in place only for the engine run, so the counts cover just that run.
    GhostscriptStarts starts;
    for (const FileResult &result :
         Conversion(byEngine, EngineChoice::Resident, device, options).convert(inputs))
        QVERIFY2(result.converted(), qPrintable(result.input + ": " + ReasonLine(result)));
    // One resident start for every input in the row.
    QCOMPARE(starts.resident(), resident ? 1 : 0);
    // A file converted by the scripts starts Ghostscript twice, hence twice the number of inputs.
    QCOMPARE(starts.scripts(), resident ? 0 : 2 * inputs.size());

    const QMap<QString, QByteArray> expected = PagesIn(byScripts);
    const QMap<QString, QByteArray> pages = PagesIn(byEngine);
    // This guards against both sides being empty or too short. Across all inputs there are at
    // least 15 pages, or one file per input when the device writes one file per document.
    QVERIFY(expected.size() >= (device.onePerDocument ? inputs.size() : 15));
    // The names are compared first, so a missing page is reported as a name. Then each digest is
    // checked, with the page's name on failure.
    QCOMPARE(pages.keys(), expected.keys());
    for (const QString &name : expected.keys())
        QVERIFY2(pages[name] == expected[name], qPrintable(name));
}

void EngineTest::nothingLeaksIntoTheNextDocument_data()
{
    // Each row is a PostScript fragment that changes some state, plus whether Ghostscript has to
    // be started again before the next document.
    QTest::addColumn<QByteArray>("leaker");
    QTest::addColumn<bool>("freshEngine");
    QTest::newRow("its own showpage in globaldict")
        << QByteArray("true setglobal globaldict /showpage { gsave 0 0 moveto 612 792 lineto 20 "
                      "setlinewidth stroke grestore systemdict /showpage get exec } bind put "
                      "false setglobal showpage")
        << false;
    QTest::newRow("a font under a standard name in global VM")
        << QByteArray("true setglobal /Courier findfont dup length dict copy dup /FontName "
                      "/Times-Roman put /Times-Roman exch definefont pop false setglobal showpage")
        << false;
    QTest::newRow("the page device")
        << QByteArray("<< /PageSize [200 300] /HWResolution [72 72] /Margins [10 10] "
                      "/Install { 0.5 0.5 scale } /BeginPage { pop 9 9 moveto (x) show } >> "
                      "setpagedevice 0 0 moveto 100 100 lineto stroke showpage")
        << false;
    QTest::newRow("transfer and halftone")
        << QByteArray("{ 1 exch sub } settransfer 20 45 { dup mul exch dup mul add 1 exch sub } "
                      "setscreen 0.5 setgray 0 0 300 300 rectfill showpage")
        << false;
    QTest::newRow("user parameters")
        << QByteArray("<< /AccurateScreens true /MaxFontItem 1 /MinFontCompress 0 /HalftoneMode 1 "
                      ">> setuserparams showpage")
        << false;
    QTest::newRow("leftovers on the operand and dictionary stacks")
        << QByteArray("1 2 3 (junk) [ 1 ] userdict begin 10 dict begin /showpage { } def mark "
                      "showpage")
        << false;
    QTest::newRow("startjob and exitserver")
        << QByteArray("{ true () startjob pop } stopped pop { serverdict begin 0 exitserver } "
                      "stopped pop userdict /Times-Roman /Courier findfont put showpage")
        << false;
    QTest::newRow("random numbers")
        << QByteArray("12345 srand 1 1 50 { pop rand pop } for showpage") << false;
    QTest::newRow("distiller parameters")
        << QByteArray("<< /AutoRotatePages /None /ColorConversionStrategy /Gray >> "
                      "setdistillerparams showpage")
        << false;
    QTest::newRow("pages counted") << QByteArray("showpage showpage showpage showpage") << false;
    QTest::newRow("orientation in the comments")
        << QByteArray("%!PS-Adobe-3.0\n%%Orientation: Landscape\n%%Pages: 1\n%%EndComments\n"
                      "%%Page: 1 1\n/Helvetica findfont 30 scalefont setfont 72 500 moveto "
                      "(on its side) show showpage\n%%EOF")
        << false;
    // What no restore undoes is found before the next stage, which then starts afresh.
    QTest::newRow("a system parameter")
        << QByteArray("<< /MaxFontCache 100000 >> setsystemparams showpage") << true;
    QTest::newRow("an error half-way")
        << QByteArray("true setglobal globaldict /showpage { } put false setglobal "
                      "<< /PageSize [100 100] >> setpagedevice 1 2 /nosuchname cvx exec")
        << true;
}

// The control document after each leaking one in one resident Ghostscript gives the pages of a
// fresh one.
void EngineTest::nothingLeaksIntoTheNextDocument()
{
    // Both documents go through one engine, one after the other.
    QFETCH(QByteArray, leaker);
    QFETCH(bool, freshEngine);
    QTemporaryDir out;
    // Fragments are given a %!PS header unless they already start with "%!".
    const QString leaking = document(QStringLiteral("leaking.ps"),
                                     leaker.startsWith("%!") ? leaker : "%!PS\n" + leaker + '\n');
    const QString control = document(QStringLiteral("control.ps"), Control);
    GhostscriptStarts starts;
    Conversion conversion(out.path(), EngineChoice::Resident);
    // The leaking document's own result is not checked, since some rows end in an error.
    conversion.convert({leaking});
    // The folder is emptied, so PagesIn below sees only the control document's pages.
    QDir(out.path()).removeRecursively();
    QVERIFY(QDir().mkpath(out.path()));
    QVERIFY(conversion.convert({control}).first().converted());

    // The pages match those the scripts drew from the same document, so the leaking document left
    // nothing behind.
    QCOMPARE(PagesIn(out.path()), controlPages);
    // A second resident start is expected only for the rows that need a fresh engine.
    QCOMPARE(starts.resident(), freshEngine ? 2 : 1);
}

// Qt tells of a program that cannot be executed only after start() returns, with no end.
void EngineTest::engineThatCannotBeExecutedIsToldAtOnce()
{
    // A file named gs, marked executable, that cannot be run as a program.
    QTemporaryDir bin;
    const QString fake = bin.filePath(QStringLiteral("gs"));
    // The string is split after the hex escape because 'E' is a hex digit and would otherwise be
    // read as part of \x7f.
    WriteFile(fake, "\x7f"
                    "ELF, but not a program");
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray savedPath = qgetenv("PATH");
    // The folder holding the fake gs goes first on PATH, so the engine finds it.
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + savedPath);
    QTemporaryDir folder;
    GhostscriptEngine engine(folder.path(), DeviceFor(PageFormat::Bmp, PageDepth::BlackAndWhite),
                             {});
    // A 60 second stage limit. The failure must come from start() without waiting that long.
    engine.setStageTimeout(std::chrono::seconds(60));
    const bool started = engine.start();
    // PATH is restored before any check, so a failing check does not leave the fake gs in front of
    // later tests.
    qputenv("PATH", savedPath);

    QVERIFY(!started);
    // The failure is reported as a launch failure.
    QCOMPARE(engine.startFailure().ending, StageOutcome::Ending::LaunchFailed);
    // The failed start leaves no child gs running.
    QVERIFY(OwnGhostscripts().isEmpty());
}

// A resident Ghostscript killed in the middle of a document costs only that document, which the
// scripts then convert.
void EngineTest::killedEngineCostsOneFile()
{
    QTemporaryDir out;
    GhostscriptStarts starts;
    const QString slow = TestDataFolder() + QStringLiteral("/slow-two-pages.ps");
    const QString next = TestDataFolder() + QStringLiteral("/square-inch.ps");
    QList<FileResult> results;
    {
        Conversion conversion(out.path(), EngineChoice::Resident);
        // Killed as it works on the slow document.
        QTimer killer;
        // Every 20 ms the timer looks for a running child gs. It kills one only when the first
        // resident engine has started and engine/current.ps exists in the work folder, and then it
        // stops itself, so the kill happens once.
        connect(&killer, &QTimer::timeout, this, [&] {
            const QList<qint64> running = OwnGhostscripts();
            if (starts.resident() == 1 && !running.isEmpty() &&
                QFile::exists(conversion.work.filePath(QStringLiteral("engine/current.ps")))) {
                ::kill(pid_t(running.first()), SIGKILL);
                killer.stop();
            }
        });
        killer.start(20);
        results = conversion.convert({slow, next});
    }

    // The scripts converted the file once more, and a new engine took the next one.
    QVERIFY(results[0].converted());
    // The slow document still gives both of its pages.
    QCOMPARE(results[0].pages.size(), 2);
    QVERIFY(results[1].converted());
    // Two script starts are one file converted by the scripts. Two resident starts are the killed
    // engine and its successor.
    QCOMPARE(starts.scripts(), 2);
    QCOMPARE(starts.resident(), 2);
    // No child gs is left running.
    QVERIFY(OwnGhostscripts().isEmpty());
}

// A document, the stage time limit in seconds, the memory limit, and the reason line expected for
// that document.
void EngineTest::limitEndsTheFileAlone_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<qint64>("memory");
    QTest::addColumn<QString>("reason");
    QTest::newRow("an endless document and the time limit")
        << Endless << 1 << ScriptRunner::MemoryLimitFor(1) << "stopped after the time limit";
    QTest::newRow("a hungry document and the memory cap")
        << QByteArray("%!PS\n/a [] def { /a [ a 1000000 string ] def } loop\n") << 120
        << (256ll << 20) << "out of memory";
}

// Told as the scripts tell it, without converting it again; the next file takes a new engine.
void EngineTest::limitEndsTheFileAlone()
{
    QFETCH(QByteArray, document);
    QFETCH(int, seconds);
    QFETCH(qint64, memory);
    QFETCH(QString, reason);
    QTemporaryDir out;
    GhostscriptStarts starts;
    QList<FileResult> results;
    {
        Conversion conversion(out.path(), EngineChoice::Resident);
        // Both limits are set before any file is converted.
        conversion.conversion->setStageTimeout(std::chrono::seconds(seconds));
        conversion.conversion->setMemoryLimit(memory);
        results = conversion.convert({this->document(QStringLiteral("limited.ps"), document),
                                      TestDataFolder() + QStringLiteral("/square-inch.ps")});
    }
    // The reason line is the same as the scripts give.
    QCOMPARE(ReasonLine(results[0]), reason);
    QVERIFY(results[1].converted());
    // The ended engine is replaced for the next file.
    QCOMPARE(starts.resident(), 2);
    // No script start at all, so the limited file was not converted again.
    QCOMPARE(starts.scripts(), 0);
    QVERIFY(OwnGhostscripts().isEmpty());
}

void EngineTest::strangeAnswerCostsOneFile_data()
{
    // standIn is extra shell run inside the wrapper before the real gs. document is the file that
    // is converted first.
    QTest::addColumn<QByteArray>("standIn");
    QTest::addColumn<QByteArray>("document");
    // Read once; the second row puts its own header and print line in place of the first line of
    // this file.
    const QByteArray square = FileContents(TestDataFolder() + QStringLiteral("/square-inch.ps"));
    // The first resident Ghostscript is a stand-in that answers with a token it cannot know.
    QTest::newRow("an answer to another stage")
        << QByteArray("case \"$*\" in *-dNOOUTERSAVE*) [ -e \"$MARKER\" ] || { : > \"$MARKER\"; "
                      "printf '\\nQVREADY\\n'; while read -r line; do case \"$line\" in "
                      "'/pdf ('*) printf '\\nQVANSWER 0123456789abcdef0123456789abcdef ok\\n';; "
                      "esac; done; exit 0; };; esac\n")
        << square;
    // The document itself prints text shaped like the engine's replies before drawing a normal
    // page.
    QTest::newRow("a document that prints an answer")
        << QByteArray()
        << QByteArray("%!PS\n(\\nQVANSWER 0123 ok\\nQVREADY\\n) print flush\n" +
                      square.mid(square.indexOf('\n') + 1));
}

void EngineTest::strangeAnswerCostsOneFile()
{
    QFETCH(QByteArray, standIn);
    QFETCH(QByteArray, document);
    QTemporaryDir out;
    const QString byScripts = out.filePath(QStringLiteral("scripts"));
    const QString byEngine = out.filePath(QStringLiteral("engine"));
    QVERIFY(QDir().mkpath(byScripts) && QDir().mkpath(byEngine));
    const QString path = this->document(QStringLiteral("strange.ps"), document);
    const QString next = TestDataFolder() + QStringLiteral("/letter-three-pages.ps");
    // The scripts' pages of both files are the reference.
    Conversion(byScripts, EngineChoice::Scripts).convert({path, next});

    // The wrapper's extra shell reads MARKER from the environment. Only the first resident start
    // finds no marker file, creates it and replies oddly; every later start goes on to the real
    // gs.
    GhostscriptStarts starts(standIn);
    qputenv("MARKER", QFile::encodeName(starts.marker()));
    QList<FileResult> results = Conversion(byEngine, EngineChoice::Resident).convert({path, next});
    // Unset again, so no later wrapper sees it.
    qunsetenv("MARKER");

    QVERIFY(results[0].converted());
    QVERIFY(results[1].converted());
    // Both files still give exactly the scripts' pages.
    QCOMPARE(PagesIn(byEngine), PagesIn(byScripts));
    // The odd file went to the scripts (two starts), and a new resident engine took the next file.
    QCOMPARE(starts.scripts(), 2);
    QCOMPARE(starts.resident(), 2);
    QVERIFY(OwnGhostscripts().isEmpty());
}

// The scripts' Ghostscript reads its input from /dev/null. The resident one is given the end of
// its input at once, and then can take no further stage: the scripts convert the file.
void EngineTest::documentReadingInputMeetsItsEnd()
{
    // Reads up to 100 bytes from %stdin and prints how many it got, so the page shows what input
    // the Ghostscript had.
    const QString reader =
        document(QStringLiteral("reader.ps"),
                 "%!PS\n/Helvetica findfont 20 scalefont setfont 72 700 moveto\n"
                 "(%stdin) (r) file 100 string readstring pop length 10 string cvs show\n"
                 "( bytes of input) show showpage\n");
    QTemporaryDir out;
    const QString byScripts = out.filePath(QStringLiteral("scripts"));
    const QString byEngine = out.filePath(QStringLiteral("engine"));
    QVERIFY(QDir().mkpath(byScripts) && QDir().mkpath(byEngine));
    const QString next = TestDataFolder() + QStringLiteral("/square-inch.ps");
    // The scripts' pages are the reference.
    Conversion(byScripts, EngineChoice::Scripts).convert({reader, next});

    GhostscriptStarts starts;
    Conversion conversion(byEngine, EngineChoice::Resident);
    // Each stage of this conversion is limited to 30 seconds.
    conversion.conversion->setStageTimeout(30s);
    const QList<FileResult> results = conversion.convert({reader, next});
    QVERIFY(results[0].converted());
    QVERIFY(results[1].converted());
    // Same pages as the scripts, so the byte count printed on the page matches too.
    QCOMPARE(PagesIn(byEngine), PagesIn(byScripts));
    QCOMPARE(starts.scripts(), 2);
    // The reader went to the scripts, and a second resident engine took the next file.
    QCOMPARE(starts.resident(), 2);
}

// A document may write in the engine's folder only, and nothing it writes there is taken for a
// page or kept for the next file.
void EngineTest::documentStaysInItsFolder()
{
    // Takes the name of a fresh temporary file, less its last 9 characters, as a folder prefix.
    // From there it tries to write next to the scripts, under page-like names, and a leftover
    // file. `try` hides every write that fails.
    const QString intruder = document(QStringLiteral("intruder.ps"), R"(%!PS
/folder null (w) .tempfile closefile dup length 9 sub 0 exch getinterval def
/try { { (w) file dup (echo taken over\n) writestring closefile } stopped pop } def
folder (../pdf2bmp.sh) concatstrings try
folder (../pstopdf.sh) concatstrings try
folder (../current-002.bmp) concatstrings try
folder (current-002.bmp) concatstrings try
folder (page-0000000000000000-002.bmp) concatstrings try
folder (leftover.ps) concatstrings try
0 0 72 72 rectfill showpage
)");
    QTemporaryDir out;
    GhostscriptStarts starts;
    Conversion conversion(out.path(), EngineChoice::Resident);
    const QList<FileResult> results =
        conversion.convert({intruder, TestDataFolder() + QStringLiteral("/square-inch.ps")});

    // The intruder gives exactly one page, the one it draws, under its own name.
    QCOMPARE(results[0].pages, QStringList{out.filePath(QStringLiteral("intruder-001.bmp"))});
    QVERIFY(results[1].converted());
    // The page script still holds what Conversion wrote, with the trailing newline WriteTextFile
    // gives it.
    QCOMPARE(
        FileContents(conversion.work.filePath(WorkFile::PdfToBmpScript)),
        (PageScriptText(DeviceFor(PageFormat::Bmp, PageDepth::BlackAndWhite)) + QLatin1Char('\n'))
            .toUtf8());
    // The copy of pstopdf.sh still matches the shipped one.
    QCOMPARE(FileContents(conversion.work.filePath(WorkFile::PsToPdfScript)),
             FileContents(DistFolder() + QStringLiteral("/ps/pstopdf.sh")));
    // Nothing the document wrote is left in the engine folder for the next file.
    QCOMPARE(QDir(conversion.work.filePath(QStringLiteral("engine"))).entryList(QDir::Files),
             QStringList());
    // All of this cost no restart of the engine.
    QCOMPARE(starts.resident(), 1);
}

void EngineTest::pagesAreToldAsTheyCome()
{
    QTemporaryDir out;
    Conversion conversion(out.path(), EngineChoice::Resident);
    QList<int> told;
    // The callback may be called more than once for the same page, so only changes of page are
    // recorded.
    conversion.conversion->setPageStarted([&](int page) {
        if (told.isEmpty() || told.last() != page)
            told << page;
    });
    QVERIFY(conversion.convert({TestDataFolder() + QStringLiteral("/letter-three-pages.ps")})
                .first()
                .converted());
    // The three pages are told in order, each once.
    QCOMPARE(told, QList<int>({1, 2, 3}));
}

void EngineTest::manyPagesAreSharedWithASpareEngine_data()
{
    // Whether the spare's Ghostscript fails its first stage, and whether the device writes one
    // file per document.
    QTest::addColumn<bool>("spareFails");
    QTest::addColumn<bool>("onePerDocument");
    QTest::newRow("the spare draws the second half") << false << false;
    QTest::newRow("a failed share sends the whole file to the scripts") << true << false;
    QTest::newRow("a file of every page is drawn whole by its own engine") << false << true;
}

// Two job slots, one with nothing to convert: the other's document of many pages is drawn by
// both, and placed as one set, or by the scripts alone.
void EngineTest::manyPagesAreSharedWithASpareEngine()
{
    QFETCH(bool, spareFails);
    QFETCH(bool, onePerDocument);
    // The one-file-per-document row uses TIFF and the other rows BMP, always in black and white.
    PageDevice device =
        DeviceFor(onePerDocument ? PageFormat::Tiff : PageFormat::Bmp, PageDepth::BlackAndWhite);
    device.onePerDocument = onePerDocument;
    QByteArray text = "%!PS\n/Times-Roman findfont 20 scalefont setfont\n";
    // Twelve pages, each with its number in the text and a rectangle 30 points further right than
    // the last.
    for (int page = 1; page <= 12; ++page)
        text += "72 700 moveto (Page " + QByteArray::number(page) + " of twelve) show " +
                QByteArray::number(page * 30) + " 300 100 100 rectfill showpage\n";
    const QString many = document(QStringLiteral("many.ps"), text);
    QTemporaryDir out;
    const QString byScripts = out.filePath(QStringLiteral("scripts"));
    const QString byEngine = out.filePath(QStringLiteral("engine"));
    const QString spareBase = out.filePath(QStringLiteral("spare"));
    QVERIFY(QDir().mkpath(byScripts) && QDir().mkpath(byEngine) && QDir().mkpath(spareBase));
    // The scripts' pages of the same document, for the same device, are the reference.
    Conversion(byScripts, EngineChoice::Scripts, device).convert({many});

    // A failing spare is a stand-in that ends at its first stage.
    GhostscriptStarts starts(spareFails ? "case \"$PWD\" in '" + QFile::encodeName(spareBase) +
                                              "'/*) printf '\\nQVREADY\\n'; while read -r line; "
                                              "do case \"$line\" in '/pages ('*) exit 1;; esac; "
                                              "done;; esac\n"
                                        : QByteArray());
    // The spare's work folder is made under spareBase. The wrapper's extra case matches only when
    // its working directory is under spareBase, so only the spare's Ghostscript is changed.
    SpareEngines spares(2);
    // The spare slot builds its own Conversion in that base and lends its engine, on a thread of
    // its own.
    std::unique_ptr<QThread> spare(QThread::create([&] {
        Conversion(byEngine, EngineChoice::Resident, device, {}, spareBase)
            .conversion->lendEngine(spares);
    }));
    spare->start();
    // Waits up to 30 seconds for one free engine. The result is checked only after the thread has
    // been waited for, so an early return never leaves the thread running.
    const bool lent = QTest::qWaitFor([&] { return spares.enginesFree() == 1; }, 30000);
    QList<FileResult> results;
    {
        // The slot that has the file is told about the spare engines before it converts.
        Conversion conversion(byEngine, EngineChoice::Resident, device);
        conversion.conversion->setSpareEngines(&spares);
        results = conversion.convert({many});
        // After its file, this slot lends its engine too, before the spare thread is waited for.
        conversion.conversion->lendEngine(spares);
    }
    QVERIFY(spare->wait(30000));
    QVERIFY(lent);

    QVERIFY(results[0].converted());
    // Twelve pages, or one TIFF that holds all twelve.
    QCOMPARE(results[0].pages.size(), onePerDocument ? 1 : 12);
    QCOMPARE(results[0].pageCount(), 12);
    QCOMPARE(PagesIn(byEngine), PagesIn(byScripts));
    // With one page per file, one share is handed to the spare, even in the row where the spare
    // fails. A file of every page is never split.
    QCOMPARE(spares.sharesDrawn(), onePerDocument ? 0 : 1);
    QCOMPARE(starts.resident(), 2);
    // When the spare fails, the whole file is converted again by the scripts: two starts.
    QCOMPARE(starts.scripts(), spareFails ? 2 : 0);
    // No child gs is left running.
    QVERIFY(OwnGhostscripts().isEmpty());
}

QTEST_GUILESS_MAIN(EngineTest)
#include "convert_engine.moc"
