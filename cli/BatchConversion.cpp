#include "BatchConversion.h"

#include "BatchInputs.h"
#include "BatchReport.h"
#include "CommandLine.h"
#include "ConsoleDialogs.h"
#include "ConsoleOutput.h"
#include "JobConversion.h"

#include "convert/FileConversion.h"
#include "convert/RunSummary.h"
#include "support/Dialogs.h"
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
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The machine-readable record, written in input order as the items finish.
class ReportWriter
{
public:
    ReportWriter(QIODevice *device, const std::vector<BatchItem> &items,
                 const std::vector<BatchOutcome> &outcomes)
        : device(device), items(items), outcomes(outcomes), finished(items.size(), false)
    {}

    void finish(std::size_t index)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        finished[index] = true;
        for (; next < items.size() && finished[next]; ++next)
            write(ReportLine(items[next], outcomes[next]));
    }

    void close(double seconds) { write(ReportSummaryLine(items, outcomes, seconds)); }

    // Why a line could not be written; empty while every line was.
    QString failure() const { return problem; }

private:
    void write(const QByteArray &line)
    {
        if (device && problem.isEmpty() && device->write(line + '\n') != line.size() + 1)
            problem = device->errorString();
    }

    QIODevice *device;
    const std::vector<BatchItem> &items;
    const std::vector<BatchOutcome> &outcomes;
    std::vector<bool> finished;
    std::size_t next = 0;
    QString problem;
    std::mutex mutex;
};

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

// Converts the groups of items, up to `jobs` groups at once, until all are done or a signal
// stops them. Returns the signal, or 0.
int RunJobs(const CommandLine &commandLine, const QString &programFolder,
            const QString &workFolderBase, const std::vector<BatchItem> &items,
            const std::vector<std::vector<std::size_t>> &groups,
            std::vector<BatchOutcome> &outcomes, ConsoleOutput &output, Dialogs &dialogs,
            ReportWriter &report)
{
    int total = 0;
    for (const BatchItem &item : items)
        total += item.skipReason.isEmpty();
    std::atomic<int> done{0};
    std::atomic<std::size_t> nextGroup{0};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> workProblemTold{false};
    std::mutex activeMutex;
    std::vector<FileConversion *> active;
    PagesInHand inHand;

    auto finish = [&](std::size_t i) {
        report.finish(i);
        if (!commandLine.quiet)
            output.line(ProgressLine(items[i], outcomes[i], ++done, total));
    };
    // Folders without a file to convert are told at once, in their place.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].skipReason.isEmpty())
            report.finish(i);
        else if (!items[i].failReason.isEmpty())
            finish(i);
    }

    const std::size_t threadCount = std::min<std::size_t>(commandLine.jobs, groups.size());
    auto work = [&] {
        JobConversion job(commandLine, programFolder, workFolderBase, int(threadCount), dialogs);
        FileConversion &conversion = job.conversion();
        // Every job meets the same problem; it is told once.
        if (!job.workFolderProblem().isEmpty() && !workProblemTold.exchange(true))
            output.line(QStringLiteral("Error: ") + job.workFolderProblem());
        {
            const std::lock_guard<std::mutex> lock(activeMutex);
            active.push_back(&conversion);
            if (stopRequested)
                conversion.stop();
        }
        for (std::size_t g = nextGroup++; g < groups.size(); g = nextGroup++) {
            for (const std::size_t i : groups[g]) {
                inHand.started(i, FileNamePart(items[i].path));
                conversion.setPageStarted([&inHand, i](int page) { inHand.page(i, page); });
                QElapsedTimer clock;
                clock.start();
                outcomes[i].result = conversion.PS_To_PDF(items[i].path);
                outcomes[i].seconds = double(clock.nsecsElapsed()) / 1e9;
                inHand.finished(i);
                finish(i);
            }
        }
        const std::lock_guard<std::mutex> lock(activeMutex);
        std::erase(active, &conversion);
    };

    const StopOnSignal stopOnSignal([&] {
        const std::lock_guard<std::mutex> lock(activeMutex);
        stopRequested = true;
        for (FileConversion *conversion : active)
            conversion->stop();
    });
    QEventLoop waitForThreads;
    QTimer showPages;
    if (output.isTerminal() && !commandLine.quiet) {
        QObject::connect(&showPages, &QTimer::timeout, &waitForThreads,
                         [&] { output.status(inHand.text()); });
        showPages.start(250);
    }
    std::vector<std::unique_ptr<QThread>> threads;
    std::size_t running = threadCount;
    for (std::size_t t = 0; t < threadCount; ++t) {
        threads.emplace_back(QThread::create(work));
        QObject::connect(threads.back().get(), &QThread::finished, &waitForThreads, [&] {
            if (--running == 0)
                waitForThreads.quit();
        });
        threads.back()->start();
    }
    if (threadCount > 0)
        waitForThreads.exec();
    for (const auto &thread : threads)
        thread->wait();
    output.clearStatus();
    return stopOnSignal.caughtSignal();
}

} // namespace

int RunBatchConversion(const CommandLine &commandLine, const QString &programFolder,
                       const QString &workFolderBase, const BatchStreams &streams)
{
    QElapsedTimer clock;
    clock.start();
    ConsoleOutput output(streams.messages, streams.messagesToTerminal);
    if (QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty()) {
        output.line(GhostscriptMissingText);
        return 1;
    }

    QFile reportFile;
    QString reportError;
    QIODevice *reportDevice = OpenReport(commandLine.reportFile, reportFile, streams.standardOutput,
                                         QIODevice::Truncate, reportError);
    if (!reportError.isEmpty()) {
        output.line(QStringLiteral("quorvane: ") + reportError);
        return 2;
    }

    ConsoleDialogs dialogs(output);
    const GatheredInputs gathered = GatherInputs(commandLine, streams.standardInput, dialogs);
    if (!gathered.error.isEmpty()) {
        output.line(QStringLiteral("quorvane: ") + gathered.error);
        return 2;
    }
    const std::vector<BatchItem> &items = gathered.items;
    const std::vector<std::vector<std::size_t>> groups =
        GroupSameNames(items, OutputChoiceOf(commandLine));
    std::vector<BatchOutcome> outcomes(items.size());
    ReportWriter report(reportDevice, items, outcomes);

    const int signal = RunJobs(commandLine, programFolder, workFolderBase, items, groups, outcomes,
                               output, dialogs, report);
    report.close(double(clock.nsecsElapsed()) / 1e9);
    for (const QString &line : SummaryLines(items, outcomes))
        output.line(line);
    if (signal != 0)
        return 128 + signal;
    if (!report.failure().isEmpty()) {
        output.line(QStringLiteral("quorvane: the report %1 could not be written: %2")
                        .arg(commandLine.reportFile, report.failure()));
        return 2;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (StatusOf(items[i], outcomes[i]) == BatchStatus::Failed)
            return 1;
    }
    return 0;
}
