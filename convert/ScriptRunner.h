#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QFileSystemWatcher;
class QProcess;

// A script that could not be started, with the number and message the user is shown and the
// system's error number behind them.
struct LaunchFailure
{
    int number = 0;
    QString message;
    int error = 0;
};

// The launch failure for the errno of a failed start: not found, no permission, out of memory,
// not executable, or the generic entry, which names too many open files and a process limit.
LaunchFailure LaunchFailureFor(int error);

// What the caller of a stage watches for while it runs.
struct StageWatch
{
    enum class Verdict { Undecided, Accepted, Refused };

    // Looked for in everything the stage prints, however much that is.
    QList<QByteArray> phrases;
    // Asked about each file that appears in the work folder, and again each time an undecided
    // file is written to, until it is decided. Refused ends the stage at once.
    std::function<Verdict(const QString &path)> inspectFile;
    // Told the number of each page Ghostscript says it draws.
    std::function<void(int page)> pageTold;
};

struct StageOutcome
{
    enum class Ending { Exited, Crashed, LaunchFailed, TimedOut, Stopped, Refused };

    Ending ending = Ending::Exited;
    int exitCode = 0;
    LaunchFailure launchFailure; // for LaunchFailed
    QByteArray outputTail;       // the last few KB of what the script printed
    QByteArray errorLine;        // the first printed line that names an error, "Error: ..."
    int lastPageTold = 0;        // the last page Ghostscript said it drew of a PDF, "Page N"
    QList<QByteArray> phrasesSeen;

    bool succeeded() const { return ending == Ending::Exited && exitCode == 0; }
};

// Runs one script at a time as `/bin/sh SCRIPT` in a work folder: in its own process group,
// which never outlives the program, standard input from /dev/null, GS_OPTIONS removed, TMPDIR the
// work folder's "tmp" (emptied for each stage), file size and memory limited, output merged and
// drained. Create it in the thread that calls RunAndWait.
class ScriptRunner : public QObject
{
public:
    explicit ScriptRunner(QObject *parent = nullptr);
    ~ScriptRunner() override;

    // How long a stage may show no progress (no file of the work folder or its "tmp" appearing,
    // growing or changing; printing does not count): QUORVANE_STAGE_TIMEOUT seconds when set, else
    // 120 s.
    static std::chrono::milliseconds DefaultStageTimeout();
    // The limit that a text such as the environment variable's gives: seconds above 0 and below
    // a million; none when the text is no such number.
    static std::optional<std::chrono::milliseconds> StageTimeoutFrom(const QString &seconds);
    void setStageTimeout(std::chrono::milliseconds limit) { stageTimeout = limit; }

    // The memory each script may take when `jobs` run at once: together they stay below three
    // quarters of the machine's memory, each at most 4 GiB and at least 256 MiB.
    static qint64 MemoryLimitFor(int jobs);
    void setMemoryLimit(qint64 bytes) { memoryLimit = bytes; }

    // Returns when the script has ended, was stopped or refused, or could not be started. The
    // thread's events are handled meanwhile.
    StageOutcome RunAndWait(const QString &script, const QString &workFolder,
                            const StageWatch &watch = {});

    // From any thread: ends the running script with its whole process group; every later
    // RunAndWait of this runner returns Stopped at once.
    void stop();
    bool isStopped() const { return stopped.load(); }

    static constexpr qsizetype OutputTailSize = 4096;

private:
    void killGroup();

    std::atomic<bool> stopped{false};
    std::chrono::milliseconds stageTimeout;
    qint64 memoryLimit;
    // The script's process and its group, touched only in the runner's own thread.
    QProcess *running = nullptr;
    qint64 groupId = 0;
    // Made at the first stage that inspects files and kept: closing an inotify instance waits
    // for the kernel to retire watches, some milliseconds that every stage would pay.
    std::unique_ptr<QFileSystemWatcher> watcher;
};
