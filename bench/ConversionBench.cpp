// Times the conversion run, and the command line with one and with two jobs, against the bare
// Ghostscript commands of its two stages; the command line with two jobs and its resident
// Ghostscripts against one direct Ghostscript command per file on both cores, on many one-page
// documents, on real multi-page documents and on one long document; each page format on the real
// documents against direct Ghostscript with the same device and against bitmaps converted to
// PNG by ImageMagick; the memory of each resident Ghostscript over thousands of documents; and
// the window's run with and without them.

#include "BenchSupport.h"

#include "convert/ConversionHost.h"
#include "convert/ConversionRun.h"
#include "convert/PageFormat.h"
#include "convert/PageNames.h"
#include "support/Dialogs.h"
#include "support/FileHelpers.h"
#include "tests/PageReadBack.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

// Stands in for the window: it serves the rows and choices a ConversionRun reads and drops every
// progress update. Rows are 1-based: rowText(1) is rows[0], and a row past the end gives an empty
// string.
struct BenchHost : ConversionHost
{
    QStringList rows;
    OutputChoice choice;
    // Each bench sets this per run: 0 where it times 1-bit pages, 100 otherwise.
    int quality = 100;

    int rowCount() const override { return int(rows.size()); }
    QString rowText(int row) const override { return rows.value(row - 1); }
    OutputChoice outputChoice() const override { return choice; }
    int qualityValue() const override { return quality; }
    void setProgressValue(double) override {}
    void setProgressText(const QString &) override {}
    void setBusy(bool) override {}
};

// Any box other than a plain "Done." means the run did not do what is being timed.
struct BenchDialogs : Dialogs
{
    // Starts true and is only ever set false; each timed run builds a new BenchDialogs, so one
    // failure marks just that run.
    bool clean = true;
    void showMessage(const QString &text) override
    {
        // Only the exact done message passes; any other text is printed to stderr and spoils the
        // run.
        if (text != ConversionRun::DoneMessage) {
            clean = false;
            std::fprintf(stderr, "%s\n", qPrintable(text));
        }
    }
    void showApplicationError(const QString &text) override
    {
        clean = false;
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    // Every question is answered no and every chooser returns nothing, so a run can never wait on
    // a person.
    bool askYesNo(const QString &) override { return false; }
    QString askText(const QString &, const QString &) override { return {}; }
    QStringList chooseFilesToOpen(const QString &, const QString &) override { return {}; }
    QString chooseFolder(const QString &, const QString &) override { return {}; }
    void openOnDesktop(const QUrl &) override {}
};

// The two stages as bare commands, the page bitmaps moved to their final names.
const QByteArray BareLoop = R"(set -e
cd "$WORK"
for document in "$IN"/*.ps; do
  name=$(basename "$document" .ps)
  gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=pdfwrite -sOutputFile=current.pdf "$document"
  gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE="$DEVICE" -sOutputFile=current-%03d.bmp -r300 current.pdf >/dev/null
  rm -f current.pdf
  for page in current-*.bmp; do
    mv "$page" "$OUT/$name-${page#current-}"
  done
done
)";

// What a power user types: one Ghostscript per file, PostScript straight to the page files, on
// both cores. $OPTIONS holds the device's own options, $PAGES the end of the output name.
const QByteArray DirectOnBothCores = R"(set -e
cd "$OUT"
printf '%s\0' "$IN"/*.ps | xargs -0 -P2 -n1 sh -c 'name=${1##*/}; name=${name%.ps}; exec gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE="$DEVICE" $OPTIONS -sOutputFile="$name$PAGES" -r300 "$1"' sh
)";

// The route a user takes without the formats: bitmaps, then ImageMagick turns each into a PNG,
// on both cores.
const QByteArray BitmapsThenConvert = R"(set -e
"$QUORVANE" --convert --quiet --output "$OUT" --quality "$QUALITY" --jobs 2 "$IN"
cd "$OUT"
printf '%s\0' *.bmp | xargs -0 -P2 -n1 sh -c 'convert "$1" "${1%.bmp}.png" && rm "$1"' sh
)";

// One way of doing the same work, and what it takes to do it.
struct Side
{
    QString name;
    // Runs the side once, untimed inside; TimeSides does the timing around the call.
    std::function<bool()> run; // true when it wrote every page
};

// Times each side `rounds` times, every one after emptying `out` and sync, rotating which side
// goes first; prints the median of each and its ratio to the first side, with the ratio of each
// round. Returns false when a side did not write every page.
bool TimeSides(const QString &title, const std::vector<Side> &sides, const QString &out, int rounds,
               QTextStream &report)
{
    // The load before and after frames the figures: a rise between them means other work shared
    // the machine.
    report << title << "\nload average before: " << LoadAverage() << "\n";
    report.flush();
    // Indexed by side, not by turn, so the rotation below does not mix up whose time is whose.
    std::vector<std::vector<double>> times(sides.size());
    bool clean = true;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t turn = 0; turn < sides.size(); ++turn) {
            // With three sides, round 1 runs sides 1, 2, 0 and round 2 runs 2, 0, 1; no side
            // always goes first after the sync.
            const std::size_t side = (turn + std::size_t(round)) % sides.size();
            EmptyFolder(out);
            QElapsedTimer clock;
            clock.start();
            // The run comes before `&& clean`, so every side still runs after an earlier failure.
            clean = sides[side].run() && clean;
            // Nanoseconds into seconds; the timer covers only the run, not the emptying of `out`
            // before it.
            times[side].push_back(clock.nsecsElapsed() / 1e9);
        }
    }
    // The first side is the base every other side is measured against.
    const double base = Median(times[0]);
    for (std::size_t side = 0; side < sides.size(); ++side) {
        QStringList eachRound;
        for (int round = 0; round < rounds; ++round)
            eachRound << QString::number(times[side][round] / times[0][round], 'f', 3);
        // A width of -34 pads the name on the right, so the columns line up.
        report << QStringLiteral("  %1 %2 s  %3   %4\n")
                      .arg(sides[side].name, -34)
                      .arg(Median(times[side]), 7, 'f', 2)
                      .arg(Median(times[side]) / base, 6, 'f', 3)
                      .arg(eachRound.join(QLatin1Char(' ')));
    }
    report << "load average after: " << LoadAverage() << "\n\n";
    report.flush();
    return clean;
}

// The command line's environment, away from the user's settings.
QProcessEnvironment BenchEnvironment(const QString &root)
{
    // Starts from this process's environment, so PATH and the display reach the child unchanged.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the child's settings at the bench's temporary folder.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root);
    // Dropped so an engine set in the caller's environment cannot reach the child; the --engine
    // option alone chooses it.
    environment.remove(QStringLiteral("QUORVANE_ENGINE"));
    return environment;
}

// `files` is what the side must leave in `out`.
Side DirectSide(const QString &root, const QString &in, const QString &out,
                const PageDevice &device, int files)
{
    // Each DirectSide writes the same script path anew; the script's text does not change between
    // calls.
    const QString script = root + QStringLiteral("/direct-on-both-cores.sh");
    Write(script, DirectOnBothCores);
    QProcessEnvironment environment = BenchEnvironment(root);
    environment.insert(QStringLiteral("IN"), in);
    environment.insert(QStringLiteral("OUT"), out);
    environment.insert(QStringLiteral("DEVICE"), device.device);
    // Joined with spaces because the script expands $OPTIONS unquoted, which splits it back into
    // separate arguments.
    environment.insert(QStringLiteral("OPTIONS"), device.options.join(QLatin1Char(' ')));
    // An empty name leaves only the part after the document's name, which the script appends to
    // each name it strips of `.ps`.
    environment.insert(QStringLiteral("PAGES"),
                       WorkPageFile(device.format, device.onePerDocument, QString()));
    // Captures by value, so the side keeps working after this function's locals are gone.
    return {QStringLiteral("direct gs, xargs -P2"), [=] {
                return RunToEnd(QStringLiteral("/bin/sh"), {script}, environment) &&
                       HoldsFiles(out, files);
            }};
}

// `options` chooses the format.
Side CommandLineSide(const QString &root, const QString &in, const QString &out, int quality,
                     const QString &engine, int files, const QStringList &options = {})
{
    const QProcessEnvironment environment = BenchEnvironment(root);
    return {QStringLiteral("--jobs 2 --engine ") + engine, [=] {
                // The program's path is fixed at build time through the macro.
                return RunToEnd(QStringLiteral(QUORVANE_EXECUTABLE),
                                QStringList{QStringLiteral("--convert"), QStringLiteral("--quiet"),
                                            QStringLiteral("--output"), out,
                                            QStringLiteral("--quality"), QString::number(quality),
                                            QStringLiteral("--jobs"), QStringLiteral("2"),
                                            QStringLiteral("--engine"), engine, in} +
                                    options,
                                environment) &&
                       HoldsFiles(out, files);
            }};
}

// Expects `pages` files: the script replaces each bitmap with its PNG, one per page.
Side BitmapsThenConvertSide(const QString &root, const QString &in, const QString &out, int quality,
                            int pages)
{
    const QString script = root + QStringLiteral("/bitmaps-then-convert.sh");
    Write(script, BitmapsThenConvert);
    QProcessEnvironment environment = BenchEnvironment(root);
    environment.insert(QStringLiteral("QUORVANE"), QStringLiteral(QUORVANE_EXECUTABLE));
    environment.insert(QStringLiteral("IN"), in);
    environment.insert(QStringLiteral("OUT"), out);
    environment.insert(QStringLiteral("QUALITY"), QString::number(quality));
    return {QStringLiteral("bitmaps, then convert to PNG"), [=] {
                return RunToEnd(QStringLiteral("/bin/sh"), {script}, environment) &&
                       HoldsFiles(out, pages);
            }};
}

// Many one-page documents at 1 bit: the resident Ghostscripts against the direct commands and
// against the scripts.
bool OnePageBench(const QString &root, int documents, int rounds, QTextStream &report)
{
    // The same input folder and output folder are used by every side; only `out` is emptied
    // between runs.
    const QString in = root + QStringLiteral("/one-page-in");
    const QString out = root + QStringLiteral("/one-page-out");
    QDir().mkpath(in);
    // Documents are written once, before any timing, so writing them never counts.
    for (int number = 1; number <= documents; ++number)
        Write(in + QStringLiteral("/page%1.ps").arg(number), Document(number, 1));
    // One page each, so every side must leave exactly `documents` files; quality 0 matches the
    // 1-bit device of the direct side.
    return TimeSides(
        QStringLiteral("%1 one-page Letter documents, 1 bit, median of %2 rounds")
            .arg(documents)
            .arg(rounds),
        {DirectSide(root, in, out, DeviceFor(PageFormat::Bmp, PageDepth::BlackAndWhite), documents),
         CommandLineSide(root, in, out, 0, QStringLiteral("resident"), documents),
         CommandLineSide(root, in, out, 0, QStringLiteral("scripts"), documents)},
        out, rounds, report);
}

// Manual pages as groff sets them: real documents of many pages. Returns the pages written.
int TypesetManualPages(const QStringList &names, const QString &folder)
{
    QDir().mkpath(folder);
    int pages = 0;
    for (const QString &name : names) {
        QProcess groff;
        groff.setStandardErrorFile(QProcess::nullDevice());
        // The shell decompresses the page and pipes it into groff; the exit code is groff's, the
        // last command of the pipe.
        groff.start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("zcat /usr/share/man/man1/%1.1.gz | groff -man -Tps").arg(name)});
        groff.waitForFinished(-1);
        const QByteArray document = groff.readAllStandardOutput();
        // A document with no page markers counts as a failure and stops the bench.
        if (groff.exitCode() != 0 || document.count("\n%%Page: ") == 0)
            qFatal("cannot typeset the manual page %s", qPrintable(name));
        Write(folder + QLatin1Char('/') + name + QStringLiteral(".ps"), document);
        // Pages are counted by their page comments, e.g. 12 markers add 12 to the total.
        pages += int(document.count("\n%%Page: "));
    }
    return pages;
}

// Real multi-page documents at 1 and at 24 bits.
bool RealDocumentsBench(const QString &root, const QStringList &names, int rounds,
                        QTextStream &report)
{
    const QString in = root + QStringLiteral("/real-in");
    const QString out = root + QStringLiteral("/real-out");
    // Typeset outside the timing; the same documents serve both qualities.
    const int pages = TypesetManualPages(names, in);
    bool clean = true;
    // Quality 0 and quality 100 give one section each, with the device their depth selects.
    for (const int quality : {0, 100}) {
        const PageDevice device = DeviceFor(PageFormat::Bmp, DepthForQuality(quality));
        // TimeSides comes before `&& clean`, so the second quality still runs after a failure in
        // the first.
        clean =
            TimeSides(QStringLiteral("%1 manual pages set by groff (%2 pages), %3, median of "
                                     "%4 rounds")
                          .arg(names.size())
                          .arg(pages)
                          .arg(device.device)
                          .arg(rounds),
                      {DirectSide(root, in, out, device, pages),
                       CommandLineSide(root, in, out, quality, QStringLiteral("resident"), pages)},
                      out, rounds, report) &&
            clean;
    }
    return clean;
}

// Ghostscript's own device for the pages of `device`: its PNG devices where the program draws
// bitmaps and writes the PNG itself.
PageDevice DirectDevice(PageDevice device)
{
    // Where the program would draw bitmaps and write PNG itself, the direct side uses
    // Ghostscript's PNG device of the same depth instead, so both sides produce PNG.
    if (device.writtenByProgram) {
        device.device = GhostscriptsPngDevice(device.written);
        device.writtenByProgram = false;
    }
    return device;
}

// Each of `formats` ("png", "tiff", "jpeg", "multipage" for one TIFF of every page) on the real
// documents at 1 and 24 bits: the program against direct Ghostscript with the same device and,
// for PNG, against the bitmaps converted by ImageMagick.
bool FormatsBench(const QString &root, const QStringList &names, const QStringList &formats,
                  int rounds, QTextStream &report)
{
    const QString in = root + QStringLiteral("/formats-in");
    const QString out = root + QStringLiteral("/formats-out");
    const int pages = TypesetManualPages(names, in);
    bool clean = true;
    for (const QString &name : formats) {
        // "multipage" is TIFF with one file per document; every other name must be a known format.
        const bool onePerDocument = name == QLatin1String("multipage");
        const std::optional<PageFormat> format =
            onePerDocument ? PageFormat::Tiff : FormatNamed(name);
        // An unknown format name stops the bench before anything is timed.
        if (!format)
            qFatal("no format named %s", qPrintable(name));
        QStringList options{QStringLiteral("--format"), FormatName(*format)};
        if (onePerDocument)
            options << QStringLiteral("--multipage");
        // One file per document for multipage, else one file per page.
        const int files = onePerDocument ? int(names.size()) : pages;
        for (const int quality : {0, 100}) {
            PageDevice device = DirectDevice(DeviceFor(*format, DepthForQuality(quality)));
            // Set after DirectDevice so the script's output name covers the whole document.
            device.onePerDocument = onePerDocument;
            std::vector<Side> sides = {DirectSide(root, in, out, device, files),
                                       CommandLineSide(root, in, out, quality,
                                                       QStringLiteral("resident"), files, options)};
            // Only PNG has the ImageMagick route as a third side.
            if (*format == PageFormat::Png)
                sides.push_back(BitmapsThenConvertSide(root, in, out, quality, pages));
            // The two-string arg fills %3 and %4, the later one %6 and %7, e.g. "TIFF, a file per
            // document" then the device with its options.
            clean = TimeSides(QStringLiteral("%1 manual pages (%2 pages) as %3%4, %5 bits, %6 "
                                             "(%7), median of %8 rounds")
                                  .arg(names.size())
                                  .arg(pages)
                                  .arg(FormatName(*format).toUpper(),
                                       onePerDocument ? QStringLiteral(", a file per document")
                                                      : QString())
                                  .arg(BitsPerPixel(device.written))
                                  .arg(device.device, device.options.join(QLatin1Char(' ')))
                                  .arg(rounds),
                              sides, out, rounds, report) &&
                    clean;
        }
    }
    return clean;
}

// One long document at 1 bit: one direct Ghostscript against two jobs sharing its pages.
bool LongDocumentBench(const QString &root, const QString &name, int rounds, QTextStream &report)
{
    const QString in = root + QStringLiteral("/long-in");
    const QString out = root + QStringLiteral("/long-out");
    const int pages = TypesetManualPages({name}, in);
    const QString document = in + QLatin1Char('/') + name + QStringLiteral(".ps");
    // Ghostscript itself writes one numbered bitmap per page into `out`, so its count must equal
    // `pages`.
    const Side direct{
        QStringLiteral("one direct gs"), [=] {
            return RunToEnd(
                       QStringLiteral("gs"),
                       {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"),
                        QStringLiteral("-dNOPAUSE"), QStringLiteral("-sDEVICE=bmpmono"),
                        QStringLiteral("-sOutputFile=") + out + QStringLiteral("/page-%03d.bmp"),
                        QStringLiteral("-r300"), document},
                       BenchEnvironment(root)) &&
                   HoldsFiles(out, pages);
        }};
    return TimeSides(QStringLiteral("The manual page %1 (%2 pages), 1 bit, median of %3 rounds")
                         .arg(name)
                         .arg(pages)
                         .arg(rounds),
                     {direct, CommandLineSide(root, in, out, 0, QStringLiteral("resident"), pages)},
                     out, rounds, report);
}

// The resident memory of the resident Ghostscripts of process `parent`, by process id.
QMap<qint64, qint64> EngineMemory(qint64 parent)
{
    // Maps each process id to its resident bytes.
    QMap<qint64, qint64> memory;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // Every folder in /proc is tried; entries whose stat cannot be opened are skipped.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The last ')' ends the command name even if it holds one; for "1234 (gs) S 1200 ..." the
        // fields after ") " are "S", "1200", ..., so fields[1] is the parent's id.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // Only direct children named gs of `parent` count.
        if (!line.contains("(gs)") || fields.size() < 2 || fields[1].toLongLong() != parent)
            continue;
        QFile statm(QStringLiteral("/proc/%1/statm").arg(entry));
        if (statm.open(QIODevice::ReadOnly))
            memory.insert(entry.toLongLong(),
                          statm.readAll().split(' ').value(1).toLongLong() * pageSize);
    }
    return memory;
}

// Thousands of one-page documents with two jobs: each resident Ghostscript's memory after its
// first hundred files and at its end.
bool ManyDocumentsBench(const QString &root, int documents, QTextStream &report)
{
    const QString in = root + QStringLiteral("/many-in");
    const QString out = root + QStringLiteral("/many-out");
    QDir().mkpath(in);
    for (int number = 1; number <= documents; ++number)
        Write(in + QStringLiteral("/page%1.ps").arg(number), Document(number, 1));
    EmptyFolder(out);
    QProcess quorvane;
    quorvane.setProcessEnvironment(BenchEnvironment(root));
    quorvane.setStandardErrorFile(QProcess::nullDevice());
    quorvane.start(QStringLiteral(QUORVANE_EXECUTABLE),
                   {QStringLiteral("--convert"), QStringLiteral("--output"), out,
                    QStringLiteral("--quality"), QStringLiteral("0"), QStringLiteral("--jobs"),
                    QStringLiteral("2"), in});
    // What is known of one engine over the run, keyed below by its process id.
    struct Life
    {
        // Stays -1 only until the first sample that sees this engine.
        int firstFiles = -1; // files written when the engine was first seen
        // Zero until set once, when the run has written 200 files since this engine appeared.
        qint64 afterHundred = 0;
        qint64 last = 0;
        qint64 largest = 0;
        int lastFiles = 0;
    };
    QMap<qint64, Life> engines;
    // Samples every 100 milliseconds until the run ends.
    while (!quorvane.waitForFinished(100)) {
        const int files = int(QDir(out).entryList(QDir::Files).size());
        const QMap<qint64, qint64> memory = EngineMemory(quorvane.processId());
        for (auto it = memory.begin(); it != memory.end(); ++it) {
            // A process id seen for the first time gets a new entry with firstFiles still -1.
            Life &life = engines[it.key()];
            if (life.firstFiles < 0)
                life.firstFiles = files;
            // Two jobs share the files: an engine's hundredth is about the run's two hundredth.
            if (life.afterHundred == 0 && files - life.firstFiles >= 200)
                life.afterHundred = it.value();
            life.last = it.value();
            life.lastFiles = files;
            // The largest sample, which may lie anywhere in the engine's life.
            life.largest = std::max(life.largest, it.value());
        }
    }
    // Reads the run's exit code only after the loop has seen it finish.
    const bool clean = quorvane.exitCode() == 0 && HoldsFiles(out, documents);
    report << documents << " one-page documents, 1 bit, --jobs 2: each resident Ghostscript's "
           << "memory (MB)\n";
    // Bytes become megabytes by dividing by a million; an engine that never reached 200 more files
    // reports 0.0 after its 100th.
    for (auto it = engines.begin(); it != engines.end(); ++it)
        report << QStringLiteral("  gs %1: files %2 to %3 of the run, after about its 100th "
                                 "file %4, at its end %5, largest %6\n")
                      .arg(it.key())
                      .arg(it->firstFiles)
                      .arg(it->lastFiles)
                      .arg(it->afterHundred / 1e6, 0, 'f', 1)
                      .arg(it->last / 1e6, 0, 'f', 1)
                      .arg(it->largest / 1e6, 0, 'f', 1);
    report << "\n";
    report.flush();
    return clean;
}

// The window's run on many small documents, with the resident Ghostscript and with the scripts
// for every file as before it.
bool WindowRunBench(const QString &root, int documents, int rounds, QTextStream &report)
{
    // The run needs a program folder holding ps/pstopdf.sh, copied from the build's shipped files.
    const QString program = root + QStringLiteral("/window-program");
    const QString in = root + QStringLiteral("/window-in");
    const QString out = root + QStringLiteral("/window-out");
    QDir().mkpath(program + QStringLiteral("/ps"));
    QDir().mkpath(in);
    if (!QFile::copy(QStringLiteral(QUORVANE_DIST_DIR "/ps/pstopdf.sh"),
                     program + QStringLiteral("/ps/pstopdf.sh")))
        qFatal("cannot copy the shipped pstopdf.sh");
    BenchHost host;
    // Every run writes into the same `out`, emptied by TimeSides before each one.
    host.choice = {true, false, out};
    host.quality = 0;
    for (int number = 1; number <= documents; ++number) {
        const QString path = in + QStringLiteral("/page%1.ps").arg(number);
        Write(path, Document(number, 1));
        host.rows.append(path);
    }
    // The side captures `host` by reference; it lives until TimeSides returns within this
    // function.
    auto runWith = [&](const char *engine) {
        return Side{QStringLiteral("the run, ") + QLatin1String(engine), [&, engine] {
                        // Set only for the length of this run and removed after it, so the next
                        // side starts without it.
                        qputenv("QUORVANE_ENGINE", engine);
                        BenchDialogs dialogs;
                        ConversionRun run(host, dialogs, program, QDir::tempPath());
                        // The time counts until this call returns, so the run's whole conversion
                        // falls inside it.
                        run.PushButton2_Click();
                        qunsetenv("QUORVANE_ENGINE");
                        // Fails when any box other than the done message appeared or a page file
                        // is missing.
                        return dialogs.clean && HoldsFiles(out, documents);
                    }};
    };
    return TimeSides(QStringLiteral("The window's run, %1 one-page documents, 1 bit, median of "
                                    "%2 rounds")
                         .arg(documents)
                         .arg(rounds),
                     {runWith("scripts"), runWith("resident")}, out, rounds, report);
}

// Multi-page documents: the run, --jobs 1 and --jobs 2 against the bare two-stage loop.
bool MultiPageBench(const QString &root, int documents, int pages, int rounds, QTextStream &report)
{
    const QString program = root + QStringLiteral("/program");
    const QString in = root + QStringLiteral("/in");
    const QString out = root + QStringLiteral("/out");
    // The bare loop works in its own folder for its intermediate PDF, away from `out`.
    const QString bareWork = root + QStringLiteral("/bare-work");
    for (const QString &folder : {program + QStringLiteral("/ps"), in, out, bareWork})
        QDir().mkpath(folder);
    if (!QFile::copy(QStringLiteral(QUORVANE_DIST_DIR "/ps/pstopdf.sh"),
                     program + QStringLiteral("/ps/pstopdf.sh")))
        qFatal("cannot copy the shipped pstopdf.sh");
    // Written once; the same script serves both devices.
    const QString bareScript = root + QStringLiteral("/bare-loop.sh");
    Write(bareScript, BareLoop);

    BenchHost host;
    host.choice = {true, false, out};
    // Each document has `pages` pages, so a complete run leaves documents * pages files.
    for (int number = 1; number <= documents; ++number) {
        const QString path = in + QStringLiteral("/document%1.ps").arg(number);
        Write(path, Document(number, pages));
        host.rows.append(path);
    }

    report << documents << " documents of " << pages << " Letter pages at 300 dpi, median of "
           << rounds << " rounds\n\n";
    // The widths here match the row's widths below, so the header sits over its columns.
    report << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
                  .arg(QStringLiteral("device"), -8)
                  .arg(QStringLiteral("run (s)"), 9)
                  .arg(QStringLiteral("bare gs loop (s)"), 17)
                  .arg(QStringLiteral("ratio"), 6)
                  .arg(QStringLiteral("--jobs 1 (s)"), 13)
                  .arg(QStringLiteral("ratio"), 6)
                  .arg(QStringLiteral("--jobs 2 (s)"), 13)
                  .arg(QStringLiteral("2 vs 1"), 7);
    report.flush();

    bool clean = true;
    // Each device pairs with the quality that gives the command line and the run the same depth.
    const std::vector<std::pair<QString, int>> devices = {{QStringLiteral("bmp16m"), 100},
                                                          {QStringLiteral("bmpmono"), 0}};
    for (const auto &[device, quality] : devices) {
        std::vector<double> runTimes;
        std::vector<double> bareTimes;
        // Indexed by jobs - 1: [0] for one job, [1] for two.
        std::vector<double> commandTimes[2];
        auto timeRun = [&] {
            EmptyFolder(out);
            BenchDialogs dialogs;
            // Set before the run is built, so the run reads this device's quality.
            host.quality = quality;
            ConversionRun run(host, dialogs, program, QDir::tempPath());
            QElapsedTimer clock;
            // The clock starts after the run is built, so only the conversion is timed.
            clock.start();
            run.PushButton2_Click();
            runTimes.push_back(clock.nsecsElapsed() / 1e9);
            clean = clean && dialogs.clean &&
                    QDir(out).entryList(QDir::Files).size() == documents * pages;
        };
        auto timeBareLoop = [&] {
            EmptyFolder(out);
            QProcess bare;
            // Unlike the command line, the bare loop keeps the full environment, settings folder
            // included.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("WORK"), bareWork);
            environment.insert(QStringLiteral("IN"), in);
            environment.insert(QStringLiteral("OUT"), out);
            environment.insert(QStringLiteral("DEVICE"), device);
            bare.setProcessEnvironment(environment);
            // Its error output reaches the terminal, so a failing Ghostscript shows why.
            bare.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QElapsedTimer clock;
            clock.start();
            bare.start(QStringLiteral("/bin/sh"), {bareScript});
            bare.waitForFinished(-1);
            bareTimes.push_back(clock.nsecsElapsed() / 1e9);
            clean = clean && bare.exitStatus() == QProcess::NormalExit && bare.exitCode() == 0 &&
                    QDir(out).entryList(QDir::Files).size() == documents * pages;
        };
        auto timeCommandLine = [&](int jobs) {
            EmptyFolder(out);
            QProcess quorvane;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // The command line only reads the settings store; keep it away from the user's.
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root);
            quorvane.setProcessEnvironment(environment);
            quorvane.setStandardErrorFile(QProcess::nullDevice());
            QElapsedTimer clock;
            clock.start();
            quorvane.start(QStringLiteral(QUORVANE_EXECUTABLE),
                           {QStringLiteral("--convert"), QStringLiteral("--output"), out,
                            QStringLiteral("--quality"), QString::number(quality),
                            QStringLiteral("--jobs"), QString::number(jobs), in});
            quorvane.waitForFinished(-1);
            commandTimes[jobs - 1].push_back(clock.nsecsElapsed() / 1e9);
            clean = clean && quorvane.exitStatus() == QProcess::NormalExit &&
                    quorvane.exitCode() == 0 &&
                    QDir(out).entryList(QDir::Files).size() == documents * pages;
        };
        // Each lambda empties `out` before its own clock starts.
        const std::vector<std::function<void()>> parts = {
            timeRun, timeBareLoop, [&] { timeCommandLine(1); }, [&] { timeCommandLine(2); }};
        // Rotating which goes first keeps the disk's write-back from favouring any of them.
        for (int round = 0; round < rounds; ++round) {
            // Round 1 runs the bare loop, both command lines, then the run; each part leads in
            // turn.
            for (std::size_t part = 0; part < parts.size(); ++part)
                parts[(part + std::size_t(round)) % parts.size()]();
        }
        const double runTime = Median(runTimes);
        const double bareTime = Median(bareTimes);
        // Medians per part, each over `rounds` values.
        const double oneJob = Median(commandTimes[0]);
        const double twoJobs = Median(commandTimes[1]);
        // Ratios: run and one job against the bare loop, and two jobs against one, e.g. 7.50 s
        // over 12.00 s gives 0.625.
        report << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
                      .arg(device, -8)
                      .arg(runTime, 9, 'f', 2)
                      .arg(bareTime, 17, 'f', 2)
                      .arg(runTime / bareTime, 6, 'f', 3)
                      .arg(oneJob, 13, 'f', 2)
                      .arg(oneJob / bareTime, 6, 'f', 3)
                      .arg(twoJobs, 13, 'f', 2)
                      .arg(twoJobs / oneJob, 7, 'f', 3);
        report.flush();
    }
    return clean;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Times the conversion against the bare Ghostscript commands."));
    parser.addHelpOption();
    // Builds an option taking a number named "n" with `value` as its default.
    auto number = [](const char *name, const char *description, const char *value) {
        return QCommandLineOption(QLatin1String(name), QLatin1String(description),
                                  QStringLiteral("n"), QLatin1String(value));
    };
    const QCommandLineOption documentsOption = number(
        "documents", "Multi-page documents against the bare stages (default 0: left out).", "0");
    const QCommandLineOption pagesOption = number("pages", "Pages per document (default 5).", "5");
    const QCommandLineOption onePageOption =
        number("one-page", "One-page documents (default 60, 0 leaves that part out).", "60");
    const QCommandLineOption realOption = QCommandLineOption(
        QStringLiteral("real"),
        QStringLiteral("Manual pages typeset for the real documents, comma-separated (default "
                       "tar,find,grep,ssh,less,dpkg,man,xargs; none leaves that part out)."),
        QStringLiteral("names"), QStringLiteral("tar,find,grep,ssh,less,dpkg,man,xargs"));
    const QCommandLineOption longOption = QCommandLineOption(
        QStringLiteral("long"),
        QStringLiteral("The manual page typeset for the long document (default bash; none "
                       "leaves that part out)."),
        QStringLiteral("name"), QStringLiteral("bash"));
    const QCommandLineOption formatsOption = QCommandLineOption(
        QStringLiteral("formats"),
        QStringLiteral("Page formats on the real documents, comma-separated (default "
                       "png,tiff,jpeg,multipage; none leaves that part out)."),
        QStringLiteral("names"), QStringLiteral("png,tiff,jpeg,multipage"));
    const QCommandLineOption manyOption =
        number("many", "Documents for the memory of the resident Ghostscripts (default 0).", "0");
    const QCommandLineOption windowOption =
        number("window", "Documents for the window's run (default 40, 0 leaves it out).", "40");
    const QCommandLineOption roundsOption =
        number("rounds", "Timed rounds, median taken (default 5).", "5");
    parser.addOptions({documentsOption, pagesOption, onePageOption, realOption, longOption,
                       formatsOption, manyOption, windowOption, roundsOption});
    parser.process(application);
    // A negative or unreadable number gives 0, which leaves the part out.
    const int documents = std::max(0, parser.value(documentsOption).toInt());
    // Pages and rounds are at least 1, so every document has a page and Median never gets an empty
    // list.
    const int pages = std::max(1, parser.value(pagesOption).toInt());
    const int onePage = std::max(0, parser.value(onePageOption).toInt());
    const QString real = parser.value(realOption);
    const QString longName = parser.value(longOption);
    const QString formats = parser.value(formatsOption);
    const int many = std::max(0, parser.value(manyOption).toInt());
    const int window = std::max(0, parser.value(windowOption).toInt());
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    // Holds every bench's input and output and is removed when main returns.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/quorvane-bench-XXXXXX"));
    QTextStream report(stdout);
    bool clean = true;
    // Parts run in this order; each runs before `&& clean`, so a failure does not skip the later
    // parts.
    if (documents > 0)
        clean = MultiPageBench(root.path(), documents, pages, rounds, report) && clean;
    if (onePage > 0)
        clean = OnePageBench(root.path(), onePage, rounds, report) && clean;
    if (real != QLatin1String("none"))
        clean =
            RealDocumentsBench(root.path(), real.split(QLatin1Char(',')), rounds, report) && clean;
    if (longName != QLatin1String("none"))
        clean = LongDocumentBench(root.path(), longName, rounds, report) && clean;
    // The formats reuse the real documents' names, so "--real none" drops them as well.
    if (real != QLatin1String("none") && formats != QLatin1String("none"))
        clean = FormatsBench(root.path(), real.split(QLatin1Char(',')),
                             formats.split(QLatin1Char(',')), rounds, report) &&
                clean;
    if (many > 0)
        clean = ManyDocumentsBench(root.path(), many, report) && clean;
    if (window > 0)
        clean = WindowRunBench(root.path(), window, rounds, report) && clean;
    // Any part that missed a page makes the whole report void, after every part has run.
    if (!clean) {
        std::fprintf(stderr, "A conversion did not write every page; the figures are void.\n");
        return 1;
    }
    return 0;
}
