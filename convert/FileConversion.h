#pragma once

#include "EngineStages.h"
#include "PageNames.h"
#include "ScriptRunner.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class Dialogs;
class ErrorTrap;
class Failure;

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
// file name without its last extension, ".pdf". A compressed input's ".gz" is no extension of
// its document: "report.ps.gz" gives "report.pdf".
QString IntermediatePdfPath(const QString &outputFolder, const QString &input);

enum class FailureReason {
    None,
    InputUnreadable,
    NameCannotBeHandled,
    Empty,
    GhostscriptNotFound,
    GhostscriptFailed,
    TimedOut,
    OutputNotWritable,
    OutputReadOnly,
    NoOutputChosen,
    NoPages,
    PagesNotSaved,
    IncompletePage,
    DiskFull,
    PageTooLarge,
    OutOfMemory,
    ScriptNotStarted,
    TooManyOpenFiles,
    ProcessLimitReached,
    WorkFolderUnusable,
    Stopped,
    CompressionDamaged,
    ExpandsTooLarge,
};

// The reason as the user reads it, e.g. "Ghostscript failed".
QString ReasonText(FailureReason reason);

// What became of one input file.
struct FileResult
{
    QString input;
    QStringList pages; // the page files written, in page order
    // How many pages each of them holds: all of the document's when they are drawn into one file.
    int pagesPerFile = 1;
    FailureReason failure = FailureReason::None;
    // Part of the reason: why the script could not start, which file, Ghostscript's error line.
    QString detail;
    QString ghostscriptSaid; // the last lines Ghostscript printed, when it failed
    // The bitmaps of the next page numbers that were already in the output folder and stay
    // there, so that they read as part of this document.
    QStringList olderPages;

    bool converted() const { return failure == FailureReason::None; }
    int pageCount() const { return int(pages.size()) * pagesPerFile; }
};

// The reason with its detail, e.g. "output file is read-only: report-001.bmp".
QString ReasonLine(const FileResult &result);

// Converts one PostScript file after another in one private work folder, which already holds
// the shipped scripts and pdf2bmp.sh for `device` (bitmaps in the window, any format from the
// command line). Each thread converting at the same time needs its own object and work folder;
// create the object in the thread that uses it. `dialogs` shows the error boxes of failed steps
// and is called from that thread. The pages of a file are placed all or nothing, and only when
// every one is whole. Both stages run in a resident Ghostscript while the work folder's scripts
// are the shipped ones (unless the scripts are chosen); a file that fails there for any reason but
// the time limit, a page too large or memory is converted once more by the scripts, so that its
// result and reason are theirs.
class FileConversion
{
public:
    // Asked for the output choice at each moment it matters: before Ghostscript runs, for the
    // intermediate PDF path, and before the pages are placed.
    using OutputChoiceSource = std::function<OutputChoice()>;

    FileConversion(QString workFolder, const PageDevice &device, Dialogs &dialogs,
                   OutputChoiceSource outputChoice);

    void setStageTimeout(std::chrono::milliseconds limit);
    void setMemoryLimit(qint64 bytes);
    // The resolution and smoothing that the work folder's pdf2bmp.sh was written with.
    void setRenderOptions(const RenderOptions &options);
    // The scripts for every file, or the resident Ghostscript (the default unless
    // QUORVANE_ENGINE=scripts).
    void setEngineChoice(EngineChoice choice) { engineChoice = choice; }
    // The engines of other job slots that may share a document's pages.
    void setSpareEngines(SpareEngines *spares) { engine.setSpareEngines(spares); }
    // Once this slot has nothing left to convert: its resident Ghostscript takes shares of other
    // slots' documents until every slot is done.
    void lendEngine(SpareEngines &spares) { spares.lend(engineInUse() ? &engine : nullptr); }
    // Starts the resident Ghostscript before a file asks for it, so that the next file to
    // arrive does not wait for its start.
    void warmUp()
    {
        if (engineInUse())
            engine.warmUp();
    }
    // Why the work folder could not be made, for the files that fail for want of it.
    void setWorkFolderProblem(const Failure &why);
    void setPageNaming(PageNaming naming) { pageNaming = naming; }
    // Told the number of each page as Ghostscript starts writing it.
    void setPageStarted(std::function<void(int page)> started) { pageStarted = std::move(started); }

    // The PostScript file `path` becomes one page file per page in the output folder, or one
    // file of every page.
    FileResult PS_To_PDF(const QString &path);

    // From any thread: stops the Ghostscript stage in hand; later files fail as stopped.
    void stop()
    {
        runner.stop();
        engine.stop();
    }

private:
    // Puts the input into the work folder as the current PostScript, decompressed when it is
    // gzip data; None when it is there.
    FailureReason takeInput(const QString &path, FileResult &result, ErrorTrap &trap);
    void PDF_To_BMP(const QString &pdfPath, FileResult &result);
    void deliverPages(const StageOutcome &outcome, const QString &pdfPath, const QString &baseName,
                      FileResult &result, ErrorTrap &trap);
    // The watch of a page stage whose pages start at `firstPage`.
    StageWatch pageWatch(int firstPage = 1) const;
    // The file converted in the resident Ghostscript; nothing when the scripts are to convert it.
    std::optional<FileResult> convertInEngine(const QString &path);
    bool engineInUse();
    void placePages(const QStringList &pages, const QString &pdfPath, const QString &baseName,
                    FileResult &result, ErrorTrap &trap);
    // Why the pages in the work folder, as `written`, cannot be placed; None when every one is
    // whole, and a file of every page holds the `pagesDrawn` pages Ghostscript said it drew.
    FailureReason checkPages(const QStringList &pages, int pagesDrawn,
                             const PageDevice &written) const;
    QStringList listPages(PageFormat format) const;
    // Turns the whole bitmaps Ghostscript drew into pages of the format; None when it did.
    FailureReason writePagesInFormat(const QStringList &bitmaps, FileResult &result);
    QString workFile(const QString &name) const;
    void deletePages();

    const QString workFolder;
    const PageDevice device;
    Dialogs &dialogs;
    const OutputChoiceSource outputChoice;
    std::function<void(int page)> pageStarted;
    QString workFolderProblem;
    // Output folders already rid of what killed programs left there.
    QSet<QString> sweptFolders;
    int workFolderFailure = 0;
    PageNaming pageNaming = PageNaming::FirstDot;
    const bool ghostscriptFound;
    ScriptRunner runner;
    RenderOptions renderOptions;
    EngineChoice engineChoice = EngineChoiceFromEnvironment();
    std::optional<bool> scriptsShipped; // looked at before the first file
    EngineStages engine;
};
