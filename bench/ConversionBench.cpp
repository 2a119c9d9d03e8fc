// Times the conversion run, and the command line with one and with two jobs, against the bare
// Ghostscript commands of its two stages; and the command line with two jobs on many one-page
// documents against one direct Ghostscript command per file.

#include "BenchSupport.h"

#include "convert/ConversionHost.h"
#include "convert/ConversionRun.h"
#include "support/Dialogs.h"
#include "support/FileHelpers.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

struct BenchHost : ConversionHost
{
    QStringList rows;
    OutputChoice choice;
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
    bool clean = true;
    void showMessage(const QString &text) override
    {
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

// What a power user types: one Ghostscript per file, PostScript straight to the page bitmaps.
// The name is cut by the shell itself, so the loop starts no process but Ghostscript.
const QByteArray DirectLoop = R"(set -e
cd "$OUT"
for document in "$IN"/*.ps; do
  name=${document##*/}
  name=${name%.ps}
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE="$DEVICE" -sOutputFile="$name-%03d.bmp" -r300 "$document"
done
)";

struct OnePageSetup
{
    QString in;
    QString out;
    QString directScript;
    QString configHome;
    int documents = 0;
    int rounds = 0;
};

// `--jobs 2` against the direct loop for one device, the two sides alternating which goes
// first. Returns false when a side did not write every page.
bool TimeOnePageDocuments(const OnePageSetup &setup, const QString &device, int quality,
                          QTextStream &report)
{
    bool clean = true;
    std::vector<double> directTimes;
    std::vector<double> jobsTimes;
    std::vector<double> roundRatios;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The command line only reads the settings store; keep it away from the user's.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), setup.configHome);
    environment.insert(QStringLiteral("IN"), setup.in);
    environment.insert(QStringLiteral("OUT"), setup.out);
    environment.insert(QStringLiteral("DEVICE"), device);
    auto timeSide = [&](bool direct) {
        EmptyFolder(setup.out);
        QElapsedTimer clock;
        clock.start();
        const bool ran =
            direct ? RunToEnd(QStringLiteral("/bin/sh"), {setup.directScript}, environment)
                   : RunToEnd(QStringLiteral(QUORVANE_EXECUTABLE),
                              {QStringLiteral("--convert"), QStringLiteral("--output"), setup.out,
                               QStringLiteral("--quality"), QString::number(quality),
                               QStringLiteral("--jobs"), QStringLiteral("2"), setup.in},
                              environment);
        (direct ? directTimes : jobsTimes).push_back(clock.nsecsElapsed() / 1e9);
        clean = clean && ran && HoldsFiles(setup.out, setup.documents);
    };
    for (int round = 0; round < setup.rounds; ++round) {
        const bool directFirst = round % 2 == 0;
        timeSide(directFirst);
        timeSide(!directFirst);
        roundRatios.push_back(jobsTimes.back() / directTimes.back());
    }
    const double directTime = Median(directTimes);
    const double jobsTime = Median(jobsTimes);
    QStringList eachRound;
    for (const double ratio : roundRatios)
        eachRound << QString::number(ratio, 'f', 3);
    report << QStringLiteral("%1 %2 %3 %4 %5   %6\n")
                  .arg(device, -8)
                  .arg(directTime, 14, 'f', 2)
                  .arg(jobsTime, 13, 'f', 2)
                  .arg(jobsTime / directTime, 6, 'f', 3)
                  .arg(Median(roundRatios), 14, 'f', 3)
                  .arg(eachRound.join(QLatin1Char(' ')));
    report.flush();
    return clean;
}

// Many one-page documents: the per-file cost of two Ghostscript stages against one.
bool OnePageBench(const QString &root, int documents, int rounds, QTextStream &report)
{
    OnePageSetup setup;
    setup.in = root + QStringLiteral("/one-page-in");
    setup.out = root + QStringLiteral("/one-page-out");
    setup.directScript = root + QStringLiteral("/direct-loop.sh");
    setup.configHome = root;
    setup.documents = documents;
    setup.rounds = rounds;
    QDir().mkpath(setup.in);
    Write(setup.directScript, DirectLoop);
    for (int number = 1; number <= documents; ++number)
        Write(setup.in + QStringLiteral("/page%1.ps").arg(number), Document(number, 1));

    report << documents << " one-page Letter documents at 300 dpi, --jobs 2 against one direct gs "
           << "per file, median of " << rounds << " rounds\n"
           << "load average before: " << LoadAverage() << "\n\n";
    report << QStringLiteral("%1 %2 %3 %4 %5   %6\n")
                  .arg(QStringLiteral("device"), -8)
                  .arg(QStringLiteral("direct gs (s)"), 14)
                  .arg(QStringLiteral("--jobs 2 (s)"), 13)
                  .arg(QStringLiteral("ratio"), 6)
                  .arg(QStringLiteral("median ratio"), 14)
                  .arg(QStringLiteral("ratio of each round"));
    report.flush();
    bool clean = true;
    for (const auto &[device, quality] :
         {std::pair{QStringLiteral("bmpmono"), 0}, std::pair{QStringLiteral("bmp16m"), 100}})
        clean = TimeOnePageDocuments(setup, device, quality, report) && clean;
    report << "load average after: " << LoadAverage() << "\n";
    report.flush();
    return clean;
}

// Multi-page documents: the run, --jobs 1 and --jobs 2 against the bare two-stage loop.
bool MultiPageBench(const QString &root, int documents, int pages, int rounds, QTextStream &report)
{
    const QString program = root + QStringLiteral("/program");
    const QString in = root + QStringLiteral("/in");
    const QString out = root + QStringLiteral("/out");
    const QString bareWork = root + QStringLiteral("/bare-work");
    for (const QString &folder : {program + QStringLiteral("/ps"), in, out, bareWork})
        QDir().mkpath(folder);
    if (!QFile::copy(QStringLiteral(QUORVANE_DIST_DIR "/ps/pstopdf.sh"),
                     program + QStringLiteral("/ps/pstopdf.sh")))
        qFatal("cannot copy the shipped pstopdf.sh");
    const QString bareScript = root + QStringLiteral("/bare-loop.sh");
    Write(bareScript, BareLoop);

    BenchHost host;
    host.choice = {true, false, out};
    for (int number = 1; number <= documents; ++number) {
        const QString path = in + QStringLiteral("/document%1.ps").arg(number);
        Write(path, Document(number, pages));
        host.rows.append(path);
    }

    report << documents << " documents of " << pages << " Letter pages at 300 dpi, median of "
           << rounds << " rounds\n\n";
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
    const std::vector<std::pair<QString, int>> devices = {{QStringLiteral("bmp16m"), 100},
                                                          {QStringLiteral("bmpmono"), 0}};
    for (const auto &[device, quality] : devices) {
        std::vector<double> runTimes;
        std::vector<double> bareTimes;
        std::vector<double> commandTimes[2];
        auto timeRun = [&] {
            EmptyFolder(out);
            BenchDialogs dialogs;
            host.quality = quality;
            ConversionRun run(host, dialogs, program, QDir::tempPath());
            QElapsedTimer clock;
            clock.start();
            run.PushButton2_Click();
            runTimes.push_back(clock.nsecsElapsed() / 1e9);
            clean = clean && dialogs.clean &&
                    QDir(out).entryList(QDir::Files).size() == documents * pages;
        };
        auto timeBareLoop = [&] {
            EmptyFolder(out);
            QProcess bare;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("WORK"), bareWork);
            environment.insert(QStringLiteral("IN"), in);
            environment.insert(QStringLiteral("OUT"), out);
            environment.insert(QStringLiteral("DEVICE"), device);
            bare.setProcessEnvironment(environment);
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
        const std::vector<std::function<void()>> parts = {
            timeRun, timeBareLoop, [&] { timeCommandLine(1); }, [&] { timeCommandLine(2); }};
        // Rotating which goes first keeps the disk's write-back from favouring any of them.
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t part = 0; part < parts.size(); ++part)
                parts[(part + std::size_t(round)) % parts.size()]();
        }
        const double runTime = Median(runTimes);
        const double bareTime = Median(bareTimes);
        const double oneJob = Median(commandTimes[0]);
        const double twoJobs = Median(commandTimes[1]);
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
    const QCommandLineOption documentsOption(
        QStringLiteral("documents"),
        QStringLiteral("Multi-page documents per run (default 4, 0 leaves that part out)."),
        QStringLiteral("n"), QStringLiteral("4"));
    const QCommandLineOption pagesOption(QStringLiteral("pages"),
                                         QStringLiteral("Pages per document (default 5)."),
                                         QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption onePageOption(
        QStringLiteral("one-page"),
        QStringLiteral("One-page documents per run (default 40, 0 leaves that part out)."),
        QStringLiteral("n"), QStringLiteral("40"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
                                          QStringLiteral("Timed rounds, median taken (default 3)."),
                                          QStringLiteral("n"), QStringLiteral("3"));
    parser.addOptions({documentsOption, pagesOption, onePageOption, roundsOption});
    parser.process(application);
    const int documents = std::max(0, parser.value(documentsOption).toInt());
    const int pages = std::max(1, parser.value(pagesOption).toInt());
    const int onePage = std::max(0, parser.value(onePageOption).toInt());
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/quorvane-bench-XXXXXX"));
    QTextStream report(stdout);
    bool clean = true;
    if (documents > 0)
        clean = MultiPageBench(root.path(), documents, pages, rounds, report);
    if (documents > 0 && onePage > 0)
        report << "\n";
    if (onePage > 0)
        clean = OnePageBench(root.path(), onePage, rounds, report) && clean;
    if (!clean) {
        std::fprintf(stderr, "A conversion did not write every page; the figures are void.\n");
        return 1;
    }
    return 0;
}
