#include "BatchConversion.h"

#include "BatchInputs.h"
#include "BatchPlan.h"
#include "BatchReport.h"
#include "CommandLine.h"
#include "ConsoleDialogs.h"
#include "ConsoleOutput.h"
#include "JobConversion.h"
#include "JobLimits.h"
#include "ReportGuard.h"
#include "ReportWriter.h"

#include "convert/FileConversion.h"
#include "convert/GhostscriptScripts.h"
#include "convert/RunSummary.h"
#include "convert/WorkFolder.h"
#include "support/Dialogs.h"
#include "support/Failure.h"
#include "support/FileHelpers.h"
#include "support/FileSystem.h"
#include "support/PathHelpers.h"
#include "support/StopOnSignal.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QIODevice>
#include <QMap>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace {

// The files in hand and the page each has reached, for the status line.
class PagesInHand
{
public:
    void started(std::size_t index, const QString &name)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        files.insert(index, {name, 0});
    }
    void page(std::size_t index, int page)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (files.contains(index))
            files[index].second = page;
    }
    void finished(std::size_t index)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        files.remove(index);
    }
    QString text() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        QStringList parts;
        for (const auto &[name, page] : files)
            parts << (page > 0 ? QStringLiteral("%1: page %2").arg(name).arg(page) : name);
        // A line wider than the terminal would not be rewritten in place.
        return parts.isEmpty()
                   ? QString()
                   : (QStringLiteral("Converting ") + parts.join(QStringLiteral("; "))).left(79);
    }

private:
    mutable std::mutex mutex;
    QMap<std::size_t, std::pair<QString, int>> files;
};

// The threads that work at the same time.
class Workers
{
public:
    // False when the system refused the thread, which then neither runs nor ever ends.
    bool start(std::unique_ptr<QThread> thread)
    {
        QObject::connect(thread.get(), &QThread::finished, &allEnded, [this] {
            if (--running == 0)
                allEnded.quit();
        });
        thread->start();
        if (!thread->isRunning() && !thread->isFinished())
            return false;
        // No event is handled here, so none of the threads' ends has been counted yet.
        ++running;
        threads.push_back(std::move(thread));
        return true;
    }

    // Handles this thread's events until every thread has ended.
    void waitForAll()
    {
        if (running > 0)
            allEnded.exec();
        for (const auto &thread : threads)
            thread->wait();
    }

private:
    QEventLoop allEnded;
    std::vector<std::unique_ptr<QThread>> threads;
    int running = 0;
};

// Why a batch ends before all its inputs were tried.
enum class StopReason { None, Signal, ReportBroken };

// Wakes a thread that waits for a list's next entry, so that a stop does not wait for it.
class StopBell
{
public:
    StopBell() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~StopBell() { ::close(fd); }
    StopBell(const StopBell &) = delete;
    StopBell &operator=(const StopBell &) = delete;

    int descriptor() const { return fd; }
    void ring() const
    {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
    }

private:
    int fd;
};

// One batch from its command line to its exit status.
class BatchRun
{
public:
    BatchRun(const CommandLine &commandLine, const QString &programFolder,
             const QString &workFolderBase, const BatchStreams &streams, ConsoleOutput &output)
        : commandLine(commandLine), programFolder(programFolder), workFolderBase(workFolderBase),
          streams(streams), output(output), dialogs(output),
          plan([this](const QString &path) { return FirstPageOf(path, this->commandLine); }),
          guard(commandLine, streams.standardInput, streams.standardOutput),
          stopOnSignal([this] { stopAll(StopReason::Signal); })
    {
        clock.start();
    }

    int exec()
    {
        if (!gather() || !openReport())
            return 2;
        startFeeding();
        runJobs();
        return end();
    }

private:
    bool gather();
    bool openReport();
    void startFeeding();
    void feedFrom(std::size_t source);
    void feed(BatchItem item, bool arrivedLate);
    void runJobs();
    std::size_t jobCount() const;
    void work(std::size_t jobs);
    std::unique_ptr<JobConversion> prepareJob(std::size_t jobs);
    void convert(std::size_t index, FileConversion &conversion);
    void tellFinished(const BatchItem &item, const BatchOutcome &outcome);
    void writeFinalRecords();
    void stopAll(StopReason reason);
    int end();
    QString stopLine() const;

    const CommandLine &commandLine;
    const QString programFolder;
    const QString workFolderBase;
    const BatchStreams &streams;
    ConsoleOutput &output;
    ConsoleDialogs dialogs;
    QElapsedTimer clock;
    BatchPlan plan;
    ReportGuard guard;
    GatheredInputs gathered;
    QFile reportFile;
    std::unique_ptr<ReportWriter> report;
    std::unique_ptr<SpareEngines> spares;
    std::mutex recordsMutex;
    std::unique_ptr<QThread> feeder;
    std::size_t firstStream = 0;
    StopBell stopBell;
    std::atomic<StopReason> stopReason{StopReason::None};
    QString listProblem;
    std::atomic<int> total{0};           // the inputs known so far that count for the progress
    std::atomic<bool> moreToCome{false}; // a list is still being read
    std::atomic<int> done{0};
    std::atomic<bool> workProblemTold{false};
    std::mutex activeMutex;
    std::vector<FileConversion *> active;
    PagesInHand inHand;
    // Last: a signal is caught from the start, and no longer once the rest is gone.
    StopOnSignal stopOnSignal;
};

// Reads every source that can be read at once. A signal meanwhile ends the reading, and the
// batch ends with what was read.
bool BatchRun::gather()
{
    gathered = GatherInputs(commandLine, streams.standardInput, dialogs,
                            [this] { return stopOnSignal.caughtSignal() != 0; });
    if (stopOnSignal.caughtSignal() != 0)
        stopAll(StopReason::Signal);
    if (!gathered.error.isEmpty()) {
        output.line(QStringLiteral("quorvane: ") + ShownText(gathered.error));
        return false;
    }
    return true;
}

// Opens the report once nothing it would overwrite is read or written by the batch.
bool BatchRun::openReport()
{
    const QString &name = commandLine.reportFile;
    if (const QString refusal = guard.refusal(gathered); !refusal.isEmpty()) {
        output.line(QStringLiteral("quorvane: ") + ShownText(refusal));
        return false;
    }
    QString error;
    QIODevice *opened =
        OpenReport(name, reportFile, streams.standardOutput, QIODevice::Truncate, error);
    if (!error.isEmpty()) {
        output.line(QStringLiteral("quorvane: ") + ShownText(error));
        return false;
    }
    guard.opened(opened);
    report = std::make_unique<ReportWriter>(opened, commandLine.format,
                                            [this] { stopAll(StopReason::ReportBroken); });
    report->watchReader();
    return true;
}

// Adds the inputs read already; from the first list that arrives over time on, a thread of its
// own adds them as they come, so that the jobs start at once.
void BatchRun::startFeeding()
{
    // The progress counts every input read already from the first file on.
    for (const SourceInputs &inputs : gathered.sources) {
        for (const BatchItem &item : inputs.items)
            total += item.skipReason.isEmpty();
        moreToCome = moreToCome || inputs.stream;
    }
    std::size_t source = 0;
    for (; source < gathered.sources.size() && !gathered.sources[source].stream; ++source) {
        for (BatchItem &item : gathered.sources[source].items)
            feed(std::move(item), false);
    }
    if (!moreToCome) {
        plan.close();
        writeFinalRecords();
        return;
    }
    firstStream = source;
    feeder.reset(QThread::create([this, source] { feedFrom(source); }));
}

void BatchRun::feedFrom(std::size_t first)
{
    for (std::size_t source = first; source < gathered.sources.size(); ++source) {
        SourceInputs &inputs = gathered.sources[source];
        for (BatchItem &item : inputs.items)
            feed(std::move(item), false);
        if (!inputs.stream || stopReason != StopReason::None)
            continue;
        const QString problem = ReadListStream(*inputs.stream, commandLine, dialogs,
                                               stopBell.descriptor(), [this](BatchItem item) {
                                                   total += item.skipReason.isEmpty();
                                                   feed(std::move(item), true);
                                               });
        if (!problem.isEmpty()) {
            listProblem = problem;
            break;
        }
    }
    moreToCome = false;
    plan.close();
    writeFinalRecords();
}

// Adds one input in its place; one that is not to be converted is told at once.
void BatchRun::feed(BatchItem item, bool arrivedLate)
{
    if (arrivedLate && item.toConvert())
        item.failReason = guard.reasonAgainst(item);
    plan.add(item);
    if (!item.failReason.isEmpty())
        tellFinished(item, {});
    if (!item.toConvert())
        writeFinalRecords();
}

// Runs the jobs, and the feeder when there is one, until all of them are done; meanwhile the
// status line shows the pages in hand, and signals and a gone report reader stop the batch.
void BatchRun::runJobs()
{
    QTimer showPages;
    if (output.isTerminal() && !commandLine.quiet) {
        QObject::connect(&showPages, &QTimer::timeout, &showPages,
                         [&] { output.status(inHand.text()); });
        showPages.start(250);
    }
    Workers workers;
    // A list that cannot be read as it arrives is read before any file starts.
    if (feeder && !workers.start(std::move(feeder)))
        feedFrom(firstStream);
    const int wanted = int(jobCount());
    const JobThreads within = ThreadsWithinLimits(wanted);
    spares = std::make_unique<SpareEngines>(std::max(within.threads, 1));
    int started = 0;
    while (started < within.threads && workers.start(std::unique_ptr<QThread>(QThread::create(
                                           [this, within] { work(std::size_t(within.threads)); }))))
        ++started;
    const int running = std::max(started, 1);
    spares->withdraw(std::max(within.threads, 1) - running);
    if (running < wanted && !commandLine.quiet)
        output.line(
            FewerJobsLine(running, wanted, started < within.threads ? NoMoreThreads : within.why));
    // Where no thread could be had, the files are converted here, one after the other.
    if (started == 0 && wanted > 0)
        work(1);
    workers.waitForAll();
    output.clearStatus();
}

// As many jobs as asked for, but once all inputs are known no more than there are groups to
// convert, or cores: slots beyond the groups lend their resident Ghostscripts to documents of
// many pages.
std::size_t BatchRun::jobCount() const
{
    const auto asked = std::size_t(commandLine.jobs);
    if (!plan.isClosed() || plan.groupCount() == 0)
        return plan.isClosed() ? 0 : asked;
    return std::min(asked, std::max(plan.groupCount(), std::size_t(QThread::idealThreadCount())));
}

// One job of `jobs`: converts what the plan hands it, in a work folder of its own that it makes
// for its first file.
void BatchRun::work(std::size_t jobs)
{
    std::unique_ptr<JobConversion> job;
    BatchPlan::Claim claim;
    while (const std::optional<std::size_t> index = plan.take(claim)) {
        if (!job)
            job = prepareJob(jobs);
        convert(*index, job->conversion());
    }
    // A slot with nothing left lends its resident Ghostscript to those still at work.
    if (!job && stopReason == StopReason::None)
        job = prepareJob(jobs);
    if (!job) {
        spares->lend(nullptr);
        return;
    }
    job->conversion().lendEngine(*spares);
    const std::lock_guard<std::mutex> lock(activeMutex);
    std::erase(active, &job->conversion());
}

std::unique_ptr<JobConversion> BatchRun::prepareJob(std::size_t jobs)
{
    auto job = std::make_unique<JobConversion>(commandLine, programFolder, workFolderBase,
                                               int(jobs), dialogs);
    // Every job meets the same problem; it is told once.
    if (const std::optional<Failure> &problem = job->workFolderProblem();
        problem && !workProblemTold.exchange(true))
        output.line(QStringLiteral("quorvane: ") + ShownText(problem->description()));
    job->conversion().setSpareEngines(spares.get());
    const std::lock_guard<std::mutex> lock(activeMutex);
    active.push_back(&job->conversion());
    if (stopReason != StopReason::None)
        job->conversion().stop();
    return job;
}

void BatchRun::convert(std::size_t index, FileConversion &conversion)
{
    const BatchItem item = plan.item(index);
    inHand.started(index, ShownText(FileNamePart(item.path)));
    conversion.setPageStarted([this, index](int page) { inHand.page(index, page); });
    BatchOutcome outcome;
    outcome.started = true;
    QElapsedTimer fileClock;
    fileClock.start();
    outcome.result = conversion.PS_To_PDF(item.path);
    outcome.seconds = double(fileClock.nsecsElapsed()) / 1e9;
    inHand.finished(index);
    plan.finish(index, outcome);
    tellFinished(item, outcome);
    writeFinalRecords();
}

void BatchRun::tellFinished(const BatchItem &item, const BatchOutcome &outcome)
{
    if (!commandLine.quiet)
        output.line(ProgressLine(item, outcome, ++done, total, moreToCome));
}

// The records that became final go out in input order, whichever thread finds them.
void BatchRun::writeFinalRecords()
{
    const std::lock_guard<std::mutex> lock(recordsMutex);
    report->write(plan.takeFinal());
}

// From any thread: no file starts any more, and the files in hand stop at once.
void BatchRun::stopAll(StopReason reason)
{
    StopReason none = StopReason::None;
    stopReason.compare_exchange_strong(none, reason);
    plan.stop();
    stopBell.ring();
    const std::lock_guard<std::mutex> lock(activeMutex);
    for (FileConversion *conversion : active)
        conversion->stop();
}

// The records and summaries, and the exit status they agree with.
int BatchRun::end()
{
    plan.finishRest();
    writeFinalRecords();
    const std::vector<BatchItem> items = plan.items();
    const std::vector<BatchOutcome> outcomes = plan.outcomes();
    const BatchCounts counts = CountBatch(items, outcomes);
    report->writeSummary(counts, double(clock.nsecsElapsed()) / 1e9);
    for (const QString &line : SummaryLines(items, outcomes))
        output.line(line);
    if (const QString raised = RaisedDepthNote(PageDeviceOf(commandLine)); !raised.isEmpty())
        output.line(raised);
    const QString stopped = stopLine();
    if (!stopped.isEmpty())
        output.line(stopped);
    if (const int signal = stopOnSignal.caughtSignal())
        return 128 + signal;
    if (!report->failure().isEmpty() || !listProblem.isEmpty())
        return 2;
    return counts.converted == counts.toConvert() ? 0 : 1;
}

// Why the batch ended early; empty when it did not.
QString BatchRun::stopLine() const
{
    if (const int signal = stopOnSignal.caughtSignal())
        return QStringLiteral("quorvane: stopped by signal %1 (%2)")
            .arg(signal)
            .arg(QString::fromLocal8Bit(::strsignal(signal)));
    if (!report->failure().isEmpty())
        return QStringLiteral("quorvane: the report %1 could not be written: %2")
            .arg(ShownText(commandLine.reportFile), report->failure());
    if (!listProblem.isEmpty())
        return QStringLiteral("quorvane: a file list could not be read to its end: ") + listProblem;
    return QString();
}

} // namespace

int RunBatchConversion(const CommandLine &commandLine, const QString &programFolder,
                       const QString &workFolderBase, const BatchStreams &streams)
{
    ConsoleOutput output(streams.messages, streams.messagesToTerminal);
    if (QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty()) {
        output.line(GhostscriptMissingText);
        return 1;
    }
    return BatchRun(commandLine, programFolder, workFolderBase, streams, output).exec();
}
