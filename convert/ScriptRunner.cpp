#include "ScriptRunner.h"

#include "GroupGuard.h"

#include "support/Failure.h"
#include "support/FileHelpers.h"
#include "support/SystemLimits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QSet>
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
constexpr qint64 MaxAddressSpace = 4ll << 30;
constexpr qint64 MinAddressSpace = 256ll << 20;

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

void PrepareChild(int guardChannel, rlim_t addressSpace)
{
    ::setpgid(0, 0);
    // The program may ignore a broken pipe; Ghostscript gets the usual handling.
    struct sigaction usual = {};
    usual.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &usual, nullptr);
    // Listed before the script can start anything, so no moment is left in which the program
    // could die and leave the group running.
    GroupGuard::ListOwnGroup(guardChannel);
    LowerLimit(RLIMIT_FSIZE, MaxFileSize);
    LowerLimit(RLIMIT_AS, addressSpace);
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

// What starting a script takes at once: the pipes for its output and for telling its start,
// standard input and the process's own descriptor.
constexpr int StartDescriptors = 6;

// Why a script cannot be started now, before anything is forked: 0 when it can.
int StartError(const QString &script)
{
    if (const int error = ReadingError(script))
        return error;
    if (const int error = GroupGuard::Ready())
        return error;
    return SystemLimits::DescriptorShortage(StartDescriptors);
}

// Qt reports a failed start as text only, which ends with the system's message for the errno;
// when it could not make a pipe, it names a wrong one, so a shortage of descriptors is looked
// for first.
int ErrnoOfStartFailure(const QString &message)
{
    if (const int shortage = SystemLimits::DescriptorShortage(StartDescriptors))
        return shortage;
    for (const int error : {EMFILE, ENFILE, EAGAIN, ENOMEM, ENOENT, EACCES, EPERM, ENOEXEC}) {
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

// Keeps the first line of output, which arrives in pieces, that names an error: Ghostscript's
// own account of why it failed, which a long stack dump after it would push out of the tail.
class ErrorLineFinder
{
public:
    void add(const QByteArray &more, QByteArray &found)
    {
        if (!found.isEmpty())
            return;
        line += more;
        qsizetype end;
        while ((end = line.indexOf('\n')) >= 0) {
            found = ErrorNamed(line.left(std::min(end, MaxLength)));
            if (!found.isEmpty())
                return;
            line.remove(0, end + 1);
        }
        // A line without end is kept only as far as it can matter.
        if (line.size() > MaxLength)
            line.truncate(MaxLength);
    }
    // The output ended: its last line may have had no line feed.
    void end(QByteArray &found) { add(QByteArrayLiteral("\n"), found); }

private:
    static constexpr qsizetype MaxLength = 240;

    // "Error: ..." when `text` is such a line, without the asterisks set before errors in a PDF.
    static QByteArray ErrorNamed(QByteArray text)
    {
        text = text.trimmed();
        while (text.startsWith('*'))
            text = text.mid(1).trimmed();
        return text.startsWith("Error: ") ? text : QByteArray();
    }

    QByteArray line;
};

// Finds the watched phrases in output that arrives in pieces, a phrase split between two pieces
// included, without keeping the output.
class PhraseFinder
{
public:
    explicit PhraseFinder(const QList<QByteArray> &phrases) : phrases(phrases)
    {
        for (const QByteArray &phrase : phrases)
            longest = std::max(longest, phrase.size());
    }

    void add(const QByteArray &more, QList<QByteArray> &seen)
    {
        if (phrases.isEmpty())
            return;
        carry += more;
        for (const QByteArray &phrase : phrases) {
            if (!seen.contains(phrase) && carry.contains(phrase))
                seen.append(phrase);
        }
        if (carry.size() >= longest)
            carry.remove(0, carry.size() - (longest - 1));
    }

private:
    const QList<QByteArray> &phrases;
    qsizetype longest = 1;
    QByteArray carry;
};

// Asks the watch about the work folder's new files and those still undecided; true when one
// was refused. Watches the folder through `watcher` for the stage's length only.
class FileInspection
{
public:
    FileInspection(const StageWatch &watch, const QString &folder, QFileSystemWatcher *watcher)
        : watch(watch), folder(folder), files(watch.inspectFile ? watcher : nullptr)
    {
        if (files)
            files->addPath(folder);
    }
    // The next stage must not hear of this one's files.
    ~FileInspection()
    {
        if (!files)
            return;
        const QStringList watched = files->files() + files->directories();
        if (!watched.isEmpty())
            files->removePaths(watched);
    }
    FileInspection(const FileInspection &) = delete;
    FileInspection &operator=(const FileInspection &) = delete;

    bool active() const { return files != nullptr; }
    QFileSystemWatcher *watcher() const { return files; }

    bool folderChanged()
    {
        const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        for (const QString &name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            if (seen.contains(path))
                continue;
            seen.insert(path);
            if (fileChanged(path))
                return true;
        }
        return false;
    }

    bool fileChanged(const QString &path)
    {
        switch (watch.inspectFile(path)) {
        case StageWatch::Verdict::Refused:
            return true;
        case StageWatch::Verdict::Undecided:
            if (!files->files().contains(path))
                files->addPath(path);
            return false;
        case StageWatch::Verdict::Accepted:
            files->removePath(path);
            return false;
        }
        return false;
    }

private:
    const StageWatch &watch;
    const QString folder;
    QSet<QString> seen;
    QFileSystemWatcher *const files;
};

StageOutcome &LaunchFailed(StageOutcome &outcome, int error)
{
    outcome.ending = StageOutcome::Ending::LaunchFailed;
    outcome.launchFailure = LaunchFailureFor(error);
    return outcome;
}

std::chrono::milliseconds CheckInterval(std::chrono::milliseconds limit)
{
    return std::clamp<std::chrono::milliseconds>(limit / 4, 50ms, 5000ms);
}

} // namespace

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
    const qint64 share = qint64(pages) * pageSize / 4 * 3 / std::max(jobs, 1);
    return std::clamp(share, MinAddressSpace, MaxAddressSpace);
}

std::optional<std::chrono::milliseconds> ScriptRunner::StageTimeoutFrom(const QString &text)
{
    bool valid = false;
    const double seconds = text.toDouble(&valid);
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
    if (const int error = StartError(script))
        return LaunchFailed(outcome, error);

    QProcess process;
    process.setProgram(Shell);
    process.setArguments({script});
    process.setWorkingDirectory(workFolder);
    process.setProcessEnvironment(ChildEnvironment(workFolder));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    const int guardChannel = GroupGuard::Channel();
    const rlim_t addressSpace = rlim_t(memoryLimit);
    process.setChildProcessModifier(
        [guardChannel, addressSpace] { PrepareChild(guardChannel, addressSpace); });

    if (watch.inspectFile && !watcher)
        watcher = std::make_unique<QFileSystemWatcher>();
    QEventLoop loop;
    QElapsedTimer sinceProgress;
    QByteArray fingerprint = FolderFingerprint(workFolder);
    PhraseFinder phrases(watch.phrases);
    ErrorLineFinder errorLine;
    FileInspection inspection(watch, workFolder, watcher.get());
    bool timedOut = false;
    bool refused = false;
    auto refuse = [&] {
        refused = true;
        killGroup();
    };

    // Only work shows progress: a document that prints while it computes for ever is no nearer
    // its end.
    connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
        const QByteArray more = process.readAllStandardOutput();
        phrases.add(more, outcome.phrasesSeen);
        errorLine.add(more, outcome.errorLine);
        KeepTail(outcome.outputTail, more);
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
    if (inspection.active()) {
        connect(inspection.watcher(), &QFileSystemWatcher::directoryChanged, &loop, [&] {
            if (!refused && inspection.folderChanged())
                refuse();
        });
        connect(inspection.watcher(), &QFileSystemWatcher::fileChanged, &loop,
                [&](const QString &path) {
                    if (!refused && inspection.fileChanged(path))
                        refuse();
                });
    }

    process.start();
    if (process.state() == QProcess::NotRunning)
        return LaunchFailed(outcome, ErrnoOfStartFailure(process.errorString()));
    running = &process;
    groupId = process.processId();
    // Also from this side, so that a stop right after the fork cannot miss the group.
    ::setpgid(pid_t(groupId), pid_t(groupId));
    if (!GroupGuard::List(pid_t(groupId)) || stopped)
        killGroup();
    const GroupGuard::Watch guardWatch;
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
    const int unguarded = GroupGuard::Unlist(pid_t(groupId));
    running = nullptr;
    groupId = 0;
    const QByteArray last = process.readAllStandardOutput();
    phrases.add(last, outcome.phrasesSeen);
    errorLine.add(last, outcome.errorLine);
    errorLine.end(outcome.errorLine);
    KeepTail(outcome.outputTail, last);

    if (process.error() == QProcess::FailedToStart) {
        LaunchFailed(outcome, ErrnoOfStartFailure(process.errorString()));
    } else if (unguarded) {
        // No guard could be started to hold the group, so it was ended.
        LaunchFailed(outcome, unguarded);
    } else if (refused) {
        outcome.ending = StageOutcome::Ending::Refused;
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
