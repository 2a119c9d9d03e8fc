/*
 * Checks the rules of a conversion run one function at a time, with no Ghostscript run. The rules
 * covered are which device a quality slider value picks, the exact page script, how page and PDF
 * names come from input paths, which output folder a choice gives, page ordering, how a bitmap on
 * disk is judged, and the texts of the end message and its details. Each check is a data-driven Qt
 * test: a _data slot adds named rows of inputs and expected results, and its twin fetches one row
 * and compares a single call. Bitmap writes BMP files byte by byte for the page check, and
 * Converted and Failed build the FileResult values the end texts are made from.
 */
#include "TestEnvironment.h"
#include "convert/ConversionRun.h"
#include "convert/FileConversion.h"
#include "convert/GhostscriptScripts.h"
#include "convert/PageFormatCheck.h"
#include "convert/PageNames.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <limits>

class RulesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before the first test slot, so the isolation it sets up holds for every test in
    // this class.
    void initTestCase() { IsolateUserFolders(); }
    void deviceFollowsTheSlider_data();
    void deviceFollowsTheSlider();
    void pageScriptRendersAndSignalsTheEnd();
    void pageBaseNameEndsAtTheFirstDot_data();
    void pageBaseNameEndsAtTheFirstDot();
    void outputPageNames_data();
    void outputPageNames();
    void intermediatePdfKeepsAllButTheLastExtension_data();
    void intermediatePdfKeepsAllButTheLastExtension();
    void outputFolderFollowsTheChoice_data();
    void outputFolderFollowsTheChoice();
    void pagesAreOrderedByTheirNumber();
    void thousandsOfPagesKeepPageOrder();
    void pageCheck_data();
    void pageCheck();
    void endMessage_data();
    void endMessage();
    void endDetails_data();
    void endDetails();
};

// Each band is tried at both of its ends: 0 to 25 gives bmpmono, 26 to 50 gives bmp16, 51 to 75
// gives bmp256 and 76 to 100 gives bmp16m. If any boundary moves by one, a pair such as 25 and 26
// lands in the same band and one row fails.
void RulesTest::deviceFollowsTheSlider_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("device");
    QTest::newRow("left end") << 0 << "bmpmono";
    QTest::newRow("top of black and white") << 25 << "bmpmono";
    QTest::newRow("bottom of 16 colours") << 26 << "bmp16";
    QTest::newRow("top of 16 colours") << 50 << "bmp16";
    QTest::newRow("bottom of 256 colours") << 51 << "bmp256";
    QTest::newRow("top of 256 colours") << 75 << "bmp256";
    QTest::newRow("bottom of true colour") << 76 << "bmp16m";
    QTest::newRow("right end") << 100 << "bmp16m";
}

void RulesTest::deviceFollowsTheSlider()
{
    QFETCH(int, value);
    QFETCH(QString, device);
    // The slider value passes through DepthForQuality, and only the resulting depth reaches
    // DeviceFor, so this checks both steps together; only the device name of the result is
    // compared.
    QCOMPARE(DeviceFor(PageFormat::Bmp, DepthForQuality(value)).device, device);
}

void RulesTest::pageScriptRendersAndSignalsTheEnd()
{
    // The whole default script is compared. It renders current.pdf at 300 dpi into numbered pages
    // (current-001.bmp, current-002.bmp and so on), saves gs's exit status, deletes the PDF, and
    // exits with the saved status, so the removal cannot hide a failed render.
    QCOMPARE(PageScriptText(DeviceFor(PageFormat::Bmp, PageDepth::Colours256)),
             QStringLiteral("gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bmp256 "
                            "-sOutputFile=current-%03d.bmp -r300 current.pdf\n"
                            "status=$?\n"
                            "rm -f current.pdf\n"
                            "exit \"$status\""));
    // With the options {150, true}, only the first line is compared. The resolution becomes -r150,
    // and the two alpha-bits flags are placed before it.
    QCOMPARE(PageScriptText(DeviceFor(PageFormat::Bmp, PageDepth::TrueColour), {150, true})
                 .section('\n', 0, 0),
             QStringLiteral("gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bmp16m "
                            "-sOutputFile=current-%03d.bmp -dTextAlphaBits=4 "
                            "-dGraphicsAlphaBits=4 -r150 current.pdf"));
}

// Only the file name part counts, and it is cut at its first dot. "report.final.pdf" gives
// "report", the dot-file ".hidden.pdf" gives an empty base name, and the dot in the folder "v1.2"
// is ignored.
void RulesTest::pageBaseNameEndsAtTheFirstDot_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("baseName");
    QTest::newRow("plain pdf") << "/out/report.pdf"
                               << "report";
    QTest::newRow("several dots") << "/out/report.final.pdf"
                                  << "report";
    QTest::newRow("input name") << "report.final.ps"
                                << "report";
    QTest::newRow("dot-file") << "/in/.hidden.pdf"
                              << "";
    QTest::newRow("no extension") << "/in/README"
                                  << "README";
    QTest::newRow("dot in a folder name") << "/in/v1.2/report.pdf"
                                          << "report";
}

void RulesTest::pageBaseNameEndsAtTheFirstDot()
{
    QFETCH(QString, path);
    QFETCH(QString, baseName);
    QCOMPARE(PageBaseName(path), baseName);
}

// A folder with or without its trailing slash gives exactly one slash before the name. Page
// numbers are padded to three digits but never cut, so 1000 stays "1000". An empty base name
// leaves a name that starts with the dash.
void RulesTest::outputPageNames_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("path");
    QTest::newRow("first page") << "/out"
                                << "report" << 1 << "/out/report-001.bmp";
    QTest::newRow("folder with its slash") << "/out/"
                                           << "report" << 2 << "/out/report-002.bmp";
    QTest::newRow("tenth page") << "/out/"
                                << "report" << 10 << "/out/report-010.bmp";
    QTest::newRow("hundredth page") << "/out/"
                                    << "report" << 100 << "/out/report-100.bmp";
    QTest::newRow("thousandth page") << "/out/"
                                     << "report" << 1000 << "/out/report-1000.bmp";
    QTest::newRow("empty base name") << "/in/"
                                     << "" << 1 << "/in/-001.bmp";
}

void RulesTest::outputPageNames()
{
    QFETCH(QString, folder);
    QFETCH(QString, baseName);
    QFETCH(int, page);
    QFETCH(QString, path);
    QCOMPARE(OutputPageName(folder, baseName, page), path);
}

// Only the last extension is replaced, so "report.final.ps" becomes "report.final.pdf". A name
// with no extension gets ".pdf" appended, and the input's own folder is dropped in favour of the
// given one.
void RulesTest::intermediatePdfKeepsAllButTheLastExtension_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("pdf");
    QTest::newRow("one slash between") << "/out/"
                                       << "/in/report.ps"
                                       << "/out/report.pdf";
    QTest::newRow("several dots") << "/out"
                                  << "/in/report.final.ps"
                                  << "/out/report.final.pdf";
    QTest::newRow("no extension") << "/out/"
                                  << "/in/README"
                                  << "/out/README.pdf";
}

void RulesTest::intermediatePdfKeepsAllButTheLastExtension()
{
    QFETCH(QString, folder);
    QFETCH(QString, input);
    QFETCH(QString, pdf);
    QCOMPARE(IntermediatePdfPath(folder, input), pdf);
}

// Saving to a folder gives the chosen folder "/out/". Saving beside the input gives the input's
// folder with its trailing slash, "/in/". With neither chosen, the result is an empty string
// rather than a guess.
void RulesTest::outputFolderFollowsTheChoice_data()
{
    QTest::addColumn<bool>("toFolder");
    QTest::addColumn<bool>("besideInput");
    QTest::addColumn<QString>("folder");
    QTest::newRow("save to this folder") << true << false << "/out/";
    QTest::newRow("save beside the original") << false << true << "/in/";
    QTest::newRow("neither option selected") << false << false << "";
}

void RulesTest::outputFolderFollowsTheChoice()
{
    QFETCH(bool, toFolder);
    QFETCH(bool, besideInput);
    QFETCH(QString, folder);
    const OutputChoice choice{toFolder, besideInput, QStringLiteral("/out/")};
    QCOMPARE(OutputFolderFor(choice, QStringLiteral("/in/report.ps")), folder);
}

// Pages must be ordered by number, not by text. As text, "current-1000" would sort between "100"
// and "101"; by number it follows "999". A name with no number, "current-x.bmp", goes last.
void RulesTest::pagesAreOrderedByTheirNumber()
{
    const QStringList listed = {"current-001.bmp", "current-100.bmp", "current-1000.bmp",
                                "current-101.bmp", "current-999.bmp", "current-x.bmp"};
    const QStringList ordered = {"current-001.bmp", "current-100.bmp",  "current-101.bmp",
                                 "current-999.bmp", "current-1000.bmp", "current-x.bmp"};
    QCOMPARE(OrderedByPageNumber(listed), ordered);
}

// Pages past 999 get four digits, so 1200 pages cross the point where a text sort breaks. The
// shuffle draws from the global generator, so each run tries a different starting order.
void RulesTest::thousandsOfPagesKeepPageOrder()
{
    QStringList inPageOrder;
    for (int page = 1; page <= 1200; ++page)
        inPageOrder.append(QStringLiteral("current-%1.bmp").arg(page, 3, 10, QLatin1Char('0')));
    QStringList shuffled = inPageOrder;
    std::shuffle(shuffled.begin(), shuffled.end(), *QRandomGenerator::global());
    QCOMPARE(OrderedByPageNumber(shuffled), inPageOrder);
}

namespace {

// A bitmap as Ghostscript's devices write it: headers, palette, padded rows; `cut` bytes short.
QByteArray Bitmap(qint32 width, qint32 height, quint16 bits, qint64 cut = 0)
{
    // The palette holds 4 bytes for each of the 2^bits colours, for depths up to 8. So 1 bit gives
    // 8 bytes, 4 bits give 64 and 8 bits give 1024; 24 bits have no palette.
    const quint32 palette = bits <= 8 ? 4u << bits : 0;
    // Pixel data begins after the 14-byte file header and the 40-byte info header (54 bytes
    // together), plus the palette.
    const quint32 offset = 54 + palette;
    qint64 size = 0;
    // Beyond what 64 bits hold, the header alone matters.
    if (__builtin_mul_overflow((qint64(width) * bits + 31) / 32 * 4, qint64(height), &size))
        size = std::numeric_limits<qint64>::max() - offset;
    // size becomes the whole file length. Each row is rounded up to a multiple of 4 bytes: 301
    // pixels at 24 bits is 7224 bits, and (7224+31)/32*4 is 904 bytes. So 300 rows plus 54 bytes
    // make 271254. When the product overflows, as with 2000000000 square at 24 bits (rows of
    // 6000000000 bytes times 2000000000 rows, about 1.2e19), size ends at the largest qint64.
    size += offset;
    QByteArray bytes(54, '\0');
    auto *data = reinterpret_cast<uchar *>(bytes.data());
    data[0] = 'B';
    data[1] = 'M';
    // The size field holds 32 bits, so a size beyond that keeps only its low 32 bits here, while
    // width, height and bit count still state the real picture.
    qToLittleEndian<quint32>(quint32(size), data + 2);
    qToLittleEndian<quint32>(offset, data + 10);
    // 40 is the length of the info header; the plane count that follows must be 1.
    qToLittleEndian<quint32>(40, data + 14);
    qToLittleEndian<qint32>(width, data + 18);
    qToLittleEndian<qint32>(height, data + 22);
    qToLittleEndian<quint16>(1, data + 26);
    qToLittleEndian<quint16>(bits, data + 28);
    // Huge pictures are given as their header alone, the way they start on the disk.
    if (size <= (1 << 24))
        bytes.append(QByteArray(size - 54 - cut, '\x55'));
    return bytes;
}

} // namespace

// These declarations let QTest columns and QFETCH carry these enum types.
Q_DECLARE_METATYPE(PageState)
Q_DECLARE_METATYPE(PageDepth)

void RulesTest::pageCheck_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<PageDepth>("depth");
    QTest::addColumn<PageState>("state");
    QTest::newRow("whole colour page")
        << Bitmap(301, 300, 24) << PageDepth::TrueColour << PageState::Whole;
    QTest::newRow("black and white")
        << Bitmap(37, 20, 1) << PageDepth::BlackAndWhite << PageState::Whole;
    QTest::newRow("16 colours") << Bitmap(37, 20, 4) << PageDepth::Colours16 << PageState::Whole;
    QTest::newRow("256 colours") << Bitmap(37, 20, 8) << PageDepth::Colours256 << PageState::Whole;
    // The file is 4096 bytes shorter than its header states, so the page is Incomplete, not Whole.
    QTest::newRow("cut short by a full disk")
        << Bitmap(301, 300, 24, 4096) << PageDepth::TrueColour << PageState::Incomplete;
    // Five bytes more than stated also count as Incomplete: the length must match exactly, not
    // just be enough.
    QTest::newRow("longer than it states")
        << Bitmap(301, 300, 24) + "extra" << PageDepth::TrueColour << PageState::Incomplete;
    // A whole 8-bit file checked against the true-colour device is Incomplete, because its depth
    // is not the one asked for.
    QTest::newRow("another device's depth")
        << Bitmap(37, 20, 8) << PageDepth::TrueColour << PageState::Incomplete;
    QTest::newRow("header not written yet")
        << QByteArray("BM") << PageDepth::TrueColour << PageState::Incomplete;
    QTest::newRow("not a bitmap") << QByteArray(100, 'x') << PageDepth::TrueColour
                                  << PageState::Incomplete;
    // At 24 bits, a 60000-pixel row is 180000 bytes. Times 60000 rows that is 10.8e9 bytes, more
    // than the 32-bit size field can state, so the header alone is enough to give TooLarge.
    QTest::newRow("200 inches square in colour")
        << Bitmap(60000, 60000, 24) << PageDepth::TrueColour << PageState::TooLarge;
    QTest::newRow("a size beyond 64 bits")
        << Bitmap(2000000000, 2000000000, 24) << PageDepth::TrueColour << PageState::TooLarge;
    // At 1 bit, a row is (60000+31)/32*4 = 7500 bytes, and the whole picture is 450000000 bytes,
    // which fits. Only the header is on disk, though, so the page still reads as being written:
    // Incomplete.
    QTest::newRow("200 inches square in black and white, still being written")
        << Bitmap(60000, 60000, 1) << PageDepth::BlackAndWhite << PageState::Incomplete;
}

void RulesTest::pageCheck()
{
    QFETCH(QByteArray, bytes);
    QFETCH(PageDepth, depth);
    QFETCH(PageState, state);
    // Each row writes its bytes as current-001.bmp in a fresh temporary folder. The second
    // comparison shows that a path with no file behind it also reads as Incomplete.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("current-001.bmp"));
    WriteFile(path, bytes);
    QCOMPARE(CheckPageFile(path, DeviceFor(PageFormat::Bmp, depth)), state);
    QCOMPARE(CheckPage(folder.filePath(QStringLiteral("missing.bmp")), 24), PageState::Incomplete);
}

namespace {

// Builds a converted file's result. When olderPage is given, it becomes the only entry of
// olderPages, which the end message lists as pages remaining from before.
FileResult Converted(const QString &input, const QStringList &pages,
                     const QString &olderPage = QString())
{
    FileResult result;
    result.input = input;
    result.pages = pages;
    if (!olderPage.isEmpty())
        result.olderPages = QStringList{olderPage};
    return result;
}

// Builds a failed file's result. The detail, when given, is printed after the reason text.
FileResult Failed(const QString &input, FailureReason reason, const QString &detail = QString())
{
    FileResult result;
    result.input = input;
    result.failure = reason;
    result.detail = detail;
    return result;
}

} // namespace

void RulesTest::endMessage_data()
{
    QTest::addColumn<std::vector<FileResult>>("results");
    QTest::addColumn<QString>("message");

    // When nothing needs reporting, the message is "Done." alone.
    QTest::newRow("everything converted")
        << std::vector<FileResult>{Converted("/in/a.ps", {"/out/a-001.bmp"}),
                                   Converted("/in/b.ps", {"/out/b-001.bmp"})}
        << "Done.";
    // Failures are listed in input order, each with its own reason text; the converted file
    // between them is left out.
    QTest::newRow("each failure with its reason")
        << std::vector<FileResult>{Failed("/in/gone.ps", FailureReason::InputUnreadable),
                                   Converted("/in/a.ps", {"/out/a-001.bmp"}),
                                   Failed("/in/zero.ps", FailureReason::Empty),
                                   Failed("/in/bad.ps", FailureReason::GhostscriptFailed),
                                   Failed("/in/slow.ps", FailureReason::TimedOut),
                                   Failed("/in/ro.ps", FailureReason::OutputNotWritable)}
        << "Done.\n\nThese files were not converted:\n"
           "/in/gone.ps: input missing or unreadable\n"
           "/in/zero.ps: empty\n"
           "/in/bad.ps: Ghostscript failed\n"
           "/in/slow.ps: stopped after the time limit\n"
           "/in/ro.ps: output folder not writable";
    // A detail is appended after the reason, separated by ": ".
    QTest::newRow("script that could not start with its launch failure")
        << std::vector<FileResult>{Failed("/in/a.ps", FailureReason::ScriptNotStarted,
                                          "File not found (53)")}
        << "Done.\n\nThese files were not converted:\n"
           "/in/a.ps: script could not be started: File not found (53)";
    QTest::newRow("damaged output and read-only bitmaps with their reasons")
        << std::vector<FileResult>{Failed("/in/full.ps", FailureReason::DiskFull),
                                   Failed("/in/cut.ps", FailureReason::IncompletePage),
                                   Failed("/in/huge.ps", FailureReason::PageTooLarge),
                                   Failed("/in/hungry.ps", FailureReason::OutOfMemory),
                                   Failed("/in/kept.ps", FailureReason::OutputReadOnly,
                                          "kept-001.bmp"),
                                   Failed(QString::fromUtf8("/in/\xef\xbf\xbd.ps"),
                                          FailureReason::NameCannotBeHandled)}
        << QString::fromUtf8("Done.\n\nThese files were not converted:\n"
                             "/in/full.ps: disk full\n"
                             "/in/cut.ps: incomplete page\n"
                             "/in/huge.ps: page too large for a bitmap\n"
                             "/in/hungry.ps: out of memory\n"
                             "/in/kept.ps: output file is read-only: kept-001.bmp\n"
                             "/in/\xef\xbf\xbd.ps: file name cannot be handled");
    // The older page is listed after the input it came from.
    QTest::newRow("older pages of a shrunken document remain")
        << std::vector<FileResult>{Converted("/in/report.ps", {"/out/report-001.bmp"},
                                             "/out/report-002.bmp")}
        << "Done.\n\nThese files have fewer pages than the bitmaps of their name that were "
           "already there; the older pages remain, from:\n/in/report.ps: /out/report-002.bmp";
    // Every GhostscriptNotFound failure collapses into one paragraph before the list, and those
    // files are not listed one by one; other failures are still listed below.
    QTest::newRow("missing Ghostscript told once")
        << std::vector<FileResult>{Failed("/in/a.ps", FailureReason::GhostscriptNotFound),
                                   Failed("/in/gone.ps", FailureReason::InputUnreadable),
                                   Failed("/in/b.ps", FailureReason::GhostscriptNotFound)}
        << "Done.\n\nGhostscript (the program \"gs\") was not found, so no file could be "
           "converted. Please install Ghostscript.\n\nThese files were not converted:\n"
           "/in/gone.ps: input missing or unreadable";
    // A replacement is reported only for a later, different input whose page names overlap an
    // earlier one's. Here report.v2.ps's report-001.bmp overlaps report.v1.ps's; other.ps overlaps
    // nothing.
    QTest::newRow("later file replaced the pages of an earlier one")
        << std::vector<FileResult>{Converted("/in/report.v1.ps",
                                             {"/out/report-001.bmp", "/out/report-002.bmp"}),
                                   Converted("/in/other.ps", {"/out/other-001.bmp"}),
                                   Converted("/in/report.v2.ps", {"/out/report-001.bmp"})}
        << "Done.\n\nThese files gave bitmaps of the same names as an earlier file and replaced "
           "them:\n/in/report.v2.ps replaced the bitmaps of /in/report.v1.ps";
    // After a stop, the files already converted are listed too, so the message shows where the run
    // ended.
    QTest::newRow("a stop names the files converted before it")
        << std::vector<FileResult>{Converted("/in/a.ps", {"/out/a-001.bmp"}),
                                   Failed("/in/b.ps", FailureReason::Stopped),
                                   Failed("/in/c.ps", FailureReason::Stopped)}
        << "Done.\n\nThese files were converted:\n/in/a.ps\n\n"
           "These files were not converted:\n/in/b.ps: stopped\n/in/c.ps: stopped";
    // When no file was converted before the stop, there is no list of converted files.
    QTest::newRow("a stop before any file was converted")
        << std::vector<FileResult>{Failed("/in/a.ps", FailureReason::Stopped)}
        << "Done.\n\nThese files were not converted:\n/in/a.ps: stopped";
    // An input converted twice under the same path does not count as replacing another file's
    // pages.
    QTest::newRow("the same file listed twice replaces nothing of another")
        << std::vector<FileResult>{Converted("/in/a.ps", {"/out/a-001.bmp"}),
                                   Converted("/in/a.ps", {"/out/a-001.bmp"})}
        << "Done.";

    // 25 failures are built, but only the first 20 are expected in the message, followed by a
    // count of the other 5.
    std::vector<FileResult> many;
    QString listed;
    for (int i = 1; i <= 25; ++i) {
        many.push_back(Failed(QStringLiteral("/in/%1.ps").arg(i), FailureReason::Empty));
        if (i <= 20)
            listed += QStringLiteral("\n/in/%1.ps: empty").arg(i);
    }
    QTest::newRow("a long list is cut")
        << many << "Done.\n\nThese files were not converted:" + listed + "\n... and 5 more";
}

void RulesTest::endMessage()
{
    QFETCH(std::vector<FileResult>, results);
    QFETCH(QString, message);
    QCOMPARE(EndMessage(results), message);
}

void RulesTest::endDetails_data()
{
    QTest::addColumn<std::vector<FileResult>>("results");
    QTest::addColumn<QString>("details");

    // Details are empty when there is no Ghostscript output to add, because the message box
    // already says everything.
    QTest::newRow("the box says it all")
        << std::vector<FileResult>{Converted("/in/a.ps", {"/out/a-001.bmp"}),
                                   Failed("/in/gone.ps", FailureReason::InputUnreadable)}
        << QString();
    FileResult broken = Failed("/in/broken.ps", FailureReason::GhostscriptFailed);
    broken.ghostscriptSaid = "Error: /undefined in nosuchoperator\nOperand stack:";
    // Ghostscript's output follows its file's line, each of its lines indented by four spaces.
    QTest::newRow("what Ghostscript said of a file")
        << std::vector<FileResult>{Converted("/in/a.ps", {"/out/a-001.bmp"}), broken}
        << "Done.\n\nThese files were not converted:\n/in/broken.ps: Ghostscript failed\n"
           "    Error: /undefined in nosuchoperator\n    Operand stack:";

    // The details are never cut: all 25 failures appear, with no "... and 5 more".
    std::vector<FileResult> many;
    QString listed;
    for (int i = 1; i <= 25; ++i) {
        many.push_back(Failed(QStringLiteral("/in/%1.ps").arg(i), FailureReason::Empty));
        listed += QStringLiteral("\n/in/%1.ps: empty").arg(i);
    }
    QTest::newRow("a long list whole")
        << many << "Done.\n\nThese files were not converted:" + listed;
}

void RulesTest::endDetails()
{
    QFETCH(std::vector<FileResult>, results);
    QFETCH(QString, details);
    QCOMPARE(EndDetails(results), details);
}

QTEST_GUILESS_MAIN(RulesTest)
#include "convert_rules.moc"
