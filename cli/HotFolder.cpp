#include "HotFolder.h"

#include "ArrivalWatch.h"
#include "BatchConversion.h"
#include "BatchReport.h"
#include "CommandLine.h"
#include "ConsoleDialogs.h"
#include "ConsoleOutput.h"
#include "InputDisposal.h"
#include "JobConversion.h"
#include "JobLimits.h"

#include "convert/PageNames.h"
#include "convert/RunSummary.h"
#include "input/FolderListing.h"
#include "support/FileHelpers.h"
#include "support/PathHelpers.h"
#include "support/StopOnSignal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace {

// The files taken and not yet handed to a job, in the order they arrived. Files that write
// pages of the same names are converted one after the other, so that pages of two documents
// never mix and the later arrival's pages stay.
class WaitingFiles
{
public:
    struct File
    {
        QString path;
        QString firstPage;
        FileState settled; // as it was when it arrived whole
    };

    void add(const File &file)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            files.push_back(file);
        }
        ready.notify_all();
    }

    // Blocks until a file can be converted; none once closed.
    std::optional<File> next()
    {
        std::unique_lock<std::mutex> lock(mutex);
        std::deque<File>::iterator free;
        ready.wait(lock, [&] {
            free = std::find_if(files.begin(), files.end(), [this](const File &file) {
                return !converting.contains(file.firstPage);
            });
            return closed || free != files.end();
        });
        if (closed)
            return std::nullopt;
        File file = *free;
        files.erase(free);
        converting.insert(file.firstPage);
        return file;
    }

    // The pages of `file` are placed or given up.
    void release(const File &file)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            converting.remove(file.firstPage);
        }
        ready.notify_all();
    }

    void close()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            closed = true;
        }
        ready.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<File> files;
    QSet<QString> converting; // first pages
    bool closed = false;
};

// One file a job has finished with: the version it took, and what became of it.
struct Converted
{
    QString path;
    std::optional<FileState> taken;
    BatchOutcome outcome;
};

// Failures that say nothing of the file: the next file would meet them too, and the input
// belongs in the folder rather than among the failed ones.
bool IsFaultOfTheMachine(FailureReason reason)
{
    switch (reason) {
    case FailureReason::GhostscriptNotFound:
    case FailureReason::OutputNotWritable:
    case FailureReason::NoOutputChosen:
    case FailureReason::PagesNotSaved:
    case FailureReason::DiskFull:
    case FailureReason::ScriptNotStarted:
    case FailureReason::TooManyOpenFiles:
    case FailureReason::ProcessLimitReached:
    case FailureReason::WorkFolderUnusable:
    case FailureReason::Stopped:
        return true;
    default:
        return false;
    }
}

QString ReasonFileText(const FileResult &result)
{
    QString text = QStringLiteral("Not converted: ") + ReasonLine(result);
    if (!result.ghostscriptSaid.isEmpty())
        text += QStringLiteral("\nGhostscript said:\n") + result.ghostscriptSaid;
    return text;
}

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool SameFile(const FileState &a, const FileState &b)
{
    return a.device == b.device && a.inode == b.inode;
}

class HotFolder
{
public:
    HotFolder(const CommandLine &commandLine, const QString &programFolder,
              const QString &workFolderBase, ConsoleOutput &output, QIODevice *report)
        : commandLine(commandLine), programFolder(programFolder), workFolderBase(workFolderBase),
          output(output), dialogs(output), report(report),
          watch(commandLine.watchFolder, PatternsOf(commandLine.extensions),
                std::chrono::seconds(commandLine.settleSeconds))
    {}

    int run();

private:
    static QStringList PatternsOf(const QStringList &extensions);
    QString startWatching();
    // A problem when not one job can run.
    QString startJobs();
    void work();
    void arrived(const QString &path, const FileState &state);
    void writtenAgain(const QString &path);
    void finished(const Converted &converted);
    // Where the input went; empty when it is no longer in the folder or stays for another turn.
    std::optional<QString> dispose(const Converted &converted);
    void tell(const Converted &converted, const QString &movedTo);
    void stop(int status, const QString &why);

    const CommandLine &commandLine;
    const QString programFolder;
    const QString workFolderBase;
    ConsoleOutput &output;
    ConsoleDialogs dialogs;
    QIODevice *report;
    ArrivalWatch watch;
    WaitingFiles waiting;
    QSet<QString> inHand; // taken, waiting or converting
    int taken = 0;
    int done = 0;
    QEventLoop loop;
    std::vector<std::unique_ptr<QThread>> jobs;
    std::mutex activeMutex;
    std::vector<FileConversion *> active;
    bool stopping = false;
    int status = 0;
    int runningJobs = 0; // as many as the system's limits allow, of those asked for
};

QStringList HotFolder::PatternsOf(const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns.append(SearchPatternFor(extension));
    return patterns;
}

int HotFolder::run()
{
    const StopOnSignal stopOnSignal([this] { stop(0, QString()); });
    QObject::connect(&watch, &ArrivalWatch::arrived, &loop,
                     [this](const QString &path, const FileState &state) { arrived(path, state); });
    QObject::connect(
        &watch, &ArrivalWatch::passedOver, &loop,
        [this](const QString &path, const QString &reason) {
            output.line(
                QStringLiteral("quorvane: passed over %1: %2").arg(ShownText(path), reason));
        });
    QObject::connect(&watch, &ArrivalWatch::folderLost, &loop,
                     [this](const QString &reason) { stop(1, reason); });
    if (const QString problem = startJobs(); !problem.isEmpty())
        stop(1, QStringLiteral("cannot convert: ") + problem);
    else if (const QString watchProblem = startWatching(); !watchProblem.isEmpty())
        stop(2, watchProblem);
    if (!stopping)
        loop.exec();
    for (const auto &job : jobs)
        job->wait();
    return stopOnSignal.caughtSignal() != 0 ? 128 + stopOnSignal.caughtSignal() : status;
}

QString HotFolder::startWatching()
{
    if (const QString problem = watch.start(); !problem.isEmpty())
        return problem;
    const QString how = watch.detection() == ArrivalWatch::Detection::Events
                            ? QStringLiteral("as files arrive")
                            : QStringLiteral("scanning every %1 s, %2")
                                  .arg(double(watch.scanInterval().count()) / 1000)
                                  .arg(watch.scanReason());
    const QString pages = commandLine.beside ? QStringLiteral("beside the inputs")
                                             : QStringLiteral("into ") + commandLine.outputFolder;
    output.line(
        ShownText(QStringLiteral("Watching %1 for %2 (%3); pages go %4, inputs then into %5 or %6.")
                      .arg(commandLine.watchFolder, PatternsOf(commandLine.extensions).join(", "),
                           how, pages, commandLine.doneFolder, commandLine.failedFolder)));
    if (const QString raised = RaisedDepthNote(PageDeviceOf(commandLine)); !raised.isEmpty())
        output.line(raised);
    return QString();
}

QString HotFolder::startJobs()
{
    const JobThreads within = ThreadsWithinLimits(commandLine.jobs);
    runningJobs = within.threads;
    for (int j = 0; j < within.threads; ++j) {
        jobs.emplace_back(QThread::create([this] { work(); }));
        jobs.back()->start();
        if (!jobs.back()->isRunning() && !jobs.back()->isFinished()) {
            jobs.pop_back();
            break;
        }
    }
    const int started = int(jobs.size());
    const QString why = started < within.threads ? NoMoreThreads : within.why;
    if (started == 0)
        return why;
    if (started < commandLine.jobs && !commandLine.quiet)
        output.line(FewerJobsLine(started, commandLine.jobs, why));
    return QString();
}

// In a job's own thread: one work folder and conversion for the watch's life, so that whatever
// it keeps warm between files stays so.
void HotFolder::work()
{
    JobConversion job(commandLine, programFolder, workFolderBase, runningJobs, dialogs);
    if (const std::optional<Failure> &problem = job.workFolderProblem()) {
        QMetaObject::invokeMethod(
            &loop, [this, why = problem->description()] { stop(1, why); }, Qt::QueuedConnection);
        return;
    }
    FileConversion &conversion = job.conversion();
    {
        const std::lock_guard<std::mutex> lock(activeMutex);
        active.push_back(&conversion);
    }
    conversion.warmUp();
    while (const std::optional<WaitingFiles::File> file = waiting.next()) {
        Converted converted{file->path, StateOf(file->path), {}};
        // Written again while it waited: it may be half written now, and waits to settle again.
        if (converted.taken && *converted.taken != file->settled) {
            waiting.release(*file);
            QMetaObject::invokeMethod(
                &loop, [this, path = file->path] { writtenAgain(path); }, Qt::QueuedConnection);
            continue;
        }
        converted.outcome.started = true;
        QElapsedTimer clock;
        clock.start();
        converted.outcome.result = conversion.PS_To_PDF(file->path);
        converted.outcome.seconds = double(clock.nsecsElapsed()) / 1e9;
        waiting.release(*file);
        QMetaObject::invokeMethod(
            &loop, [this, converted] { finished(converted); }, Qt::QueuedConnection);
        // A file that failed ended its Ghostscript; the next arrival finds a new one ready.
        conversion.warmUp();
    }
    const std::lock_guard<std::mutex> lock(activeMutex);
    std::erase(active, &conversion);
}

void HotFolder::arrived(const QString &path, const FileState &state)
{
    // A file in hand that changes again is looked at when its job is done with it.
    if (stopping || inHand.contains(path))
        return;
    inHand.insert(path);
    ++taken;
    waiting.add({path, FirstPageOf(path, commandLine), state});
}

void HotFolder::writtenAgain(const QString &path)
{
    inHand.remove(path);
    --taken;
    if (!stopping)
        watch.reconsider(path);
}

void HotFolder::finished(const Converted &converted)
{
    inHand.remove(converted.path);
    if (stopping)
        return;
    const FileResult &result = converted.outcome.result;
    if (IsFaultOfTheMachine(result.failure)) {
        stop(1, QStringLiteral("cannot go on: %1 (while converting %2, which stays where it is)")
                    .arg(ReasonLine(result), converted.path));
        return;
    }
    const std::optional<QString> movedTo = dispose(converted);
    if (movedTo)
        tell(converted, *movedTo);
}

std::optional<QString> HotFolder::dispose(const Converted &converted)
{
    const std::optional<FileState> now = StateOf(converted.path);
    if (!now)
        return QString();
    if (!converted.taken || *now != *converted.taken) {
        output.line(QStringLiteral("%1 changed while it was converted; it is converted again "
                                   "once it has settled")
                        .arg(ShownText(converted.path)));
        watch.reconsider(converted.path);
        return std::nullopt;
    }
    const FileResult &result = converted.outcome.result;
    const QString folder = result.converted() ? commandLine.doneFolder : commandLine.failedFolder;
    const QString reason = result.converted() ? QString() : ReasonFileText(result);
    const Disposal moved = MoveIntoFolder(converted.path, folder, reason);
    if (moved.error == ENOENT && !StateOf(converted.path))
        return QString();
    if (moved.error != 0) {
        stop(1, QStringLiteral("cannot move %1 into %2: %3")
                    .arg(converted.path, folder, SystemReason(moved.error)));
        return std::nullopt;
    }
    // Another file may have taken the name in the moment between the look and the move: it
    // goes back, to arrive as what it is.
    const std::optional<FileState> movedState = StateOf(moved.path);
    if (movedState && !SameFile(*movedState, *converted.taken) &&
        RenameWithoutReplacing(moved.path, converted.path) == 0) {
        if (!reason.isEmpty())
            QFile::remove(ReasonFileName(moved.path));
        return QString();
    }
    return moved.path;
}

void HotFolder::tell(const Converted &converted, const QString &movedTo)
{
    const BatchItem item{converted.path, {}, {}, {}};
    ++done;
    const QByteArray line = ReportLine(item, converted.outcome, commandLine.format) + '\n';
    if (report && report->write(line) != line.size()) {
        stop(1, QStringLiteral("the report %1 could not be written: %2")
                    .arg(commandLine.reportFile, report->errorString()));
        return;
    }
    if (commandLine.quiet)
        return;
    QString progress = ProgressLine(item, converted.outcome, done, taken, false);
    if (!movedTo.isEmpty())
        progress += QStringLiteral("; input moved to ") + ShownText(movedTo);
    output.line(progress);
}

void HotFolder::stop(int exitStatus, const QString &why)
{
    if (stopping)
        return;
    stopping = true;
    status = exitStatus;
    if (!why.isEmpty())
        output.line(QStringLiteral("quorvane: ") + ShownText(why));
    waiting.close();
    {
        const std::lock_guard<std::mutex> lock(activeMutex);
        for (FileConversion *conversion : active)
            conversion->stop();
    }
    loop.quit();
}

// The folders an input moves into: made when missing, never the watched folder, and on its file
// system, so that a move is one step that a kill cannot cut in two.
QString PrepareFolder(const QString &folder, const QString &watched)
{
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot make the folder %1").arg(folder);
    struct stat inside;
    struct stat outside;
    if (::stat(QFile::encodeName(folder).constData(), &inside) != 0 ||
        ::stat(QFile::encodeName(watched).constData(), &outside) != 0)
        return QStringLiteral("cannot use the folder %1: %2").arg(folder, SystemReason(errno));
    if (inside.st_dev == outside.st_dev && inside.st_ino == outside.st_ino)
        return QStringLiteral("%1 is the watched folder itself").arg(folder);
    if (inside.st_dev != outside.st_dev)
        return QStringLiteral("%1 is not on the file system of %2").arg(folder, watched);
    return QString();
}

// Pages placed into the watched folder must not arrive as new inputs.
QString OutputProblem(const CommandLine &commandLine)
{
    const QString sample = commandLine.watchFolder + QStringLiteral("/sample.ps");
    const QString pages = OutputFolderFor(OutputChoiceOf(commandLine), sample);
    if (QFileInfo(pages).canonicalFilePath() !=
        QFileInfo(commandLine.watchFolder).canonicalFilePath())
        return QString();
    const QString page = FirstPageOf(sample, commandLine);
    for (const QString &extension : commandLine.extensions) {
        if (MatchesPattern(FileNamePart(page), SearchPatternFor(extension)))
            return QStringLiteral("the pages would go into the watched folder and be taken "
                                  "as inputs (--ext %1)")
                .arg(extension);
    }
    return QString();
}

} // namespace

int RunHotFolder(const CommandLine &commandLine, const QString &programFolder,
                 const QString &workFolderBase, const BatchStreams &streams)
{
    ConsoleOutput output(streams.messages, streams.messagesToTerminal);
    if (QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty()) {
        output.line(GhostscriptMissingText);
        return 1;
    }
    // One watch per folder: two would each convert every arrival. The lock is on the folder's
    // own path, so that a link to it names the same folder, and leaves nothing in it; where a
    // file system cannot lock a folder (some network shares), nothing is known and the watch
    // goes on.
    const FolderLock claim(QFileInfo(commandLine.watchFolder).canonicalFilePath());
    if (claim.heldElsewhere()) {
        output.line(QStringLiteral("quorvane: %1 is already watched by another quorvane")
                        .arg(ShownText(commandLine.watchFolder)));
        return 2;
    }
    for (const QString &problem : {PrepareFolder(commandLine.doneFolder, commandLine.watchFolder),
                                   PrepareFolder(commandLine.failedFolder, commandLine.watchFolder),
                                   OutputProblem(commandLine)}) {
        if (!problem.isEmpty()) {
            output.line(QStringLiteral("quorvane: ") + ShownText(problem));
            return 2;
        }
    }
    // Each file's line is added to those of earlier runs.
    QFile reportFile;
    QString reportError;
    QIODevice *report = OpenReport(commandLine.reportFile, reportFile, streams.standardOutput,
                                   QIODevice::Append, reportError);
    if (!reportError.isEmpty()) {
        output.line(QStringLiteral("quorvane: ") + ShownText(reportError));
        return 2;
    }
    return HotFolder(commandLine, programFolder, workFolderBase, output, report).run();
}
