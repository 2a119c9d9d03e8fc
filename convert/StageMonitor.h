#pragma once

#include "ScriptRunner.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>

class QFileSystemWatcher;

// Watches one Ghostscript stage while it runs, for whoever runs it (a script or the resident
// Ghostscript): what it prints (the watched phrases, however the output is split, the last page
// it says it drew and the last few KB), whether it still works (a file of its folders appearing,
// growing or changing; printing does not count), and each file that appears in its first folder,
// which the watch may refuse. A stage that shows no progress for the limit, or writes a refused
// file, is ended through `end`.
class StageMonitor
{
public:
    // `files` watches the first folder while the monitor lives (it may be null when the watch
    // inspects no file).
    StageMonitor(const StageWatch &watch, QStringList folders, QFileSystemWatcher *files,
                 std::chrono::milliseconds limit, std::function<void()> end);
    ~StageMonitor();
    StageMonitor(const StageMonitor &) = delete;
    StageMonitor &operator=(const StageMonitor &) = delete;

    // The stage has started: its time without progress counts from now.
    void start();
    // The stage has ended: the files it wrote whose news had not come yet are looked at now.
    void finish();
    void printed(const QByteArray &more);
    // Nothing more will be printed: the last line may have had no line feed.
    void outputEnded();

    bool timedOut() const { return noProgress; }
    bool refused() const { return refusedFile; }
    const QByteArray &outputTail() const { return tail; }
    const QList<QByteArray> &phrasesSeen() const { return seenPhrases; }
    // The first printed line that names an error, "Error: ...": Ghostscript's own account of why
    // it failed, which a long stack dump after it would push out of the tail.
    const QByteArray &errorLine() const { return firstErrorLine; }
    // The number of the last page that Ghostscript said it drew, "Page N"; 0 before the first.
    int lastPageTold() const { return lastPage; }

private:
    void checkProgress();
    void folderChanged();
    void fileChanged(const QString &path);
    bool inspect(const QString &path);
    void refuse();
    void readLines(const QByteArray &more);

    const StageWatch &watch;
    const QStringList folders;
    QFileSystemWatcher *const files;
    const std::chrono::milliseconds limit;
    const std::function<void()> end;

    QTimer watchdog;
    QElapsedTimer sinceProgress;
    QByteArray fingerprint;
    QByteArray tail;
    QByteArray carry; // the end of the output so far, for a phrase split between two pieces
    qsizetype longestPhrase = 1;
    QList<QByteArray> seenPhrases;
    QByteArray unfinishedLine;
    QByteArray firstErrorLine;
    int lastPage = 0;
    QSet<QString> seenFiles;
    bool noProgress = false;
    bool refusedFile = false;
};
