/*
 * Runs the built converter as its own process over one three-page PostScript document and checks
 * every output format it offers, once with the resident engine and once with the scripts engine.
 * Converted starts a run with the shared resolution and a JSON report on standard output. It then
 * gathers the exit status, the standard error text and the per-file report records. Each page
 * written is read back twice, by QImageReader and through IdentifiedPages, and checked for size,
 * depth and greyness. A shell script named gs, put first on PATH, spoils what the page stage wrote
 * while still reporting success, so that such damage must fail the file.
 */
#include "BatchTesting.h"
#include "PageReadBack.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Three pages told apart by their sizes, in points; drawn at 36 dpi they are half as many pixels.
const QList<QSize> PageSizes = {{144, 72}, {72, 108}, {108, 144}};
// Passed as -r on every run. A page of P points comes out P * 36 / 72 pixels, so 144 points gives
// 72 pixels.
constexpr int Resolution = 36;

// What one conversion leaves behind: its exit status, its standard error text and its report
// objects.
struct Run
{
    // Stays -1 when the process does not finish within the wait, because Converted then returns
    // before reading anything.
    int status = -1;
    QString messages;
    QList<QJsonObject> records; // the report's, the summary left out
};

// The real program converts `inputs` into `out` with `options`, its report on standard output.
Run Converted(const QString &out, const QStringList &options, const QStringList &inputs,
              const QMap<QString, QString> &environment = {})
{
    // Its path is handed to StartConversion. quorvane is declared after it, so the process object
    // is destroyed first, ending any process still running before the directory is removed.
    QTemporaryDir temporary;
    QProcess quorvane;
    // The caller's options come first, then the fixed ones, then the inputs. The fixed options are
    // -r with Resolution, --report - for standard output, and -o naming the output folder.
    StartConversion(quorvane, temporary.path(),
                    options +
                        QStringList{"-r", QString::number(Resolution), "--report", "-", "-o", out} +
                        inputs,
                    environment);
    Run run;
    // Waits up to 120000 ms. On a timeout the Run goes back with status -1 and no messages or
    // records, so every status check in the callers fails.
    if (!quorvane.waitForFinished(120000))
        return run;
    run.status = quorvane.exitCode();
    run.messages = QString::fromUtf8(quorvane.readAllStandardError());
    // The object carrying a summary key is dropped, so records holds only the per-input entries,
    // in report order.
    for (const QJsonObject &object : ReportObjects(quorvane.readAllStandardOutput())) {
        if (!object.contains("summary"))
            run.records << object;
    }
    return run;
}

// Reduces a JSON array of paths to their bare file names, in array order, so a report can be
// compared with expected names whatever the output folder is.
QStringList Names(const QJsonValue &paths)
{
    QStringList names;
    for (const QJsonValue &path : paths.toArray())
        names << QFileInfo(path.toString()).fileName();
    return names;
}

// A Ghostscript on the search path that runs the real one and then damages what the page stage
// wrote, as a disk that fills up or a device that fails mid-way leaves it.
class DamagingGhostscript
{
public:
    // Writes a shell script named gs into its own temporary bin folder. A call whose arguments
    // include -sDEVICE=pdfwrite is passed to the real Ghostscript untouched. Any other call runs
    // it and exits with its status if it fails; otherwise the script runs the damage commands and
    // exits 0.
    explicit DamagingGhostscript(const QByteArray &damage)
    {
        const QString gs = bin.filePath(QStringLiteral("gs"));
        WriteFile(gs, "#!/bin/sh\n"
                      "case \"$*\" in *-sDEVICE=pdfwrite*) exec \"$REAL_GS\" \"$@\";; esac\n"
                      "\"$REAL_GS\" \"$@\" || exit\n" +
                          damage + "\nexit 0\n");
        // Owner read, write and execute only, which is enough for the script to be run through
        // PATH.
        QFile::setPermissions(gs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The script's folder is put in front of PATH so gs resolves to the script. REAL_GS is looked
    // up on the test's own PATH, which is unchanged, so it names the real program and the script
    // cannot call itself.
    QMap<QString, QString> environment() const
    {
        return {{"PATH", bin.path() + ':' + qEnvironmentVariable("PATH")},
                {"REAL_GS", QStandardPaths::findExecutable("gs")}};
    }

private:
    // The script lives only as long as this object, so the object must outlive the conversion that
    // uses its environment.
    QTemporaryDir bin;
};

// Cuts the file to half its size.
QByteArray Halved(const QString &name)
{
    // Builds a shell command for the damage argument. stat -c %s gives the byte size and truncate
    // cuts the file to half of it, so 4000 bytes become 2000. The name is relative, so it is
    // resolved in the folder where Ghostscript runs.
    return "truncate -s $(( $(stat -c %s " + name.toLatin1() + ") / 2 )) " + name.toLatin1();
}

} // namespace

// All tests share one folder and one document, written once by initTestCase.
class PageFormatsCliTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pagesReadBack_data();
    void pagesReadBack();
    void damagedPageFailsTheFile_data();
    void damagedPageFailsTheFile();
    void pageBeyondTheJpegEncoder();

private:
    QTemporaryDir folder;
    QString document;
};

// Writes the document whose pages have the sizes in PageSizes, so every page's expected pixel size
// can be worked out from its index.
void PageFormatsCliTest::initTestCase()
{
    IsolateUserFolders();
    document = folder.filePath("doc.ps");
    WriteFile(document, BandedPages(PageSizes));
}

// Each row gives the options for one format and what its pages must look like. bits is
// QImage::depth after Qt reads a page. depth is the text that follows width and height in each
// identify line.
void PageFormatsCliTest::pagesReadBack_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("onePerDocument");
    QTest::addColumn<int>("bits");       // as Qt reads the pages: 1, 8 or 32
    QTest::addColumn<bool>("grey");      // no colour is left
    QTest::addColumn<QString>("raised"); // the summary's note of a greater depth
    QTest::addColumn<QString>("depth");  // as identify reads the headers

    auto row = [](const char *name, const QStringList &options, const char *extension,
                  bool onePerDocument, int bits, bool grey, const char *raised, const char *depth) {
        QTest::newRow(name) << options << extension << onePerDocument << bits << grey << raised
                            << depth;
    };
    // No --format, so the run writes bitmaps. At quality 100 Qt reads them back as 32-bit images.
    row("bitmaps by default", {"-q", "100"}, ".bmp", false, 32, false, "", "BMP3 8");
    row("bitmaps in grey", {"--gray"}, ".bmp", false, 8, true, "", "BMP3 8");
    row("png in black and white", {"--format", "png", "-q", "0"}, ".png", false, 1, true, "",
        "PNG 1 0");
    row("png in 16 colours", {"--format", "png", "-q", "40"}, ".png", false, 8, false, "",
        "PNG 4 3");
    row("png in 256 colours", {"--format", "png", "-q", "60"}, ".png", false, 8, false, "",
        "PNG 8 3");
    row("png in colour", {"--format", "png", "-q", "100"}, ".png", false, 32, false, "", "PNG 8 2");
    row("png in grey", {"--format", "png", "--gray", "-q", "0"}, ".png", false, 8, true, "",
        "PNG 8 0");
    row("tiff in black and white, Group 4", {"--format", "tiff", "-q", "0"}, ".tif", false, 1, true,
        "", "TIFF 1 min-is-white Group4");
    // Quality 60 asks for 256 colours, which the TIFF output does not offer. The pages are raised
    // to colour and the summary says so in exactly this sentence.
    row("tiff of 256 colours raised to colour", {"--format", "tiff", "-q", "60"}, ".tif", false, 32,
        false, "TIFF has no 256 colours: the pages are 24-bit colour.", "TIFF 8 RGB LZW");
    row("tiff in grey", {"--format", "tiff", "--gray"}, ".tif", false, 8, true, "",
        "TIFF 8 min-is-black LZW");
    // One doc.tif holds all three pages, so the page counter in pagesReadBack walks PageSizes
    // inside that single file.
    row("a multi-page tiff of a 3-page document holds its 3 pages in order",
        {"--format", "tiff", "--multipage", "-q", "0"}, ".tif", true, 1, true, "",
        "TIFF 1 min-is-white Group4");
    row("a multi-page tiff in colour", {"--format", "tiff", "--multipage", "-q", "100"}, ".tif",
        true, 32, false, "", "TIFF 8 RGB LZW");
    row("jpeg in colour at the default quality", {"--format", "jpeg", "-q", "100"}, ".jpg", false,
        32, false, "", "JPEG 8 sRGB quality 90");
    row("jpeg at quality 40", {"--format", "jpeg", "--jpeg-quality", "40"}, ".jpg", false, 32,
        false, "", "JPEG 8 sRGB quality 40");
    // The opposite raise: quality 0 asks for black and white, which JPEG lacks, so the pages come
    // out grey with a note.
    row("jpeg of black and white raised to grey", {"--format", "jpeg", "-q", "0"}, ".jpg", false, 8,
        true, "JPEG has no black and white: the pages are 8-bit grey.", "JPEG 8 Gray quality 90");
    row("jpeg in grey", {"--format", "jpeg", "--gray"}, ".jpg", false, 8, true, "",
        "JPEG 8 Gray quality 90");
}

// Each row by the resident Ghostscript and by the scripts, every page read back by Qt and by
// ImageMagick.
void PageFormatsCliTest::pagesReadBack()
{
    QFETCH(QStringList, options);
    QFETCH(QString, extension);
    QFETCH(bool, onePerDocument);
    QFETCH(int, bits);
    QFETCH(bool, grey);
    QFETCH(QString, raised);
    QFETCH(QString, depth);
    // Expected names: doc plus the extension for one file per document, otherwise doc-001, doc-002
    // and doc-003, each page number padded to three digits.
    QStringList files;
    if (onePerDocument)
        files << "doc" + extension;
    else
        for (int page = 1; page <= PageSizes.size(); ++page)
            files << QStringLiteral("doc-%1").arg(page, 3, 10, QLatin1Char('0')) + extension;
    // 3 when every page shares one file, else 1. It is checked against both the reader's image
    // count and identify's line count.
    const int pagesPerFile = onePerDocument ? int(PageSizes.size()) : 1;

    // The same row runs through both engines, each writing into a fresh output folder.
    for (const QString engine : {"resident", "scripts"}) {
        QTemporaryDir out;
        const Run run =
            Converted(out.path(), options + QStringList{"--engine", engine}, {document});
        QVERIFY2(run.status == 0, qPrintable(engine + ": " + run.messages));
        QCOMPARE(run.records.size(), 1);
        // The report's format is the extension without its dot, except that .tif is reported as
        // tiff and .jpg as jpeg.
        QCOMPARE(run.records[0]["format"].toString(), extension == ".tif"   ? "tiff"
                                                      : extension == ".jpg" ? "jpeg"
                                                                            : extension.mid(1));
        QCOMPARE(Names(run.records[0]["bitmaps"]), files);
        QCOMPARE(run.records[0]["pages"].toInt(), PageSizes.size());
        // Hidden files are listed too, so a leftover temporary file in the output folder makes the
        // comparison fail.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), files);
        // A raised-depth note appears exactly when the row expects one, and then only once per
        // run, not once per page.
        QCOMPARE(run.messages.contains("the pages are"), !raised.isEmpty());
        if (!raised.isEmpty())
            QCOMPARE(run.messages.count(raised), 1);

        // Keeps counting across files, so with one page per file the second file is compared with
        // PageSizes[1].
        int page = 0;
        for (const QString &name : files) {
            const QString path = out.filePath(name);
            QImageReader reader(path);
            QCOMPARE(reader.imageCount(), pagesPerFile);
            const QStringList identified = IdentifiedPages(path);
            QCOMPARE(identified.size(), pagesPerFile);
            for (int i = 0; i < pagesPerFile; ++i, ++page) {
                // For the first page, 144 x 72 points times 36 / 72 gives 72 x 36 pixels.
                const QSize size = PageSizes[page] * Resolution / 72;
                // The reader starts on the first image. Later images need a jump, which a
                // single-page file never makes.
                QVERIFY(i == 0 || reader.jumpToImage(i));
                const QImage image = reader.read();
                QVERIFY2(!image.isNull(), qPrintable(path + ": " + reader.errorString()));
                QCOMPARE(image.size(), size);
                QCOMPARE(image.depth(), bits);
                QCOMPARE(image.allGray(), grey);
                // identify's line must be the width and height, a space, then the row's header
                // text.
                QCOMPARE(identified[i],
                         QStringLiteral("%1 %2 ").arg(size.width()).arg(size.height()) + depth);
            }
        }
    }
}

void PageFormatsCliTest::damagedPageFailsTheFile_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("damage");
    // PNG pages are written from the bitmaps Ghostscript draws.
    QTest::newRow("a png whose bitmap is cut short")
        << QStringList{"--format", "png", "-q", "100"} << Halved("current-002.bmp");
    QTest::newRow("a jpeg cut short")
        << QStringList{"--format", "jpeg"} << Halved("current-002.jpg");
    QTest::newRow("a tiff cut short")
        << QStringList{"--format", "tiff", "-q", "0"} << Halved("current-002.tif");
    // The damaged files are named relative to the folder Ghostscript writes in: current-002 pages,
    // or the single current.tif. The next row instead reruns the real Ghostscript with
    // -dLastPage=2, overwriting current.tif with only two pages.
    QTest::newRow("a multi-page tiff cut short")
        << QStringList{"--format", "tiff", "--multipage"} << Halved("current.tif");
    // Whole in itself, but Ghostscript drew three.
    QTest::newRow("a multi-page tiff of fewer pages than drawn")
        << QStringList{"--format", "tiff", "--multipage", "-q", "0"}
        << QByteArray("\"$REAL_GS\" -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=tiffg4 -dAdjustWidth=0 "
                      "-dLastPage=2 -sOutputFile=current.tif -r36 current.pdf");
}

// The stand-in damages what the scripts' Ghostscript wrote and says all went well.
void PageFormatsCliTest::damagedPageFailsTheFile()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, damage);
    // Declared before the conversion and kept to the end, so its script is still on PATH whenever
    // gs is looked up.
    const DamagingGhostscript gs(damage);
    QTemporaryDir out;
    // Only the scripts engine runs here, the one whose Ghostscript the script replaces.
    const Run run = Converted(out.path(), options + QStringList{"--engine", "scripts"}, {document},
                              gs.environment());

    // Ghostscript reported success, yet the file must fail with no pages counted. No file may
    // remain in the output folder, not even the undamaged pages.
    QCOMPARE(run.status, 1);
    QCOMPARE(run.records.size(), 1);
    QCOMPARE(run.records[0]["reason"].toString(), "incomplete page");
    QCOMPARE(run.records[0]["pages"].toInt(), 0);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The encoder writes no side beyond 65500 pixels: the file fails as too large, by either way.
void PageFormatsCliTest::pageBeyondTheJpegEncoder()
{
    // The page is 140000 points wide. At the 36 dpi that Converted passes, that is 70000 pixels,
    // beyond 65500, while its 20-point height gives only 10 pixels.
    const QString wide = folder.filePath("wide.ps");
    WriteFile(wide, "%!PS\n<< /PageSize [140000 20] >> setpagedevice showpage\n");
    // Both engines must refuse the page with the same reason and leave nothing behind.
    for (const QString engine : {"resident", "scripts"}) {
        QTemporaryDir out;
        const Run run = Converted(out.path(), {"--format", "jpeg", "--engine", engine}, {wide});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.records[0]["reason"].toString(), "page too large for a bitmap");
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
}

// Uses a QCoreApplication, since QImage and QImageReader need no GUI.
QTEST_GUILESS_MAIN(PageFormatsCliTest)
#include "cli_pageformats.moc"
