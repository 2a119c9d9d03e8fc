#include "BatchConversion.h"

#include "BatchInputs.h"
#include "BatchReport.h"
#include "CommandLine.h"
#include "ConsoleOutput.h"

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
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Without a window nobody can answer a box: messages and error boxes become lines, and
// questions are answered as cancelled.
class ConsoleDialogs : public Dialogs
{
public:
    explicit ConsoleDialogs(ConsoleOutput &output) : output(output) {}

    void showMessage(const QString &text) override { output.line(text); }
    void showApplicationError(const QString &text) override
    {
        output.line(QStringLiteral("Error: ") + text.section(QLatin1Char('\n'), 0, 1));
    }
    bool askYesNo(const QString &) override { return false; }
    QString askText(const QString &, const QString &) override { return {}; }
    QStringList chooseFilesToOpen(const QString &, const QString &) override { return {}; }
    QString chooseFolder(const QString &, const QString &) override { return {}; }
    void openOnDesktop(const QUrl &) override {}

private:
    ConsoleOutput &output;
};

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

OutputChoice ChoiceOf(const CommandLine &commandLine)
{
    OutputChoice choice;
    choice.toFolder = !commandLine.beside;
    choice.besideInput = commandLine.beside;
    choice.folderText =
        commandLine.beside ? QString() : commandLine.outputFolder + QLatin1Char('/');
    return choice;
}

// Converts the groups of items, up to `jobs` groups at once, until all are done or a signal
// stops them. Returns the signal, or 0.
int RunJobs(const CommandLine &commandLine, const QString &programFolder,
            const QString &workFolderBase, const std::vector<BatchItem> &items,
            const std::vector<std::vector<std::size_t>> &groups,
            std::vector<BatchOutcome> &outcomes, ConsoleOutput &output, Dialogs &dialogs,
            ReportWriter &report)
{
    const OutputChoice choice = ChoiceOf(commandLine);
    const QString device = DeviceForQuality(commandLine.quality);
    const RenderOptions render{commandLine.resolution, commandLine.antialias};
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

    // Slots beyond the files, up to the cores, lend their engines to documents of many pages.
    const std::size_t threadCount =
        groups.empty() ? 0
                       : std::min<std::size_t>(
                             commandLine.jobs,
                             std::max<std::size_t>(groups.size(), QThread::idealThreadCount()));
    SpareEngines spares{int(threadCount)};
    auto work = [&] {
        std::unique_ptr<WorkFolder> workFolder;
        QString workProblem;
        try {
            workFolder = std::make_unique<WorkFolder>(workFolderBase);
            FileSystem::CopyFolder(programFolder + QStringLiteral("/ps"), workFolder->path());
            WriteTextFile(workFolder->filePath(WorkFile::PdfToBmpScript),
                          PageScriptText(device, render));
        } catch (const Failure &failure) {
            workProblem = failure.description();
            workFolder.reset();
        }
        FileConversion conversion(workFolder ? workFolder->path() : QString(), device, dialogs,
                                  [&choice] { return choice; });
        if (!workFolder) {
            conversion.setWorkFolderProblem(workProblem);
            // Every job meets the same problem; it is told once.
            if (!workProblemTold.exchange(true))
                output.line(QStringLiteral("Error: ") + workProblem);
        }
        conversion.setRenderOptions(render);
        conversion.setSpareEngines(&spares);
        if (commandLine.engine)
            conversion.setEngineChoice(*commandLine.engine);
        // Together the jobs must stay within the machine's memory.
        conversion.setMemoryLimit(ScriptRunner::MemoryLimitFor(int(threadCount)));
        if (commandLine.timeout)
            conversion.setStageTimeout(std::chrono::seconds(*commandLine.timeout));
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
        conversion.lendEngine(spares);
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
    QIODevice *reportDevice = nullptr;
    if (commandLine.reportFile == QLatin1String("-")) {
        reportDevice = streams.standardOutput;
    } else if (!commandLine.reportFile.isEmpty()) {
        reportFile.setFileName(commandLine.reportFile);
        if (!reportFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            output.line(QStringLiteral("quorvane: cannot write the report %1: %2")
                            .arg(commandLine.reportFile, reportFile.errorString()));
            return 2;
        }
        reportDevice = &reportFile;
    }

    ConsoleDialogs dialogs(output);
    const GatheredInputs gathered = GatherInputs(commandLine, streams.standardInput, dialogs);
    if (!gathered.error.isEmpty()) {
        output.line(QStringLiteral("quorvane: ") + gathered.error);
        return 2;
    }
    const std::vector<BatchItem> &items = gathered.items;
    const std::vector<std::vector<std::size_t>> groups =
        GroupSameNames(items, ChoiceOf(commandLine));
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
