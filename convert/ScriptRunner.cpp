/*
 * Runs one stage script under /bin/sh in a confined child and waits for it while the thread's
 * events are handled. RunAndWait first checks that the script is readable and Ghostscript can
 * start, and empties a private temporary folder. It then starts the process through
 * GhostscriptChild, lists its process group with GroupGuard, and lets a StageMonitor watch its
 * output, folders and time. Afterwards it kills whatever remains and turns what happened into a
 * StageOutcome. stop may be called from any thread; killGroup only acts on the runner's thread,
 * where running and groupId live.
 */
#include "ScriptRunner.h"

#include "GhostscriptChild.h"
#include "GroupGuard.h"
#include "StageMonitor.h"

#include "support/Failure.h"
#include "support/FileHelpers.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const QString Shell = QStringLiteral("/bin/sh");

// Memory is capped so that a hostile document fails alone instead of starving the desktop.
constexpr qint64 MaxAddressSpace = 4ll << 30;
// MemoryLimitFor never gives less than this, however many jobs share the machine.
constexpr qint64 MinAddressSpace = 256ll << 20;

// Ghostscript lets a document write in its temporary folder, so that folder holds nothing else:
// were it the work folder, a document could rewrite the next stage's script.
QString TemporaryFolderIn(const QString &workFolder)
{
    const QString folder = workFolder + QStringLiteral("/tmp");
    // Deleting and recreating the folder leaves nothing from an earlier stage in it. Owner-only
    // permissions keep other users' processes out of it.
    DeleteFolderTree(folder);
    QDir().mkdir(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

// Returns the outcome it marks, so a caller can fail a stage in one return statement.
StageOutcome &LaunchFailed(StageOutcome &outcome, int error)
{
    outcome.ending = StageOutcome::Ending::LaunchFailed;
    outcome.launchFailure = LaunchFailureFor(error);
    return outcome;
}

} // namespace

// Each entry keeps the errno beside the number and message shown. Too many open files keeps the
// system's own text, and any errno not listed falls to the generic message.
LaunchFailure LaunchFailureFor(int error)
{
    constexpr int Generic = -2147220456;
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return {Failure::FileNotFound, QStringLiteral("File not found"), error};
    case EACCES:
    case EPERM:
        return {Failure::PathFileAccessError, QStringLiteral("Path/file access error"), error};
    case ENOMEM:
        return {Failure::OutOfMemory, QStringLiteral("Out of memory"), error};
    case ENOEXEC:
        return {-2147220445, QStringLiteral("The executable file is invalid or corrupt"), error};
    case EMFILE:
    case ENFILE:
        return {Generic, QString::fromLocal8Bit(std::strerror(error)), error};
    case EAGAIN:
        // The system's own words, "Resource temporarily unavailable", hide what happened.
        return {Generic, QStringLiteral("Process limit reached"), error};
    default:
        return {Generic,
                QStringLiteral("An error occurred occurred whilst trying to open or print the "
                               "selected file."),
                error};
    }
}

ScriptRunner::ScriptRunner(QObject *parent)
    : QObject(parent), stageTimeout(DefaultStageTimeout()), memoryLimit(MemoryLimitFor(1))
{}

ScriptRunner::~ScriptRunner() = default;

qint64 ScriptRunner::MemoryLimitFor(int jobs)
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return MaxAddressSpace;
    // With 16 GiB and 4 jobs, 12 GiB / 4 = 3 GiB each. With 1 job, 12 GiB is lowered to 4 GiB.
    // With 64 jobs, 192 MiB is raised to 256 MiB. A jobs value of 0 or less counts as 1.
    const qint64 share = qint64(pages) * pageSize / 4 * 3 / std::max(jobs, 1);
    return std::clamp(share, MinAddressSpace, MaxAddressSpace);
}

std::optional<std::chrono::milliseconds> ScriptRunner::StageTimeoutFrom(const QString &text)
{
    bool valid = false;
    const double seconds = text.toDouble(&valid);
    // "2.5" gives 2500 ms. "0", negatives, a million or more and non-numbers give none, so
    // DefaultStageTimeout falls back to 120 s.
    if (valid && seconds > 0 && seconds < 1e6)
        return std::chrono::milliseconds(qint64(seconds * 1000));
    return std::nullopt;
}

std::chrono::milliseconds ScriptRunner::DefaultStageTimeout()
{
    return StageTimeoutFrom(qEnvironmentVariable("QUORVANE_STAGE_TIMEOUT")).value_or(120s);
}

StageOutcome ScriptRunner::RunAndWait(const QString &script, const QString &workFolder,
                                      const StageWatch &watch)
{
    StageOutcome outcome;
    if (stopped) {
        outcome.ending = StageOutcome::Ending::Stopped;
        return outcome;
    }
    // Both checks come before the temporary folder or process is made, so a stage that cannot
    // start leaves nothing to clean up.
    if (const int error = ReadingError(script))
        return LaunchFailed(outcome, error);
    if (const int error = GhostscriptChild::StartError())
        return LaunchFailed(outcome, error);

    const QString temporaryFolder = TemporaryFolderIn(workFolder);
    QProcess process;
    process.setProgram(Shell);
    process.setArguments({script});
    GhostscriptChild::Prepare(process, workFolder, temporaryFolder, memoryLimit);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);

    // The watcher is made once and kept for every later stage of this runner.
    if (watch.inspectFile && !watcher)
        watcher = std::make_unique<QFileSystemWatcher>();
    QEventLoop loop;
    // The monitor calls back into killGroup when a stage times out or a file is refused, and
    // RunAndWait then reads which of the two it was.
    StageMonitor monitor(watch, {workFolder, temporaryFolder}, watcher.get(), stageTimeout,
                         [this] { killGroup(); });
    connect(&process, &QProcess::readyReadStandardOutput, &loop,
            [&] { monitor.printed(process.readAllStandardOutput()); });
    connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // Only a failure to start ends the loop here; after a crash, QProcess still emits finished,
    // which ends it.
    connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });

    process.start();
    // A start that fails at once registers nothing with the guard, so it returns before running is
    // set.
    if (process.state() == QProcess::NotRunning)
        return LaunchFailed(outcome, GhostscriptChild::StartErrno(process));
    running = &process;
    groupId = GhostscriptChild::GroupOf(process);
    // Checking stopped here covers a stop that arrived before running was set, when its queued
    // killGroup found nothing to kill.
    if (!GroupGuard::List(pid_t(groupId)) || stopped)
        killGroup();
    const GroupGuard::Watch guardWatch;
    monitor.start();
    loop.exec();
    monitor.finish();

    if (process.state() != QProcess::NotRunning) {
        // The loop was ended from outside (the program is quitting): nothing may stay behind.
        stopped = true;
        killGroup();
        process.waitForFinished(-1);
    }
    // A shell that ended before what it started, or a script that left something running.
    GhostscriptChild::KillGroupLeftBehind(pid_t(groupId));
    const int unguarded = GroupGuard::Unlist(pid_t(groupId));
    // Clearing running makes a killGroup queued by a late stop do nothing to the ended process.
    running = nullptr;
    groupId = 0;
    // Output buffered after the last readyRead is fed in before the tail and lines are read.
    monitor.printed(process.readAllStandardOutput());
    monitor.outputEnded();
    outcome.outputTail = monitor.outputTail();
    outcome.phrasesSeen = monitor.phrasesSeen();
    outcome.errorLine = monitor.errorLine();
    outcome.lastPageTold = monitor.lastPageTold();

    // killGroup ends the shell by a signal, which QProcess reports as a crash. So start failure,
    // missing guard, refusal, timeout and stop are checked first, and only a signal with none of
    // these causes reads as Crashed.
    if (process.error() == QProcess::FailedToStart) {
        LaunchFailed(outcome, GhostscriptChild::StartErrno(process));
    } else if (unguarded) {
        // No guard could be started to hold the group, so it was ended.
        LaunchFailed(outcome, unguarded);
    } else if (monitor.refused()) {
        outcome.ending = StageOutcome::Ending::Refused;
    } else if (monitor.timedOut()) {
        outcome.ending = StageOutcome::Ending::TimedOut;
    } else if (stopped) {
        outcome.ending = StageOutcome::Ending::Stopped;
    } else if (process.exitStatus() == QProcess::CrashExit) {
        outcome.ending = StageOutcome::Ending::Crashed;
    } else {
        // Only a normal exit records the code; succeeded needs both Exited and 0.
        outcome.exitCode = process.exitCode();
    }
    return outcome;
}

void ScriptRunner::stop()
{
    // stopped is set at once and atomically so that a RunAndWait about to start sees it. The kill
    // itself is queued to the runner's thread because running is touched only there.
    stopped = true;
    QMetaObject::invokeMethod(this, [this] { killGroup(); });
}

void ScriptRunner::killGroup()
{
    if (running)
        GhostscriptChild::KillGroup(*running, pid_t(groupId));
}
