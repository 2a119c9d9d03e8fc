#pragma once

#include "FileConversion.h"

#include "support/Failure.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

class ConversionHost;
class ErrorTrap;
class Dialogs;

// The run behind "Start Converting To BMP": every row of the list, in order, through both
// Ghostscript stages in a private work folder, with progress shown and an end box. The files are
// converted in a thread of the run's own, which asks `host` and shows `dialogs` in the thread
// that made the run; PushButton2_Click returns when the run has ended, that thread handling its
// events meanwhile, so that a dialog opened during the run holds nothing up.
class ConversionRun
{
public:
    ConversionRun(ConversionHost &host, Dialogs &dialogs, QString programFolder,
                  QString workFolderBase);

    void PushButton2_Click();

    bool isConverting() const { return IsConverting; }
    // Ends a run in progress at once (the window is closing): Ghostscript is stopped, the work
    // folder removed, and no end box is shown.
    void stop();
    // Ends a run in progress at once at the user's word: Ghostscript is stopped, no page of the
    // file in hand is placed, and the end box lists that file and the rows not reached as
    // stopped.
    void stopAndReport();
    // While on, the run starts no further file (its own stop question is open); the file in hand
    // goes on.
    void holdNextFile(bool on);

    static inline const QString NoFilesMessage = QStringLiteral("No files added.");
    static inline const QString NoFolderMessage =
        QStringLiteral("Folder does not exist. Please select another folder.");
    static inline const QString DoneMessage = QStringLiteral("Done.");
    static inline const QString IdleProgressText = QStringLiteral("Progress Bar");

private:
    // What the worker thread is given: the number of rows to convert, the device, and the work
    // folder or why there is none.
    struct RowsToConvert
    {
        int rows = 0;
        PageDevice device;
        QString workFolder;
        std::optional<Failure> workFolderProblem;
    };

    void convertRows(ErrorTrap &trap);
    std::vector<FileResult> convertInWorker(const RowsToConvert &job);
    void convertEachRow(const RowsToConvert &job, std::vector<FileResult> &results);
    void setActive(FileConversion *conversion);
    void waitWhileHeld();

    ConversionHost &host;
    Dialogs &dialogs;
    const QString programFolder;
    const QString workFolderBase;
    // Lives in the thread that made the run: the worker's calls to the host and the dialogs are
    // made in its thread.
    QObject hostThread;

    bool IsConverting = false;
    bool reportAfterStop = false;
    std::atomic<bool> stopRequested{false};
    std::mutex activeMutex;
    FileConversion *active = nullptr;
    std::mutex holdMutex;
    std::condition_variable holdChanged;
    bool held = false;
};

// The end box: "Done.", and when files were not converted, each with its reason (a script
// that could not start with its launch failure); a missing Ghostscript is told once; files whose
// bitmaps a later file of the run replaced are named. After a stop, the files converted before
// it are named too.
QString EndMessage(const std::vector<FileResult> &results);
// The same report whole, for the details that unfold under the end box: every line of each kind,
// and what Ghostscript said of each file it failed on; empty when the end box says it all.
QString EndDetails(const std::vector<FileResult> &results);
