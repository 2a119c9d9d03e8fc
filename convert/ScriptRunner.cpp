#include "ScriptRunner.h"

#include "support/Failure.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const QString Shell = QStringLiteral("/bin/sh");

// A bitmap file cannot state a size of 4 GiB or more; memory is capped so that a hostile
// document fails alone instead of starving the desktop.
constexpr rlim_t MaxFileSize = 0xFFFFFFFFull;
constexpr rlim_t MaxAddressSpace = 4ull << 30;

// Runs in the child between fork and exec: only async-signal-safe calls.
void LowerLimit(int resource, rlim_t limit)
{
    struct rlimit current;
    if (::getrlimit(resource, &current) != 0)
        return;
    current.rlim_cur = std::min(current.rlim_cur, limit);
    current.rlim_max = std::min(current.rlim_max, limit);
    ::setrlimit(resource, &current);
}

void PrepareChild()
{
    ::setpgid(0, 0);
    LowerLimit(RLIMIT_FSIZE, MaxFileSize);
    LowerLimit(RLIMIT_AS, MaxAddressSpace);
    // Pipes of other conversions running at the same time must not leak into this one.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
}

QProcessEnvironment ChildEnvironment(const QString &workFolder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // GS_OPTIONS could switch -dSAFER off.
    environment.remove(QStringLiteral("GS_OPTIONS"));
    environment.insert(QStringLiteral("TMPDIR"), workFolder);
    return environment;
}

// 0 when the script can be opened for reading, else the errno.
int ScriptOpenError(const QString &script)
{
    const int fd = ::open(QFile::encodeName(script).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

// Qt reports a failed start as text only; it ends with the system's message for the errno.
int ErrnoOfStartFailure(const QString &message)
{
    for (const int error : {ENOENT, EACCES, EPERM, ENOMEM, EAGAIN, ENOEXEC}) {
        if (message.contains(QString::fromLocal8Bit(std::strerror(error))))
            return error;
    }
    return 0;
}

// What the stage has done so far: the names, sizes and times of the work folder's files.
QByteArray FolderFingerprint(const QString &folder)
{
    QByteArray fingerprint;
    const QFileInfoList files =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &file : files) {
        fingerprint += QFile::encodeName(file.fileName());
        fingerprint += '\0' + QByteArray::number(file.size()) + '\0' +
                       QByteArray::number(file.lastModified().toMSecsSinceEpoch()) + '\n';
    }
    return fingerprint;
}

void KeepTail(QByteArray &tail, const QByteArray &more)
{
    tail += more;
    if (tail.size() > ScriptRunner::OutputTailSize)
        tail.remove(0, tail.size() - ScriptRunner::OutputTailSize);
}

std::chrono::milliseconds CheckInterval(std::chrono::milliseconds limit)
{
    return std::clamp<std::chrono::milliseconds>(limit / 4, 50ms, 5000ms);
}

} // namespace

LaunchFailure LaunchFailureFor(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return {Failure::FileNotFound, QStringLiteral("File not found")};
    case EACCES:
    case EPERM:
        return {Failure::PathFileAccessError, QStringLiteral("Path/file access error")};
    case ENOMEM:
    case EAGAIN:
        return {Failure::OutOfMemory, QStringLiteral("Out of memory")};
    case ENOEXEC:
        return {-2147220445, QStringLiteral("The executable file is invalid or corrupt")};
    default:
        return {-2147220456, QStringLiteral("An error occurred occurred whilst trying to open or "
                                            "print the selected file.")};
    }
}

ScriptRunner::ScriptRunner(QObject *parent) : QObject(parent), stageTimeout(DefaultStageTimeout())
{}

std::chrono::milliseconds ScriptRunner::DefaultStageTimeout()
{
    bool valid = false;
    const double seconds = qEnvironmentVariable("QUORVANE_STAGE_TIMEOUT").toDouble(&valid);
    if (valid && seconds > 0 && seconds < 1e6)
        return std::chrono::milliseconds(qint64(seconds * 1000));
    return 120s;
}

StageOutcome ScriptRunner::RunAndWait(const QString &script, const QString &workFolder)
{
    StageOutcome outcome;
    if (stopped) {
        outcome.ending = StageOutcome::Ending::Stopped;
        return outcome;
    }
    if (const int error = ScriptOpenError(script)) {
        outcome.ending = StageOutcome::Ending::LaunchFailed;
        outcome.launchFailure = LaunchFailureFor(error);
        return outcome;
    }

    QProcess process;
    process.setProgram(Shell);
    process.setArguments({script});
    process.setWorkingDirectory(workFolder);
    process.setProcessEnvironment(ChildEnvironment(workFolder));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setChildProcessModifier(PrepareChild);

    QEventLoop loop;
    QElapsedTimer sinceProgress;
    QByteArray fingerprint = FolderFingerprint(workFolder);
    bool timedOut = false;

    connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
        KeepTail(outcome.outputTail, process.readAllStandardOutput());
        sinceProgress.restart();
    });
    connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer watchdog;
    watchdog.setInterval(CheckInterval(stageTimeout));
    connect(&watchdog, &QTimer::timeout, &loop, [&] {
        QByteArray now = FolderFingerprint(workFolder);
        if (now != fingerprint) {
            fingerprint = std::move(now);
            sinceProgress.restart();
        } else if (std::chrono::milliseconds(sinceProgress.elapsed()) >= stageTimeout) {
            timedOut = true;
            killGroup();
        }
    });

    process.start();
    if (process.state() == QProcess::NotRunning) {
        outcome.ending = StageOutcome::Ending::LaunchFailed;
        outcome.launchFailure = LaunchFailureFor(ErrnoOfStartFailure(process.errorString()));
        return outcome;
    }
    running = &process;
    groupId = process.processId();
    // Also from this side, so that a stop right after the fork cannot miss the group.
    ::setpgid(pid_t(groupId), pid_t(groupId));
    if (stopped)
        killGroup();
    sinceProgress.start();
    watchdog.start();
    loop.exec();
    watchdog.stop();

    if (process.state() != QProcess::NotRunning) {
        // The loop was ended from outside (the program is quitting): nothing may stay behind.
        stopped = true;
        killGroup();
        process.waitForFinished(-1);
    }
    running = nullptr;
    groupId = 0;
    KeepTail(outcome.outputTail, process.readAllStandardOutput());

    if (process.error() == QProcess::FailedToStart) {
        outcome.ending = StageOutcome::Ending::LaunchFailed;
        outcome.launchFailure = LaunchFailureFor(ErrnoOfStartFailure(process.errorString()));
    } else if (timedOut) {
        outcome.ending = StageOutcome::Ending::TimedOut;
    } else if (stopped) {
        outcome.ending = StageOutcome::Ending::Stopped;
    } else if (process.exitStatus() == QProcess::CrashExit) {
        outcome.ending = StageOutcome::Ending::Crashed;
    } else {
        outcome.exitCode = process.exitCode();
    }
    return outcome;
}

void ScriptRunner::stop()
{
    stopped = true;
    QMetaObject::invokeMethod(this, [this] { killGroup(); });
}

void ScriptRunner::killGroup()
{
    // The process is not reaped while it still counts as running, so its group id cannot have
    // been handed to anyone else.
    if (!running || running->state() == QProcess::NotRunning)
        return;
    if (::kill(-pid_t(groupId), SIGKILL) != 0)
        running->kill();
}
