/*
 * Checks the distributed sample documents against Ghostscript in two ways. One data-driven test
 * copies each sample into a temporary folder and runs the PostScript-to-PDF and PDF-to-bitmap
 * stages by hand. It rejects any complaint in Ghostscript's output and any text on standard error.
 * The other test copies the whole distribution folder and feeds every sample to a ConversionRun
 * through SampleHost and ScriptedDialogs, then checks each page bitmap's size and the exact set of
 * output files. Both tests take their page counts from StatedPages, and VerifyBitmap checks each
 * bitmap's header and length.
 */
#include "BitmapHeader.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "convert/ConversionHost.h"
#include "convert/ConversionRun.h"
#include "support/FileHelpers.h"
#include "support/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString SamplesSource()
{
    // Every test lists this folder, so adding a file to it adds both a data row and an expected
    // set of outputs.
    return DistFolder() + QStringLiteral("/Samples");
}

// The page count that a document states in its "%%Pages:" comment; 1 for a figure without one.
int StatedPages(const QString &path)
{
    // A file that cannot be opened gives -1, which no count of listed bitmaps can equal, so the
    // comparison fails instead of passing.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Only a "%%Pages:" at the start of a line counts, and the first such line wins.
    static const QRegularExpression pages(QStringLiteral(R"(^%%Pages:\s*(\d+))"),
                                          QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pages.match(QString::fromLatin1(file.readAll()));
    return match.hasMatch() ? match.captured(1).toInt() : 1;
}

struct Ghostscript
{
    // Stays -1 when Ghostscript times out or does not exit normally, so the comparison with 0
    // fails in both cases.
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

Ghostscript RunGhostscript(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("gs"), arguments);
    Ghostscript result;
    // Waits at most 60 seconds; on a timeout the result keeps its defaults, including empty output
    // and errors.
    if (!process.waitForFinished(60000))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    return result;
}

// Whole bitmap files: the pixel rows that the header promises are all there.
void VerifyBitmap(const QString &path, int bitCount, const QSize &size = {})
{
    const BitmapHeader header = ReadBitmapHeader(path);
    QVERIFY2(header.valid, qPrintable(path));
    QCOMPARE(header.bitCount, bitCount);
    QVERIFY(header.width > 0 && header.height > 0);
    if (size.isValid())
        QCOMPARE(QSize(header.width, header.height), size);
    // Each row is padded to a multiple of 4 bytes: a 30-pixel-wide 24-bit row holds 90 bytes, and
    // (30 * 24 + 31) / 32 * 4 gives 92.
    const qint64 rowBytes = (qint64(header.width) * bitCount + 31) / 32 * 4;
    // The file must hold the 54 bytes before the pixels plus every padded row, so a truncated
    // bitmap fails here.
    QVERIFY2(QFileInfo(path).size() >= 54 + rowBytes * header.height, qPrintable(path));
}

// Answers the run with the sample files as its rows.
struct SampleHost : ConversionHost
{
    QStringList rows;
    OutputChoice choice;

    int rowCount() const override { return int(rows.size()); }
    // The run numbers rows from 1; a row out of range gives an empty string through QList::value.
    QString rowText(int row) const override { return rows.value(row - 1); }
    OutputChoice outputChoice() const override { return choice; }
    int qualityValue() const override { return 100; }
    // Progress and busy reports are dropped; only the output files and the dialogs are checked.
    void setProgressValue(double) override {}
    void setProgressText(const QString &) override {}
    void setBusy(bool) override {}
};

} // namespace

class DistSamplesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sampleRendersWithoutWarnings_data();
    void sampleRendersWithoutWarnings();
    void samplesConvertThroughTheRun();
};

void DistSamplesTest::initTestCase()
{
    IsolateUserFolders();
    // Without gs on the path, every stage would fail, so the case stops here with a clear reason.
    if (QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty())
        QFAIL("Ghostscript (gs) is not installed");
    const QStringList samples = ListFiles(SamplesSource(), QStringLiteral("*.*"));
    // Requiring at least four samples, one of them EPS, keeps an empty or misplaced Samples folder
    // from passing with no data rows.
    QVERIFY2(samples.size() >= 4, qPrintable(samples.join(", ")));
    QVERIFY(samples.filter(QRegularExpression(QStringLiteral("\\.eps$"))).size() >= 1);
}

void DistSamplesTest::sampleRendersWithoutWarnings_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : ListFiles(SamplesSource(), QStringLiteral("*.*")))
        QTest::newRow(qPrintable(name)) << name;
}

// The two stages of a conversion, run by hand and without -q, so that Ghostscript's own talk
// can be searched for complaints; nothing may reach standard error.
void DistSamplesTest::sampleRendersWithoutWarnings()
{
    QFETCH(QString, name);
    QTemporaryDir work;
    // Each sample is renamed current.ps, so both stages use fixed file names whatever the sample
    // is called.
    QVERIFY(QFile::copy(SamplesSource() + QLatin1Char('/') + name, work.filePath("current.ps")));

    // A small resolution keeps this quick; the run below renders at full size.
    const QList<QStringList> stages{{"-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop",
                                     "-sDEVICE=pdfwrite", "-sOutputFile=current.pdf", "current.ps"},
                                    {"-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=bmp16m",
                                     "-sOutputFile=current-%03d.bmp", "-r30", "current.pdf"}};
    // The stages run in order: the second reads the current.pdf that the first wrote, and a failed
    // first stage ends the row at its QCOMPARE.
    for (const QStringList &arguments : stages) {
        const Ghostscript gs = RunGhostscript(work.path(), arguments);
        QCOMPARE(gs.exitCode, 0);
        QVERIFY2(gs.errors.isEmpty(), gs.errors.constData());
        for (const char *complaint :
             {"Warning", "Error", "Substituting", "Can't find", "Didn't find", "not found"})
            QVERIFY2(!gs.output.contains(complaint), gs.output.constData());
    }

    const QStringList pages = ListFiles(work.path(), QStringLiteral("current-*.bmp"));
    // Each page becomes one numbered bitmap, so the count must equal the document's stated pages,
    // or 1 for a figure.
    QCOMPARE(pages.size(), StatedPages(work.filePath("current.ps")));
    for (const QString &page : pages)
        VerifyBitmap(work.filePath(page), 24);
}

// What a newcomer does: load the samples, convert at the default quality, get 300-dpi pages.
void DistSamplesTest::samplesConvertThroughTheRun()
{
    QTemporaryDir root;
    const QString program = root.filePath("program");
    const QString out = root.filePath("out/");
    QDir().mkpath(root.filePath("tmp"));
    QDir().mkpath(out);
    // The run gets its own copy of the distribution as its program folder, and every row points
    // into that copy.
    FileSystem::CopyFolder(DistFolder(), program);

    SampleHost host;
    host.choice = {true, false, out};
    for (const QString &name : ListFiles(program + "/Samples", "*.*"))
        host.rows << program + "/Samples/" + name;
    ScriptedDialogs dialogs;
    ConversionRun run(host, dialogs, program, root.filePath("tmp"));
    run.PushButton2_Click();

    // A finished run shows exactly one message, "Done.", and no application error.
    QCOMPARE(dialogs.textsOf(ScriptedDialogs::Kind::Message), QStringList{"Done."});
    QVERIFY(dialogs.textsOf(ScriptedDialogs::Kind::ApplicationError).isEmpty());

    // Letter is 8.5 x 11 inches; the figure is cropped to its 210-point bounding box.
    const QSize portrait(2550, 3300);
    // Pixel sizes at 300 dpi: 8.5 x 300 = 2550, 11 x 300 = 3300, and 210 / 72 x 300 = 875 for the
    // figure. A base name missing from this map gives an invalid QSize, which VerifyBitmap treats
    // as no size check.
    const QMap<QString, QSize> sizes{{"Type Specimen", portrait},
                                     {"Colour Gradients", portrait},
                                     {"Landscape Chart", portrait.transposed()},
                                     {"Compass Figure", QSize(875, 875)}};
    QStringList expected;
    for (const QString &row : std::as_const(host.rows)) {
        const QString base = QFileInfo(row).completeBaseName();
        for (int page = 1; page <= StatedPages(row); ++page) {
            // Output names are the base name plus a three-digit page number, such as "Type
            // Specimen-002.bmp" for page 2.
            const QString name = QStringLiteral("%1-%2.bmp").arg(base).arg(page, 3, 10, QChar('0'));
            expected << name;
            VerifyBitmap(out + name, 24, sizes.value(base));
        }
    }
    expected.sort(Qt::CaseInsensitive);
    // Comparing the whole listing also proves that the run wrote no extra files. The
    // case-insensitive sort above is the order this comparison expects ListFiles to return.
    QCOMPARE(ListFiles(out, "*.*"), expected);
}

QTEST_GUILESS_MAIN(DistSamplesTest)
#include "dist_samples.moc"
