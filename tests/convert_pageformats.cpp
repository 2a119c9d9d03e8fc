/*
 * Draws small banded PostScript documents with Ghostscript into BMP, PNG, TIFF and JPEG pages,
 * then checks the device each format and depth gets, what the pages read back as, that the
 * program's PNG writer matches Ghostscript's own PNG device, how page files are named and ordered,
 * and how the page checks judge cut, patched or oversized files. Render is the shared path: it
 * writes document.ps, runs gs, and for formats the program writes itself turns the drawn bitmaps
 * into the final pages. Sample keeps one rendered page per device in the shared samples folder, so
 * the data rows of pageFileChecks are built from real files. initTestCase runs before the other
 * slots and isolates the user folders first.
 */
#include "PageReadBack.h"
#include "TestEnvironment.h"
#include "convert/GhostscriptScripts.h"
#include "convert/PageFormat.h"
#include "convert/PageFormatCheck.h"
#include "convert/PageNames.h"
#include "convert/PngWriter.h"
#include "support/Failure.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using enum PageFormat;
using enum PageDepth;

// The bytes of address space this process holds.
qint64 AddressSpaceInUse()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The first field of statm is the whole virtual size in pages, so it is scaled by the page
    // size; 1000 pages of 4096 bytes give 4096000. An unreadable file or field gives 0.
    return statm.readAll().split(' ').value(0).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

// Three pages told apart by their sizes, in points; drawn at 72 dpi they are as many pixels.
// The first is nearly as wide as a fax, which a fax device would widen.
const QList<QSize> PageSizes = {{1700, 20}, {40, 30}, {30, 50}};

// Draws `document` in `folder` into `outputFile` as the program does: a format it writes itself is
// drawn as bitmaps first.
bool Render(const QString &folder, const PageDevice &device, const QString &outputFile,
            const QByteArray &document, int resolution = 72)
{
    // Ghostscript is started in `folder` and reads this file by its bare name.
    WriteFile(folder + QStringLiteral("/document.ps"), document);
    // Ghostscript runs with the drawn device's name and options; `device` itself still decides
    // where the output goes and at what depth it is written.
    const PageDevice drawn = device.drawn();
    const QString stem = QStringLiteral("drawn");
    QProcess gs;
    gs.setWorkingDirectory(folder);
    // A format the program writes gets Ghostscript's output under the work page name with the stem
    // "drawn"; any other format goes straight to `outputFile`.
    gs.start(QStringLiteral("gs"),
             QStringList{"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + drawn.device}
                 << drawn.options
                 << QStringList{"-sOutputFile=" + (device.writtenByProgram
                                                       ? WorkPageFile(drawn.format, false, stem)
                                                       : outputFile),
                                "-r" + QString::number(resolution), "document.ps"});
    // A run that takes over 60 seconds, crashes or exits with a non-zero code counts as a failed
    // render.
    if (!gs.waitForFinished(60000) || gs.exitStatus() != QProcess::NormalExit || gs.exitCode() != 0)
        return false;
    if (!device.writtenByProgram)
        return true;
    // Only the bitmaps of this run are listed, since the pattern carries the same stem that named
    // them.
    const QStringList bitmaps =
        QDir(folder).entryList({WorkPagePattern(drawn.format, stem)}, QDir::Files);
    for (const QString &bitmap : bitmaps) {
        // Each bitmap's page number replaces "%03d" in `outputFile`, padded to three digits: page
        // 2 with "gs-%03d.png" gives "gs-002.png".
        const qint64 page = PageNumberInName(bitmap, drawn.format);
        const QString name =
            QString(outputFile).replace("%03d", QStringLiteral("%1").arg(page, 3, 10, QChar('0')));
        // The bitmap is converted at the depth the device writes, then removed, so only the
        // converted pages stay in the folder.
        WriteBitmapAsPng(folder + '/' + bitmap, folder + '/' + name, device.written);
        QFile::remove(folder + '/' + bitmap);
    }
    // Ghostscript succeeding but leaving no bitmap still counts as a failure.
    return !bitmaps.isEmpty();
}

// Lists the work pages of `format`, sorted by name and then by page number, so that "current-1000"
// follows "current-101" instead of coming before it.
QStringList WorkFolderFiles(const QString &folder, PageFormat format)
{
    return OrderedByPageNumber(
        QDir(folder).entryList({WorkPagePattern(format)}, QDir::Files, QDir::Name), format);
}

// The page's size and its pixels as 32-bit colours, whatever the colour space it states.
QByteArray Pixels(const QString &path)
{
    // Converting to RGB32 lets a grey, palette or true-colour image compare byte for byte. The
    // size prefix keeps two images with the same bytes but different sides apart: a 40 by 30 page
    // gives "40x30:" and then 4800 bytes.
    const QImage image = QImage(path).convertToFormat(QImage::Format_RGB32);
    return QByteArray::number(image.width()) + 'x' + QByteArray::number(image.height()) + ':' +
           QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
}

QByteArray Cut(const QByteArray &bytes, qint64 keep)
{
    // Keeps the first `keep` bytes; a `keep` past the end keeps them all.
    return bytes.left(keep);
}

// Where the frame header of a colour JPEG begins.
qint64 JpegFrameAt(const QByteArray &jpeg)
{
    // The five bytes searched are the marker, length and precision, so the two sides follow at
    // once. Returns -1 when the header is absent.
    return jpeg.indexOf(QByteArrayLiteral("\xff\xc0\x00\x11\x08"));
}

// Where the value of `tag` lies in the first directory of a little-endian TIFF.
qint64 TiffFieldAt(const QByteArray &tiff, quint16 tag)
{
    // Reads the first directory's offset from byte 4, its entry count there, and then entries of
    // 12 bytes each after the 2-byte count. With the directory at 8, entry 2 starts at 8 + 2 + 24
    // = 34, so its value lies at 42. The value field of a tag is 8 bytes into its entry, and its
    // count field is 4 bytes before the value. Returns -1 when no entry has the tag.
    const auto *bytes = reinterpret_cast<const uchar *>(tiff.constData());
    const quint32 directory = qFromLittleEndian<quint32>(bytes + 4);
    const quint16 entries = qFromLittleEndian<quint16>(bytes + directory);
    for (quint16 i = 0; i < entries; ++i) {
        const qint64 entry = directory + 2 + 12 * i;
        if (qFromLittleEndian<quint16>(bytes + entry) == tag)
            return entry + 8;
    }
    return -1;
}

// Writes a 32-bit value at `at` into a copy of `bytes`, so the caller's sample stays whole.
// Big-endian suits PNG, whose header is big-endian, and little-endian suits the TIFFs read here.
QByteArray Patched(QByteArray bytes, qint64 at, quint32 value, bool bigEndian = false)
{
    auto *data = reinterpret_cast<uchar *>(bytes.data()) + at;
    if (bigEndian)
        qToBigEndian<quint32>(value, data);
    else
        qToLittleEndian<quint32>(value, data);
    return bytes;
}

// A TIFF whose first strip starts past its end: with one strip the field holds the offset,
// with several it points at them.
QByteArray StripPastTheEnd(const QByteArray &tiff)
{
    // Tag 273 holds the strip offsets, and the count read 4 bytes before its value tells which of
    // the two cases described above applies.
    const qint64 field = TiffFieldAt(tiff, 273);
    const qint64 count = qFromLittleEndian<quint32>(tiff.constData() + field - 4);
    const qint64 first = count == 1 ? field : qFromLittleEndian<quint32>(tiff.constData() + field);
    // The first strip is moved to start exactly at the file's size, e.g. to 5000 in a 5000-byte
    // file, so it begins where the data ends.
    return Patched(tiff, first, quint32(tiff.size()));
}

} // namespace

// These declarations let the enums and PageDevice serve as QTest data columns and be taken back by
// QFETCH.
Q_DECLARE_METATYPE(PageFormat)
Q_DECLARE_METATYPE(PageDepth)
Q_DECLARE_METATYPE(PageDevice)
Q_DECLARE_METATYPE(PageState)
Q_DECLARE_METATYPE(PageStart)

class PageFormatsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void bitmapsKeepTheSlidersDevices();
    void renderedPagesReadBack_data();
    void renderedPagesReadBack();
    void pngPagesHoldGhostscriptsPixels_data();
    void pngPagesHoldGhostscriptsPixels();
    void pngWriterTellsItsFailures();
    void pageNames_data();
    void pageNames();
    void pagesOfEveryFormatAreOrderedByTheirNumber();
    void pageFileChecks_data();
    void pageFileChecks();
    void jpegSideLimitIsTheEncoders();

private:
    // Real pages of each kind, drawn once.
    QTemporaryDir samples;
    // Renders the banded pages for `device` the first time it is asked for them and returns the
    // first page file's bytes, or an empty array when nothing was drawn.
    QByteArray Sample(const PageDevice &device, bool onePerDocument = false);
};

void PageFormatsTest::initTestCase()
{
    IsolateUserFolders();
    QVERIFY(samples.isValid());
}

QByteArray PageFormatsTest::Sample(const PageDevice &device, bool onePerDocument)
{
    // Each format and device pair, with "-all" for one file per document, gets its own folder, and
    // that folder's existence marks the rendering as done.
    const QString folder = samples.filePath(FormatName(device.format) + '-' + device.device +
                                            (onePerDocument ? QStringLiteral("-all") : QString()));
    // A failed render only warns. The folder still exists, so later calls do not try again and
    // return whatever is listed, possibly nothing, which the callers check for.
    if (!QDir(folder).exists()) {
        QDir().mkpath(folder);
        if (!Render(folder, device, WorkPageFile(device.format, onePerDocument),
                    BandedPages(PageSizes)))
            qWarning("Ghostscript failed with %s", qPrintable(device.device));
    }
    const QStringList pages = WorkFolderFiles(folder, device.format);
    // The first page in number order is the one returned, not the first in name order.
    return pages.isEmpty() ? QByteArray() : FileContents(folder + '/' + pages.first());
}

// Every slider value from 0 to 100 must keep BMP on a Ghostscript bmp device without extra options
// and without raising the depth.
void PageFormatsTest::bitmapsKeepTheSlidersDevices()
{
    for (int value = 0; value <= 100; ++value) {
        const PageDevice bitmap = DeviceFor(Bmp, DepthForQuality(value));
        QVERIFY(bitmap.device.startsWith(QStringLiteral("bmp")));
        QVERIFY(bitmap.options.isEmpty());
        QVERIFY(!bitmap.raised());
    }
    // The output file in the script text must be followed by a space, so the name is a whole
    // argument and not the start of a longer one.
    QVERIFY(PageScriptText(DeviceFor(Bmp, TrueColour))
                .contains(QStringLiteral("-sOutputFile=") + WorkPageFile(Bmp) + ' '));
}

// Each row gives the format and slider inputs, then the expected device, written bits, whether the
// depth was raised and the read-back description. The PNG rows probe the slider one step away from
// the BMP and TIFF rows, so together they test both sides of the boundaries: 25 still expects
// black and white and 26 expects 16 colours, 50 and 51 split 16 from 256 colours, 75 and 76 split
// 256 colours from full colour.
void PageFormatsTest::renderedPagesReadBack_data()
{
    QTest::addColumn<PageFormat>("format");
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("grey");
    QTest::addColumn<int>("jpegQuality");
    QTest::addColumn<bool>("onePerDocument");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("raised");
    QTest::addColumn<QString>("depthRead");

    QTest::newRow("bmp black and white")
        << Bmp << 0 << false << 90 << false << "bmpmono" << 1 << false << "BMP3 1";
    QTest::newRow("bmp 16 colours")
        << Bmp << 50 << false << 90 << false << "bmp16" << 4 << false << "BMP3 4";
    QTest::newRow("bmp 256 colours")
        << Bmp << 75 << false << 90 << false << "bmp256" << 8 << false << "BMP3 8";
    QTest::newRow("bmp colour") << Bmp << 100 << false << 90 << false << "bmp16m" << 24 << false
                                << "BMP3 8";
    QTest::newRow("bmp grey") << Bmp << 100 << true << 90 << false << "bmpgray" << 8 << false
                              << "BMP3 8";
    QTest::newRow("png black and white")
        << Png << 0 << false << 90 << false << "bmpmono" << 1 << false << "PNG 1 0";
    QTest::newRow("png 16 colours")
        << Png << 26 << false << 90 << false << "bmp16" << 4 << false << "PNG 4 3";
    QTest::newRow("png 256 colours")
        << Png << 51 << false << 90 << false << "bmp256" << 8 << false << "PNG 8 3";
    QTest::newRow("png colour") << Png << 76 << false << 90 << false << "bmp16m" << 24 << false
                                << "PNG 8 2";
    QTest::newRow("png grey whatever the slider")
        << Png << 0 << true << 90 << false << "bmpgray" << 8 << false << "PNG 8 0";
    QTest::newRow("tiff black and white in Group 4")
        << Tiff << 25 << false << 90 << false << "tiffg4" << 1 << false
        << "TIFF 1 min-is-white Group4";
    QTest::newRow("tiff 16 colours raised to colour")
        << Tiff << 50 << false << 90 << false << "tiff24nc" << 24 << true << "TIFF 8 RGB LZW";
    QTest::newRow("tiff 256 colours raised to colour")
        << Tiff << 75 << false << 90 << false << "tiff24nc" << 24 << true << "TIFF 8 RGB LZW";
    QTest::newRow("tiff colour") << Tiff << 100 << false << 90 << false << "tiff24nc" << 24 << false
                                 << "TIFF 8 RGB LZW";
    QTest::newRow("tiff grey") << Tiff << 100 << true << 90 << false << "tiffgray" << 8 << false
                               << "TIFF 8 min-is-black LZW";
    QTest::newRow("multi-page tiff in Group 4") << Tiff << 0 << false << 90 << true << "tiffg4" << 1
                                                << false << "TIFF 1 min-is-white Group4";
    QTest::newRow("multi-page tiff in colour")
        << Tiff << 100 << false << 90 << true << "tiff24nc" << 24 << false << "TIFF 8 RGB LZW";
    QTest::newRow("multi-page tiff in grey") << Tiff << 100 << true << 90 << true << "tiffgray" << 8
                                             << false << "TIFF 8 min-is-black LZW";
    QTest::newRow("jpeg black and white raised to grey")
        << Jpeg << 0 << false << 90 << false << "jpeggray" << 8 << true << "JPEG 8 Gray quality 90";
    QTest::newRow("jpeg 16 colours raised to colour")
        << Jpeg << 50 << false << 90 << false << "jpeg" << 24 << true << "JPEG 8 sRGB quality 90";
    QTest::newRow("jpeg colour") << Jpeg << 100 << false << 90 << false << "jpeg" << 24 << false
                                 << "JPEG 8 sRGB quality 90";
    QTest::newRow("jpeg grey") << Jpeg << 100 << true << 90 << false << "jpeggray" << 8 << false
                               << "JPEG 8 Gray quality 90";
    QTest::newRow("jpeg at the lowest quality")
        << Jpeg << 100 << false << 1 << false << "jpeg" << 24 << false << "JPEG 8 sRGB quality 1";
    QTest::newRow("jpeg at the highest quality") << Jpeg << 100 << false << 100 << false << "jpeg"
                                                 << 24 << false << "JPEG 8 sRGB quality 100";
}

void PageFormatsTest::renderedPagesReadBack()
{
    QFETCH(PageFormat, format);
    QFETCH(int, quality);
    QFETCH(bool, grey);
    QFETCH(int, jpegQuality);
    QFETCH(bool, onePerDocument);
    QFETCH(QString, device);
    QFETCH(int, bits);
    QFETCH(bool, raised);
    QFETCH(QString, depthRead);

    // The device chosen for the inputs must match the row before anything is drawn, including
    // whether a note about the raised depth is produced.
    const PageDevice chosen = DeviceFor(format, DepthForQuality(quality, grey), jpegQuality);
    QCOMPARE(chosen.device, device);
    QCOMPARE(BitsPerPixel(chosen.written), bits);
    QCOMPARE(chosen.raised(), raised);
    QCOMPARE(RaisedDepthNote(chosen).isEmpty(), !raised);

    QTemporaryDir folder;
    QVERIFY(Render(folder.path(), chosen, WorkPageFile(format, onePerDocument),
                   BandedPages(PageSizes)));
    const QStringList files = WorkFolderFiles(folder.path(), format);
    // A multi-page document must land in one file, and otherwise there must be one file per page
    // size.
    QCOMPARE(files.size(), onePerDocument ? 1 : PageSizes.size());

    const int pagesPerFile = onePerDocument ? int(PageSizes.size()) : 1;
    // Only black-and-white and grey written depths should read back as all-grey images.
    const bool greyPages = chosen.written == BlackAndWhite || chosen.written == Grey;
    int page = 0;
    for (const QString &name : files) {
        const QString path = folder.filePath(name);
        // Both page checks must accept every file that Ghostscript and the writer finished.
        QCOMPARE(CheckPageFile(path, chosen, pagesPerFile), PageState::Whole);
        QCOMPARE(JudgePageStart(path, chosen), PageStart::Fits);

        QImageReader reader(path);
        QCOMPARE(reader.imageCount(), pagesPerFile);
        const QStringList identified = IdentifiedPages(path);
        QCOMPARE(identified.size(), pagesPerFile);
        // `page` runs on across files, so that with one page per file each file still meets its
        // own entry in PageSizes.
        for (int i = 0; i < pagesPerFile; ++i, ++page) {
            const QSize size = PageSizes[page];
            // The first image needs no jump; later ones must be reachable by index in the
            // multi-page file.
            QVERIFY(i == 0 || reader.jumpToImage(i));
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(path + ": " + reader.errorString()));
            QCOMPARE(image.size(), size);
            // Qt reads 1-bit pages as 1-bit images, pages of up to 8 bits as 8-bit images, and
            // anything deeper as 32-bit: 4 bits expect 8, 24 bits expect 32.
            QCOMPARE(image.depth(), bits == 1 ? 1 : bits <= 8 ? 8 : 32);
            QCOMPARE(image.allGray(), greyPages);
            // The identification must start with the pixel sides, e.g. "1700 20 " followed by the
            // row's depth text.
            QCOMPARE(identified[i],
                     QStringLiteral("%1 %2 ").arg(size.width()).arg(size.height()) + depthRead);
        }
    }
}

void PageFormatsTest::pngPagesHoldGhostscriptsPixels_data()
{
    QTest::addColumn<PageDepth>("depth");
    QTest::newRow("black and white") << PageDepth::BlackAndWhite;
    QTest::newRow("16 colours") << PageDepth::Colours16;
    QTest::newRow("256 colours") << PageDepth::Colours256;
    QTest::newRow("colour") << PageDepth::TrueColour;
    QTest::newRow("grey") << PageDepth::Grey;
}

// The PNG the program writes from a bitmap holds what Ghostscript's own PNG device draws, pixel
// for pixel, whether compressed in one band or a band per row; rows ending mid-byte included.
void PageFormatsTest::pngPagesHoldGhostscriptsPixels()
{
    // The first render goes through Ghostscript's own PNG device for the depth into gs-NNN.png.
    // The second draws the BMP pages that the writer under test reads.
    QFETCH(PageDepth, depth);
    QTemporaryDir folder;
    PageDevice ghostscripts = DeviceFor(Bmp, depth);
    ghostscripts.format = Png;
    ghostscripts.device = GhostscriptsPngDevice(depth);
    QVERIFY(Render(folder.path(), ghostscripts, "gs-%03d.png", BandedPages(PageSizes)));
    QVERIFY(Render(folder.path(), DeviceFor(Bmp, depth), "drawn-%03d.bmp", BandedPages(PageSizes)));
    for (int page = 1; page <= PageSizes.size(); ++page) {
        const QString number = QStringLiteral("%1").arg(page, 3, 10, QChar('0'));
        const QString bitmap = folder.filePath("drawn-" + number + ".bmp");
        const QByteArray expected = Pixels(folder.filePath("gs-" + number + ".png"));
        QVERIFY(!expected.isEmpty());
        // Each page is written twice, once with the usual band limit and once with 0, over the
        // same file name, and both writes must give the same pixels and identification as
        // Ghostscript's page.
        for (const qint64 bandLimit : {PngBandLimit, qint64(0)}) {
            const QString png = folder.filePath("ours-" + number + ".png");
            WriteBitmapAsPng(bitmap, png, depth, bandLimit);
            QCOMPARE(CheckPageFile(png, DeviceFor(Png, depth)), PageState::Whole);
            QCOMPARE(Pixels(png), expected);
            QCOMPARE(IdentifiedPages(png),
                     IdentifiedPages(folder.filePath("gs-" + number + ".png")));
        }
    }
}

// A full disk is told as such, and what is not a whole bitmap of the depth is not taken for one.
void PageFormatsTest::pngWriterTellsItsFailures()
{
    QTemporaryDir folder;
    QVERIFY(Render(folder.path(), DeviceFor(Bmp, TrueColour), "drawn-%03d.bmp",
                   BandedPages(PageSizes)));
    const QString bitmap = folder.filePath("drawn-001.bmp");
    // Returns the number of the Failure the writer throws, or 0 when it writes without throwing.
    auto failureNumber = [&](const QString &from, const QString &to, PageDepth depth = TrueColour,
                             qint64 bandLimit = PngBandLimit) {
        try {
            WriteBitmapAsPng(from, to, depth, bandLimit);
        } catch (const Failure &failure) {
            return failure.number();
        }
        return 0;
    };
    // /dev/full can be opened, but every write to it fails for lack of space.
    QCOMPARE(failureNumber(bitmap, "/dev/full"), Failure::DiskFull);
    const QString cut = folder.filePath("cut.bmp");
    // Dropping the last 10 bytes leaves a bitmap shorter than its header promises. The writer must
    // fail on it and must leave no partial PNG behind.
    WriteFile(cut, FileContents(bitmap).chopped(10));
    QVERIFY(failureNumber(cut, folder.filePath("cut.png")) != 0);
    QVERIFY(!QFile::exists(folder.filePath("cut.png")));
    // A true-colour bitmap must be refused when it is asked to be written as grey.
    QVERIFY(failureNumber(bitmap, folder.filePath("grey.png"), Grey) != 0);
    QCOMPARE(failureNumber(bitmap, folder.filePath("whole.png")), 0);

    // Out of memory, told as such: a page too large to map, a band too large to hold.
    const QString large = folder.filePath("large.bmp");
    QFile sparse(large);
    // Resizing an empty file to 1 GiB makes a sparse file, with a size to map but no data stored
    // on the disk.
    QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64(1) << 30));
    sparse.close();
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_AS, &saved), 0);
    rlimit tight = saved;
    // The address space is capped at what is in use plus 256 MiB, so neither mapping the 1 GiB
    // file nor holding a 1 GiB band can fit.
    tight.rlim_cur = rlim_t(AddressSpaceInUse() + (qint64(256) << 20));
    QCOMPARE(::setrlimit(RLIMIT_AS, &tight), 0);
    const int unmapped = failureNumber(large, folder.filePath("large.png"));
    const int unheld =
        failureNumber(bitmap, folder.filePath("banded.png"), TrueColour, qint64(1) << 30);
    // The old limit is restored before any comparison, because a failed QCOMPARE returns from the
    // slot and would otherwise leave the cap on the rest of the run.
    QCOMPARE(::setrlimit(RLIMIT_AS, &saved), 0);
    QCOMPARE(unmapped, Failure::OutOfMemory);
    QCOMPARE(unheld, Failure::OutOfMemory);
    QVERIFY(!QFile::exists(folder.filePath("large.png")));
}

void PageFormatsTest::pageNames_data()
{
    QTest::addColumn<PageFormat>("format");
    QTest::addColumn<QString>("firstPage");
    QTest::addColumn<QString>("wholeDocument");
    QTest::addColumn<QString>("workPages");
    QTest::addColumn<QString>("workPattern");
    // Each row gives the first output page, the whole-document name and the work page name and
    // pattern for a folder "/out/" and the base name "report".
    QTest::newRow("bitmaps as before") << Bmp << "/out/report-001.bmp"
                                       << "/out/report.bmp"
                                       << "current-%03d.bmp"
                                       << "current*.bmp";
    QTest::newRow("png") << Png << "/out/report-001.png"
                         << "/out/report.png"
                         << "current-%03d.png"
                         << "current*.png";
    QTest::newRow("tiff") << Tiff << "/out/report-001.tif"
                          << "/out/report.tif"
                          << "current-%03d.tif"
                          << "current*.tif";
    QTest::newRow("jpeg") << Jpeg << "/out/report-001.jpg"
                          << "/out/report.jpg"
                          << "current-%03d.jpg"
                          << "current*.jpg";
}

void PageFormatsTest::pageNames()
{
    QFETCH(PageFormat, format);
    QFETCH(QString, firstPage);
    QFETCH(QString, wholeDocument);
    QFETCH(QString, workPages);
    QFETCH(QString, workPattern);
    // The page number 1 must come out padded to three digits after a dash.
    QCOMPARE(OutputPageName(QStringLiteral("/out/"), QStringLiteral("report"), 1, format),
             firstPage);
    QCOMPARE(OutputDocumentName(QStringLiteral("/out/"), QStringLiteral("report"), format),
             wholeDocument);
    QCOMPARE(WorkPageFile(format), workPages);
    QCOMPARE(WorkPagePattern(format), workPattern);
    // The whole-document work file must also match the work pattern, so folder listings find it.
    QVERIFY(QDir::match(workPattern, WorkPageFile(format, true)));
    // A format's name must map back to the same format.
    QVERIFY(FormatNamed(FormatName(format)) == format);
}

void PageFormatsTest::pagesOfEveryFormatAreOrderedByTheirNumber()
{
    // Order must follow the numbers, not the text: 009, 101, 1000. The bmp name, of another
    // format, is expected to stay last.
    const QStringList listed = {"current-1000.tif", "current-101.tif", "current-009.tif",
                                "current-002.bmp"};
    const QStringList ordered = {"current-009.tif", "current-101.tif", "current-1000.tif",
                                 "current-002.bmp"};
    QCOMPARE(OrderedByPageNumber(listed, Tiff), ordered);
    QCOMPARE(PageNumberInName(QStringLiteral("current-012.png"), Png), 12);
    // Without a format, even a well-formed name yields no page number, and so does a name without
    // a number.
    QCOMPARE(PageNumberInName(QStringLiteral("current-012.png")), -1);
    QCOMPARE(PageNumberInName(QStringLiteral("current.tif"), Tiff), -1);
    // An unknown format name must give a false value.
    QVERIFY(!FormatNamed(QStringLiteral("gif")));
}

void PageFormatsTest::pageFileChecks_data()
{
    QTest::addColumn<PageDevice>("device");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("grownTo"); // 0: as written
    QTest::addColumn<PageStart>("start");
    QTest::addColumn<PageState>("state");

    const PageDevice png = DeviceFor(Png, TrueColour);
    const PageDevice jpeg = DeviceFor(Jpeg, TrueColour);
    const PageDevice g4 = DeviceFor(Tiff, BlackAndWhite);
    const PageDevice lzw = DeviceFor(Tiff, TrueColour);
    // Each sample is rendered once for the whole test, and every row below is built from these
    // bytes.
    const QByteArray pngPage = Sample(png);
    const QByteArray jpegPage = Sample(jpeg);
    const QByteArray g4Page = Sample(g4);
    const QByteArray lzwPage = Sample(lzw);
    const QByteArray document = Sample(g4, true);
    QVERIFY(!pngPage.isEmpty() && !jpegPage.isEmpty() && !g4Page.isEmpty() && !lzwPage.isEmpty() &&
            !document.isEmpty());
    constexpr auto Unknown = PageStart::Unknown;
    constexpr auto Fits = PageStart::Fits;
    constexpr auto Whole = PageState::Whole;
    constexpr auto Incomplete = PageState::Incomplete;

    // The PNG cuts fall at fixed points: 8 bytes is the signature, 20 ends inside the header
    // chunk, 33 is the signature plus the 25-byte header chunk so the sides are known, and size -
    // 12 drops the 12-byte end chunk.
    QTest::newRow("whole png") << png << 1 << pngPage << 0ll << Fits << Whole;
    QTest::newRow("png of its signature alone")
        << png << 1 << Cut(pngPage, 8) << 0ll << Unknown << Incomplete;
    QTest::newRow("png cut in its header chunk")
        << png << 1 << Cut(pngPage, 20) << 0ll << Unknown << Incomplete;
    QTest::newRow("png of its header chunk alone")
        << png << 1 << Cut(pngPage, 33) << 0ll << Fits << Incomplete;
    QTest::newRow("png cut in its picture")
        << png << 1 << Cut(pngPage, pngPage.size() / 2) << 0ll << Fits << Incomplete;
    QTest::newRow("png without its end chunk")
        << png << 1 << Cut(pngPage, pngPage.size() - 12) << 0ll << Fits << Incomplete;
    QTest::newRow("png a byte short")
        << png << 1 << Cut(pngPage, pngPage.size() - 1) << 0ll << Fits << Incomplete;
    QTest::newRow("png of another depth")
        << DeviceFor(Png, Colours256) << 1 << pngPage << 0ll << Fits << Incomplete;
    // Offset 16, past the signature and the header chunk's length and type, is where the width
    // starts.
    QTest::newRow("png of no width")
        << png << 1 << Patched(pngPage, 16, 0, true) << 0ll << Fits << Incomplete;
    // A PNG side has 31 bits.
    QTest::newRow("png wider than its header may state")
        << png << 1 << Patched(pngPage, 16, 0x80000000u, true) << 0ll << PageStart::TooLarge
        << PageState::TooLarge;
    // Files are capped below 4 GiB: one that reached the cap was cut by it.
    QTest::newRow("png cut by the file size cap")
        << png << 1 << pngPage << MaxPageFileSize << PageStart::TooLarge << PageState::TooLarge;

    // The frame header's marker, length, precision, sides and number of colours.
    const qint64 frameEnd = JpegFrameAt(jpegPage) + 10;
    // Cutting one byte before `frameEnd` leaves the sides unread, so the start is Unknown. Cutting
    // at `frameEnd` gives them, so it Fits.
    QTest::newRow("whole jpeg") << jpeg << 1 << jpegPage << 0ll << Fits << Whole;
    QTest::newRow("jpeg of its start marker alone")
        << jpeg << 1 << Cut(jpegPage, 2) << 0ll << Unknown << Incomplete;
    QTest::newRow("jpeg cut in its frame header")
        << jpeg << 1 << Cut(jpegPage, frameEnd - 1) << 0ll << Unknown << Incomplete;
    QTest::newRow("jpeg up to its frame header")
        << jpeg << 1 << Cut(jpegPage, frameEnd) << 0ll << Fits << Incomplete;
    // The cut in the picture falls halfway between the scan marker that follows the frame header
    // and the end of the file.
    const qint64 scanStart = jpegPage.indexOf(QByteArrayLiteral("\xff\xda"), frameEnd);
    QTest::newRow("jpeg cut in its picture")
        << jpeg << 1 << Cut(jpegPage, (scanStart + jpegPage.size()) / 2) << 0ll << Fits
        << Incomplete;
    QTest::newRow("jpeg without its end marker")
        << jpeg << 1 << Cut(jpegPage, jpegPage.size() - 2) << 0ll << Fits << Incomplete;
    QTest::newRow("jpeg of another depth")
        << DeviceFor(Jpeg, Grey) << 1 << jpegPage << 0ll << Fits << Incomplete;
    // A frame header holds 16 bits, but the encoder writes no side beyond 65500.
    QByteArray tallJpeg = jpegPage;
    // Offsets frameEnd - 5 and frameEnd - 4 hold the height, which becomes 65535, above the 65500
    // the encoder writes.
    tallJpeg[frameEnd - 5] = char(0xff);
    tallJpeg[frameEnd - 4] = char(0xff);
    QTest::newRow("jpeg taller than its encoder writes")
        << jpeg << 1 << tallJpeg << 0ll << PageStart::TooLarge << PageState::TooLarge;
    QTest::newRow("empty jpeg") << jpeg << 1 << QByteArray() << 0ll << Unknown << Incomplete;

    // The TIFF cuts keep the 8-byte header alone, cut at byte 100, or drop only the last byte.
    QTest::newRow("whole tiff page") << g4 << 1 << g4Page << 0ll << Fits << Whole;
    QTest::newRow("tiff of its header alone")
        << g4 << 1 << Cut(g4Page, 8) << 0ll << Unknown << Incomplete;
    QTest::newRow("tiff cut in its directory")
        << g4 << 1 << Cut(g4Page, 100) << 0ll << Unknown << Incomplete;
    QTest::newRow("tiff a byte short")
        << g4 << 1 << Cut(g4Page, g4Page.size() - 1) << 0ll << Fits << Incomplete;
    QTest::newRow("tiff strip past the end")
        << g4 << 1 << StripPastTheEnd(g4Page) << 0ll << Fits << Incomplete;
    QTest::newRow("tiff of another depth")
        << DeviceFor(Tiff, Grey) << 1 << g4Page << 0ll << Fits << Incomplete;
    QTest::newRow("whole tiff in strips") << lzw << 1 << lzwPage << 0ll << Fits << Whole;
    QTest::newRow("tiff in strips cut in its picture")
        << lzw << 1 << Cut(lzwPage, lzwPage.size() / 2) << 0ll << Fits << Incomplete;
    QTest::newRow("tiff in strips, one past the end")
        << lzw << 1 << StripPastTheEnd(lzwPage) << 0ll << Fits << Incomplete;
    // Ghostscript keeps a page's directory empty until the page is done.
    QByteArray unfinished = lzwPage;
    // Zeroes the 256 bytes after the 8-byte header, giving the state of an unfinished page
    // described above.
    unfinished.replace(8, 256, QByteArray(256, '\0'));
    QTest::newRow("tiff page not finished")
        << lzw << 1 << unfinished << 0ll << Unknown << Incomplete;
    QTest::newRow("tiff past what its offsets address")
        << lzw << 1 << lzwPage << MaxPageFileSize << PageStart::TooLarge << PageState::TooLarge;

    // The document holds the three banded pages, so asking for 4 or 2 pages must both fail, as
    // must cutting it in its first or last page.
    QTest::newRow("whole multi-page tiff") << g4 << 3 << document << 0ll << Fits << Whole;
    QTest::newRow("multi-page tiff with fewer pages than drawn")
        << g4 << 4 << document << 0ll << Fits << Incomplete;
    QTest::newRow("multi-page tiff with more pages than drawn")
        << g4 << 2 << document << 0ll << Fits << Incomplete;
    QTest::newRow("multi-page tiff cut in its last page")
        << g4 << 3 << Cut(document, document.size() - 100) << 0ll << Fits << Incomplete;
    QTest::newRow("multi-page tiff cut in its first page")
        << g4 << 3 << Cut(document, document.size() / 3) << 0ll << Fits << Incomplete;
    QTest::newRow("file of a single-page format asked for pages")
        << png << 3 << pngPage << 0ll << Fits << Incomplete;

    // A hand-built header: 14 bytes of file header and a 40-byte info header for a 60000 by 60000
    // page of 24 bits in one plane. Its rows are 180000 bytes each, so the picture needs
    // 10800000000 bytes, more than the 4294967296 a 32-bit size field can count.
    QByteArray bitmap(54, '\0');
    bitmap[0] = 'B';
    bitmap[1] = 'M';
    qToLittleEndian<quint32>(40, bitmap.data() + 14);
    qToLittleEndian<qint32>(60000, bitmap.data() + 18);
    qToLittleEndian<qint32>(60000, bitmap.data() + 22);
    qToLittleEndian<quint16>(1, bitmap.data() + 26);
    qToLittleEndian<quint16>(24, bitmap.data() + 28);
    QTest::newRow("bitmap larger than its size field")
        << DeviceFor(Bmp, TrueColour) << 1 << bitmap << 0ll << PageStart::TooLarge
        << PageState::TooLarge;
}

void PageFormatsTest::pageFileChecks()
{
    QFETCH(PageDevice, device);
    QFETCH(int, pages);
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, grownTo);
    QFETCH(PageStart, start);
    QFETCH(PageState, state);
    QTemporaryDir folder;
    // Every format is checked under the whole-document work name, so a single name serves all
    // rows.
    const QString path = folder.filePath(WorkPageFile(device.format, true));
    WriteFile(path, bytes);
    // A file grown to the cap holds no data past its start, so it takes no room on the disk.
    if (grownTo > 0)
        QVERIFY(QFile::resize(path, grownTo));
    QCOMPARE(JudgePageStart(path, device), start);
    QCOMPARE(CheckPageFile(path, device, pages), state);
    // A file that does not exist must be judged Incomplete.
    QCOMPARE(CheckPageFile(folder.filePath(QStringLiteral("missing")), device),
             PageState::Incomplete);
}

// Ghostscript's JPEG pages stay empty past the side the encoder writes.
void PageFormatsTest::jpegSideLimitIsTheEncoders()
{
    // Grey JPEG pages are drawn one pixel high and exactly at the side limit, then one pixel past
    // it.
    const PageDevice jpeg = DeviceFor(Jpeg, Grey);
    for (const qint64 side : {MaxPageSide(Jpeg), MaxPageSide(Jpeg) + 1}) {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("page.jpg"));
        // At the default 72 dpi a page `side` points wide comes out `side` pixels wide. The
        // render's result is not checked; the page check alone decides.
        Render(folder.path(), jpeg, path,
               QStringLiteral("%!PS\n<< /PageSize [%1 1] >> setpagedevice showpage\n")
                   .arg(side)
                   .toLatin1());
        // A page at the limit must be Whole and one pixel past it Incomplete.
        QCOMPARE(CheckPageFile(path, jpeg),
                 side <= MaxPageSide(Jpeg) ? PageState::Whole : PageState::Incomplete);
    }
}

// Runs the slots in declaration order under an application object that needs no display.
QTEST_GUILESS_MAIN(PageFormatsTest)
#include "convert_pageformats.moc"
