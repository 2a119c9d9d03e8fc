#pragma once

#include "FileConversion.h"

#include <QString>

#include <vector>

class ConversionHost;
class ErrorTrap;
class Dialogs;

// The run behind "Start Converting To BMP": every row of the list, in order, through both
// Ghostscript stages in a private work folder, with progress shown and an end box.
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

    static inline const QString NoFilesMessage = QStringLiteral("No files added.");
    static inline const QString NoFolderMessage =
        QStringLiteral("Folder does not exist. Please select another folder.");
    static inline const QString DoneMessage = QStringLiteral("Done.");
    static inline const QString IdleProgressText = QStringLiteral("Progress Bar");

private:
    void convertRows(ErrorTrap &trap);

    ConversionHost &host;
    Dialogs &dialogs;
    const QString programFolder;
    const QString workFolderBase;

    bool IsConverting = false;
    bool stopRequested = false;
    bool reportAfterStop = false;
    FileConversion *active = nullptr;
};

// The end box: "Done.", and when files were not converted, each with its reason (a script
// that could not start with its launch failure); a missing Ghostscript is told once; files whose
// bitmaps a later file of the run replaced are named. After a stop, the files converted before
// it are named too.
QString EndMessage(const std::vector<FileResult> &results);
// The same report whole, for the details that unfold under the end box: every line of each kind,
// and what Ghostscript said of each file it failed on; empty when the end box says it all.
QString EndDetails(const std::vector<FileResult> &results);
