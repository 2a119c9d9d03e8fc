// Times the hot folder: one document dropped into an idle watch, from the move to its page
// placed, against one direct Ghostscript run for the same file; and many documents moved in at
// once against `--convert` on the same files.

#include "BenchSupport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Counts the files that appear in a folder, as the kernel tells of them: a wait costs nothing
// and ends the moment the file is there.
class Appearances
{
public:
    // Opens the inotify descriptor with IN_CLOEXEC, so the watch process started later does not
    // inherit it. Two events count: a file renamed into the folder and a file closed after
    // writing. If the descriptor or the watch cannot be set up, qFatal ends the whole bench.
    explicit Appearances(const QString &folder) : fd(::inotify_init1(IN_CLOEXEC))
    {
        if (fd < 0 || ::inotify_add_watch(fd, QFile::encodeName(folder).constData(),
                                          IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
            qFatal("cannot watch %s", qPrintable(folder));
    }
    // Closing the descriptor also drops its watch. Copies are deleted because two copies would
    // close the same descriptor twice.
    ~Appearances() { ::close(fd); }
    Appearances(const Appearances &) = delete;
    Appearances &operator=(const Appearances &) = delete;

    // Blocks until `count` more files have appeared; false after a minute without one.
    bool wait(int count)
    {
        // The buffer is aligned so its start can be read as an inotify_event, and a single read
        // can return many events.
        alignas(inotify_event) char buffer[65536];
        while (count > 0) {
            pollfd ready{fd, POLLIN, 0};
            // Waits up to 60000 ms for events. A timeout or a poll error returns false, and the
            // files still owed are never counted.
            if (::poll(&ready, 1, 60000) <= 0)
                return false;
            // A read that fails or returns nothing skips the loop below, so the outer loop polls
            // again.
            const ssize_t length = ::read(fd, buffer, sizeof buffer);
            for (const char *at = buffer; length > 0 && at < buffer + length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                // Each record is a fixed header followed by `len` bytes of padded name; stepping
                // by both lands on the next record. Events in the same read beyond the count still
                // wanted are consumed here, so a later wait does not see them.
                at += sizeof(inotify_event) + event->len;
                // Pages are written under hidden temporary names and then renamed.
                count -= event->len > 0 && event->name[0] != '.' ? 1 : 0;
            }
        }
        return true;
    }

private:
    int fd;
};

// Holds the settings both benches share. The device always follows the quality: bmp16m at 100,
// bmpmono at 0.
struct Setup
{
    QString root;
    QProcessEnvironment environment;
    QString device;
    int quality = 0;
};

// `quorvane --watch` on a folder, started and idle before anything is timed.
class Watch
{
public:
    // Sends the watch's stderr to watch.log, then rereads the log until it contains "Watching".
    // Only then can the caller time anything against an idle watch.
    Watch(const Setup &setup, const QString &in, const QString &out, int jobs)
    {
        const QString log = setup.root + QStringLiteral("/watch.log");
        process.setProcessEnvironment(setup.environment);
        process.setStandardErrorFile(log);
        process.start(QStringLiteral(QUORVANE_EXECUTABLE),
                      {QStringLiteral("--watch"), in, QStringLiteral("--output"), out,
                       QStringLiteral("--quality"), QString::number(setup.quality),
                       QStringLiteral("--jobs"), QString::number(jobs), QStringLiteral("--quiet")});
        QFile said(log);
        while (!said.open(QIODevice::ReadOnly) || !said.readAll().contains("Watching")) {
            said.close();
            // Besides checking whether the watch has exited, this call acts as a 10 ms pause
            // between reads of the log.
            if (process.waitForFinished(10))
                qFatal("the watch did not start: see %s", qPrintable(log));
        }
    }

    // Sends SIGTERM to the watch and waits without a limit, so the process is gone before the
    // temporary folder is removed.
    ~Watch()
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        process.waitForFinished(-1);
    }

private:
    QProcess process;
};

// Both paths sit under the same root, so the rename is a single move within one file system and
// the watch sees the file appear at once. Failure ends the bench.
void Rename(const QString &from, const QString &to)
{
    if (!QFile::rename(from, to))
        qFatal("cannot move %s", qPrintable(from));
}

// Removes only plain files, so subfolders such as done/ stay. The sync writes the removals and
// earlier output to disk before the next timed step starts.
void RemoveFilesIn(const QString &folder)
{
    for (const QString &name : QDir(folder).entryList(QDir::Files))
        QFile::remove(folder + QLatin1Char('/') + name);
    ::sync();
}

// One document moved into an idle watch, until its page is placed, against one direct `gs` on
// the same document; the two sides take turns going first.
bool DropBench(const Setup &setup, int drops, QTextStream &report)
{
    const QString in = setup.root + QStringLiteral("/drop-in");
    const QString out = setup.root + QStringLiteral("/drop-out");
    const QString direct = setup.root + QStringLiteral("/direct-out");
    const QString stage = setup.root + QStringLiteral("/drop-stage");
    // The watch moves each handled input into in/done, and that move is what `done` below waits
    // for.
    for (const QString &folder : {in + QStringLiteral("/done"), out, direct, stage})
        QDir().mkpath(folder);
    const QByteArray document = Document(1, 1);
    const QString directDocument = stage + QStringLiteral("/direct.ps");
    Write(directDocument, document);
    // The watch is already idle when the Appearances objects are created, and both exist before
    // the first drop, so no page or move goes unseen.
    Watch watch(setup, in, out, 1);
    Appearances pages(out);
    Appearances done(in + QStringLiteral("/done"));

    bool clean = true;
    std::vector<double> dropTimes;
    std::vector<double> directTimes;
    // The document is written and synced in the stage folder before the clock starts. Only the
    // rename and the wait for the page are timed.
    auto drop = [&](int number) {
        const QString name = QStringLiteral("drop%1.ps").arg(number);
        Write(stage + QLatin1Char('/') + name, document);
        ::sync();
        QElapsedTimer clock;
        clock.start();
        Rename(stage + QLatin1Char('/') + name, in + QLatin1Char('/') + name);
        // Written as `wait && clean` so the wait still runs after an earlier failure, and every
        // drop is fully drained.
        clean = pages.wait(1) && clean;
        dropTimes.push_back(clock.nsecsElapsed() / 1e9);
        // Idle again once the input has moved on.
        clean = done.wait(1) && clean;
        RemoveFilesIn(out);
    };
    // Runs Ghostscript directly at 300 dpi with the watch's device. HoldsFiles checks that exactly
    // one page came out. The clock covers both the run and the check.
    auto runDirect = [&] {
        QElapsedTimer clock;
        clock.start();
        clean =
            RunToEnd(QStringLiteral("gs"),
                     {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"),
                      QStringLiteral("-dNOPAUSE"), QStringLiteral("-sDEVICE=") + setup.device,
                      QStringLiteral("-sOutputFile=") + direct + QStringLiteral("/page-%03d.bmp"),
                      QStringLiteral("-r300"), directDocument},
                     setup.environment) &&
            HoldsFiles(direct, 1) && clean;
        directTimes.push_back(clock.nsecsElapsed() / 1e9);
        RemoveFilesIn(direct);
    };
    // Neither side's first run, with Ghostscript's files not yet in the page cache, counts.
    drop(0);
    runDirect();
    dropTimes.clear();
    directTimes.clear();
    // Odd numbers run gs first and even numbers drop first, so with 30 drops each side leads 15
    // times.
    for (int number = 1; number <= drops; ++number) {
        if (number % 2 == 0) {
            drop(number);
            runDirect();
        } else {
            runDirect();
            drop(number);
        }
    }
    const double dropTime = Median(dropTimes);
    const double directTime = Median(directTimes);
    report << QStringLiteral(
                  "One Letter page (%1) dropped into an idle watch, median of %2 drops\n")
                  .arg(setup.device)
                  .arg(drops)
           << QStringLiteral("  move to page placed: %1 ms; one direct gs: %2 ms; ratio %3\n")
                  .arg(dropTime * 1000, 0, 'f', 1)
                  .arg(directTime * 1000, 0, 'f', 1)
                  .arg(dropTime / directTime, 0, 'f', 3);
    report.flush();
    return clean;
}

// Many one-page documents moved into a watch with two jobs at once, until the last input has
// moved into done/, against `--convert --jobs 2` on the same files.
bool ManyBench(const Setup &setup, int documents, int rounds, QTextStream &report)
{
    const QString source = setup.root + QStringLiteral("/many-source");
    const QString in = setup.root + QStringLiteral("/many-in");
    const QString done = in + QStringLiteral("/done");
    const QString out = setup.root + QStringLiteral("/many-out");
    for (const QString &folder : {source, done, out})
        QDir().mkpath(folder);
    QStringList names;
    // Builds the names page1.ps to pageN.ps, each holding a different one-page document made by
    // Document(number, 1).
    for (int number = 1; number <= documents; ++number) {
        names << QStringLiteral("page%1.ps").arg(number);
        Write(source + QLatin1Char('/') + names.last(), Document(number, 1));
    }
    Watch watch(setup, in, out, 2);

    bool clean = true;
    std::vector<double> watchTimes;
    std::vector<double> convertTimes;
    std::vector<double> roundRatios;
    // Empties the output, then watches done/ before the first rename so none of the moves is
    // missed. Timing runs from the first rename until every input has reached done/ and every page
    // is checked.
    auto timeWatch = [&] {
        EmptyFolder(out);
        Appearances moved(done);
        QElapsedTimer clock;
        clock.start();
        for (const QString &name : std::as_const(names))
            Rename(source + QLatin1Char('/') + name, in + QLatin1Char('/') + name);
        clean = moved.wait(documents) && HoldsFiles(out, documents) && clean;
        watchTimes.push_back(clock.nsecsElapsed() / 1e9);
        // Moves the inputs back to the source folder for the next round. This happens after the
        // time is recorded.
        for (const QString &name : std::as_const(names))
            Rename(done + QLatin1Char('/') + name, source + QLatin1Char('/') + name);
    };
    // Converts the same source folder in one run with two jobs. The time includes the process
    // start and the page check.
    auto timeConvert = [&] {
        EmptyFolder(out);
        QElapsedTimer clock;
        clock.start();
        clean = RunToEnd(QStringLiteral(QUORVANE_EXECUTABLE),
                         {QStringLiteral("--convert"), QStringLiteral("--output"), out,
                          QStringLiteral("--quality"), QString::number(setup.quality),
                          QStringLiteral("--jobs"), QStringLiteral("2"), source},
                         setup.environment) &&
                HoldsFiles(out, documents) && clean;
        convertTimes.push_back(clock.nsecsElapsed() / 1e9);
    };
    // Round 0 runs --convert first, round 1 runs the watch first, and so on, so neither side
    // always runs second.
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            timeConvert();
            timeWatch();
        } else {
            timeWatch();
            timeConvert();
        }
        // Each round's ratio compares only the two runs of that round, which makes it less
        // sensitive to drift between rounds than the ratio of the overall medians.
        roundRatios.push_back(watchTimes.back() / convertTimes.back());
    }
    QStringList eachRound;
    for (const double ratio : roundRatios)
        eachRound << QString::number(ratio, 'f', 3);
    report << QStringLiteral("%1 one-page Letter documents (%2) moved in at once, --jobs 2, "
                             "median of %3 rounds\n")
                  .arg(documents)
                  .arg(setup.device)
                  .arg(rounds)
           << QStringLiteral("  watch: %1 s; --convert: %2 s; ratio %3; median ratio of the "
                             "rounds %4 (%5)\n")
                  .arg(Median(watchTimes), 0, 'f', 2)
                  .arg(Median(convertTimes), 0, 'f', 2)
                  .arg(Median(watchTimes) / Median(convertTimes), 0, 'f', 3)
                  .arg(Median(roundRatios), 0, 'f', 3)
                  .arg(eachRound.join(QLatin1Char(' ')));
    report.flush();
    return clean;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times the hot folder."));
    parser.addHelpOption();
    const QCommandLineOption dropsOption(
        QStringLiteral("drops"),
        QStringLiteral("Single drops timed (default 30, 0 leaves them out)."), QStringLiteral("n"),
        QStringLiteral("30"));
    const QCommandLineOption documentsOption(
        QStringLiteral("documents"),
        QStringLiteral("Documents moved in at once (default 1000, 0 leaves that part out)."),
        QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
                                          QStringLiteral("Rounds of many documents (default 3)."),
                                          QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption qualityOption(
        QStringLiteral("quality"), QStringLiteral("0 (1 bit, the default) or 100 (24 bits)."),
        QStringLiteral("n"), QStringLiteral("0"));
    parser.addOptions({dropsOption, documentsOption, roundsOption, qualityOption});
    parser.process(application);
    const int drops = std::max(0, parser.value(dropsOption).toInt());
    const int documents = std::max(0, parser.value(documentsOption).toInt());
    // Rounds are held to at least 1 so the medians always have data. Drops and documents may be 0,
    // which skips that bench.
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    // The temporary tree and everything in it is removed when `root` goes out of scope at the end
    // of main.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/quorvane-bench-XXXXXX"));
    Setup setup;
    setup.root = root.path();
    // Snaps the quality to one of two values: 80 becomes 100 (bmp16m) and 50 becomes 0 (bmpmono).
    setup.quality = parser.value(qualityOption).toInt() > 75 ? 100 : 0;
    setup.device = setup.quality == 100 ? QStringLiteral("bmp16m") : QStringLiteral("bmpmono");
    setup.environment = QProcessEnvironment::systemEnvironment();
    // The command line only reads the settings store; keep it away from the user's.
    setup.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), setup.root);

    QTextStream report(stdout);
    // The load average before and after shows whether other work on the machine may have skewed
    // the figures.
    report << "load average before: " << LoadAverage() << "\n";
    bool clean = true;
    if (drops > 0)
        clean = DropBench(setup, drops, report);
    if (documents > 0)
        clean = ManyBench(setup, documents, rounds, report) && clean;
    report << "load average after: " << LoadAverage() << "\n";
    // Any missing page or failed run makes the exit status 1, even though the figures have already
    // been printed.
    if (!clean) {
        std::fprintf(stderr, "A conversion did not write every page; the figures are void.\n");
        return 1;
    }
    return 0;
}
