#include "ConversionRun.h"

#include "ConversionHost.h"
#include "GhostscriptScripts.h"
#include "RunSummary.h"
#include "WorkFolder.h"

#include "support/Dialogs.h"
#include "support/ErrorTrap.h"
#include "support/Failure.h"
#include "support/FileHelpers.h"
#include "support/FileSystem.h"
#include "support/ForwardedDialogs.h"
#include "support/PathHelpers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <limits>
#include <memory>

namespace {

// The end box lists this many lines of a kind; its details list them all.
constexpr qsizetype MaxListedLines = 20;

QString Listed(const QStringList &lines, qsizetype limit)
{
    QString text = lines.mid(0, limit).join(QLatin1Char('\n'));
    if (lines.size() > limit)
        text += QStringLiteral("\n... and %1 more").arg(lines.size() - limit);
    return text;
}

// Each file that gave no bitmap, with its reason and the last lines Ghostscript printed.
QStringList NotConvertedWithWhatGhostscriptSaid(const std::vector<FileResult> &results)
{
    QStringList lines;
    for (const FileResult &result : results) {
        if (result.converted() || result.failure == FailureReason::GhostscriptNotFound)
            continue;
        QString line = result.input + QStringLiteral(": ") + ReasonLine(result);
        for (const QString &said :
             result.ghostscriptSaid.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            line += QStringLiteral("\n    ") + said;
        lines.append(line);
    }
    return lines;
}

// The report of a run with at most `limit` lines of each kind.
QString ReportText(const std::vector<FileResult> &results, qsizetype limit,
                   bool withWhatGhostscriptSaid)
{
    const RunSummary summary = SummariseRun(results);
    QString text = ConversionRun::DoneMessage;
    if (summary.ghostscriptMissing)
        text += QStringLiteral("\n\n") + GhostscriptMissingText;
    // After a stop, what was done matters as much as what was not.
    bool stopped = false;
    QStringList converted;
    for (const FileResult &result : results) {
        stopped = stopped || result.failure == FailureReason::Stopped;
        if (result.converted())
            converted.append(result.input);
    }
    if (stopped && !converted.isEmpty())
        text += QStringLiteral("\n\nThese files were converted:\n") + Listed(converted, limit);
    const QStringList notConverted = withWhatGhostscriptSaid
                                         ? NotConvertedWithWhatGhostscriptSaid(results)
                                         : summary.notConverted;
    if (!notConverted.isEmpty())
        text +=
            QStringLiteral("\n\nThese files were not converted:\n") + Listed(notConverted, limit);
    if (!summary.replaced.isEmpty())
        text += QStringLiteral("\n\nThese files gave bitmaps of the same names as an earlier file "
                               "and replaced them:\n") +
                Listed(summary.replaced, limit);
    if (!summary.olderPagesRemain.isEmpty())
        text += QStringLiteral("\n\nThese files have fewer pages than the bitmaps of their name "
                               "that were already there; the older pages remain, from:\n") +
                Listed(summary.olderPagesRemain, limit);
    return text;
}

} // namespace

QString EndMessage(const std::vector<FileResult> &results)
{
    return ReportText(results, MaxListedLines, false);
}

QString EndDetails(const std::vector<FileResult> &results)
{
    const QString full = ReportText(results, std::numeric_limits<qsizetype>::max(), true);
    return full == EndMessage(results) ? QString() : full;
}

ConversionRun::ConversionRun(ConversionHost &host, Dialogs &dialogs, QString programFolder,
                             QString workFolderBase)
    : host(host), dialogs(dialogs), programFolder(std::move(programFolder)),
      workFolderBase(std::move(workFolderBase))
{}

void ConversionRun::stop()
{
    // Closing the window after the user's stop still shows nothing.
    reportAfterStop = false;
    {
        const std::lock_guard<std::mutex> lock(holdMutex);
        stopRequested = true;
    }
    holdChanged.notify_all();
    const std::lock_guard<std::mutex> lock(activeMutex);
    if (active)
        active->stop();
}

void ConversionRun::stopAndReport()
{
    stop();
    reportAfterStop = true;
}

void ConversionRun::holdNextFile(bool on)
{
    {
        const std::lock_guard<std::mutex> lock(holdMutex);
        held = on;
    }
    holdChanged.notify_all();
}

void ConversionRun::PushButton2_Click()
{
    if (IsConverting)
        return;
    IsConverting = true;
    stopRequested = false;
    reportAfterStop = false;
    ErrorTrap trap(dialogs, TrapLocation::ConversionRun);

    bool hasRows = true;
    trap.Line(104, [&] { hasRows = host.rowCount() > 0; });
    bool hasFolder = true;
    if (hasRows) {
        trap.Line(106, [&] {
            const OutputChoice choice = host.outputChoice();
            hasFolder = IsFolder(choice.folderText) || choice.besideInput;
        });
    }
    if (!hasRows)
        trap.Line(168, [&] { dialogs.showMessage(NoFilesMessage); });
    else if (!hasFolder)
        trap.Line(166, [&] { dialogs.showMessage(NoFolderMessage); });
    else
        convertRows(trap);
    IsConverting = false;
}

void ConversionRun::convertRows(ErrorTrap &trap)
{
    trap.Line(108, [&] { host.setBusy(true); });
    int quality = 0;
    trap.Line(110, [&] { quality = host.qualityValue(); });
    // The window writes bitmaps.
    const PageDevice device = DeviceFor(PageFormat::Bmp, DepthForQuality(quality));

    std::unique_ptr<WorkFolder> work;
    trap.Line(126, [&] { work = std::make_unique<WorkFolder>(workFolderBase); });
    if (work) {
        const QString pageScript = work->filePath(WorkFile::PdfToBmpScript);
        trap.Line(130, [&] {
            FileSystem::CopyFolder(programFolder + QStringLiteral("/ps"), work->path());
        });
        trap.Line(132, [&] { DeleteFileSafe(pageScript); });
        QString scriptText;
        trap.Line(134, [&] { scriptText = PageScriptText(device).trimmed(); });
        trap.Line(136, [&] { WriteTextFile(pageScript, scriptText); });
    }

    // Rows added during the run are not converted.
    RowsToConvert job{0, device, work ? work->path() : QString(),
                      work ? std::nullopt
                           : std::optional<Failure>(
                                 Failure(trap.lastFailureNumber(), trap.lastFailureDescription()))};
    trap.Line(138, [&] { job.rows = host.rowCount(); });
    const std::vector<FileResult> results = convertInWorker(job);

    trap.Line(154, [&] { work.reset(); });
    trap.Line(158, [&] { host.setBusy(false); });
    trap.Line(160, [&] { host.setProgressValue(0); });
    trap.Line(162, [&] { host.setProgressText(IdleProgressText); });
    if (stopRequested && !reportAfterStop)
        return;
    trap.Line(164, [&] {
        dialogs.askForAttention();
        dialogs.showReport(EndMessage(results), EndDetails(results));
    });
}

// The rows are converted in a thread of their own, so that a dialog open in the window (with
// the event loop of its own that suspends the one of this handler) holds nothing up. This
// thread goes on handling the window's events, the worker's questions to the window among them.
std::vector<FileResult> ConversionRun::convertInWorker(const RowsToConvert &job)
{
    std::vector<FileResult> results;
    const std::unique_ptr<QThread> worker(
        QThread::create([this, &job, &results] { convertEachRow(job, results); }));
    QEventLoop waiting;
    bool ended = false;
    QObject::connect(worker.get(), &QThread::finished, &waiting, [&] {
        ended = true;
        waiting.quit();
    });
    worker->start();
    // A thread the system refused neither runs nor ever ends: the rows are then converted here,
    // as the command line does, the window answering again once they are done.
    if (!worker->isRunning() && !worker->isFinished()) {
        convertEachRow(job, results);
        return results;
    }
    waiting.exec();
    // The wait was ended from outside (the program is quitting): so is the run.
    if (!ended)
        stop();
    while (!worker->wait(QDeadlineTimer(10)))
        QCoreApplication::processEvents();
    return results;
}

// In the worker thread: everything it asks of the window or shows is done in the window's.
void ConversionRun::convertEachRow(const RowsToConvert &job, std::vector<FileResult> &results)
{
    ForwardedDialogs shown(dialogs, hostThread);
    ErrorTrap trap(shown, TrapLocation::ConversionRun);
    const auto onHost = [this](auto &&call) { return CallInThreadOf(hostThread, call); };
    FileConversion conversion(job.workFolder, job.device, shown,
                              [&] { return onHost([this] { return host.outputChoice(); }); });
    if (job.workFolderProblem)
        conversion.setWorkFolderProblem(*job.workFolderProblem);
    setActive(&conversion);
    int i = 1;
    for (; i <= job.rows && !stopRequested; ++i) {
        waitWhileHeld();
        if (stopRequested)
            break;
        QString path;
        trap.Line(140, [&] { path = onHost([&] { return host.rowText(i); }); });
        trap.Line(142, [&] {
            onHost([&] {
                const int rowsNow = host.rowCount();
                if (rowsNow == 0)
                    throw Failure(11, QStringLiteral("Division by zero"));
                host.setProgressValue(double(i) / rowsNow * 100.0);
            });
        });
        trap.Line(144, [&] {
            onHost(
                [&] { host.setProgressText(QStringLiteral("Processing: ") + FileNamePart(path)); });
        });
        if (stopRequested)
            break;
        trap.Line(148, [&] { onHost([this] { host.setBusy(true); }); });
        trap.Line(150, [&] { results.push_back(conversion.PS_To_PDF(path)); });
    }
    setActive(nullptr);
    // The rows a stop kept from their turn.
    for (; i <= job.rows; ++i) {
        FileResult stopped;
        stopped.input = onHost([&] { return host.rowText(i); });
        stopped.failure = FailureReason::Stopped;
        results.push_back(stopped);
    }
}

void ConversionRun::setActive(FileConversion *conversion)
{
    const std::lock_guard<std::mutex> lock(activeMutex);
    active = conversion;
    if (active && stopRequested)
        active->stop();
}

void ConversionRun::waitWhileHeld()
{
    std::unique_lock<std::mutex> lock(holdMutex);
    holdChanged.wait(lock, [this] { return !held || stopRequested; });
}
