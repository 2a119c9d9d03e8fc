#pragma once

#include "ScriptRunner.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class Dialogs;

// Where results go: the folder text (Text1) under "Save results to this folder:" (Option1), or
// the folder of each input under "Save results in folder of original file" (Option2).
struct OutputChoice
{
    bool toFolder = true;
    bool besideInput = false;
    QString folderText;
};

// The folder that results of `input` go to under `choice`; empty when neither option is chosen.
QString OutputFolderFor(const OutputChoice &choice, const QString &input);

// The intermediate PDF path that page names derive from: the output folder, "/", the input's
// file name without its last extension, ".pdf".
QString IntermediatePdfPath(const QString &outputFolder, const QString &input);

enum class FailureReason {
    None,
    InputUnreadable,
    Empty,
    GhostscriptNotFound,
    GhostscriptFailed,
    TimedOut,
    OutputNotWritable,
    NoOutputChosen,
    NoPages,
    PagesNotSaved,
    ScriptNotStarted,
    WorkFolderUnusable,
    Stopped,
};

// The reason as the user reads it, e.g. "Ghostscript failed".
QString ReasonText(FailureReason reason);

// What became of one input file.
struct FileResult
{
    QString input;
    QStringList pages; // the bitmaps written, in page order
    FailureReason failure = FailureReason::None;
    QString detail; // what Ghostscript said last, or why the script could not start

    bool converted() const { return failure == FailureReason::None; }
};

// Converts one PostScript file after another in one private work folder, which already holds
// the shipped scripts and pdf2bmp.sh. Each thread converting at the same time needs its own
// object and work folder; create the object in the thread that uses it. `dialogs` shows the
// error boxes of failed steps and is called from that thread.
class FileConversion
{
public:
    // Asked for the output choice at each moment it matters: before Ghostscript runs, for the
    // intermediate PDF path, and before each page is placed.
    using OutputChoiceSource = std::function<OutputChoice()>;

    FileConversion(QString workFolder, Dialogs &dialogs, OutputChoiceSource outputChoice);

    void setStageTimeout(std::chrono::milliseconds limit) { runner.setStageTimeout(limit); }

    // The PostScript file `path` becomes one bitmap per page in the output folder.
    FileResult PS_To_PDF(const QString &path);

    // From any thread: stops the Ghostscript stage in hand; later files fail as stopped.
    void stop() { runner.stop(); }

private:
    void PDF_To_BMP(const QString &pdfPath, FileResult &result);
    QString workFile(const QString &name) const;
    void deletePages();

    const QString workFolder;
    Dialogs &dialogs;
    const OutputChoiceSource outputChoice;
    const bool ghostscriptFound;
    ScriptRunner runner;
};
