#include "FileConversion.h"

#include "FileTransfer.h"
#include "GhostscriptScripts.h"
#include "PageNames.h"

#include "support/ErrorTrap.h"
#include "support/FileHelpers.h"
#include "support/PathHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool IsReadableFile(const QString &path)
{
    if (!IsExistingFile(path))
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool IsWritableFolder(const QString &folder)
{
    return IsFolder(folder) && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

FailureReason ReasonFor(const StageOutcome &outcome)
{
    switch (outcome.ending) {
    case StageOutcome::Ending::LaunchFailed:
        return FailureReason::ScriptNotStarted;
    case StageOutcome::Ending::TimedOut:
        return FailureReason::TimedOut;
    case StageOutcome::Ending::Stopped:
        return FailureReason::Stopped;
    case StageOutcome::Ending::Exited:
    case StageOutcome::Ending::Crashed:
        break;
    }
    return FailureReason::GhostscriptFailed;
}

QString DetailOf(const StageOutcome &outcome)
{
    if (outcome.ending == StageOutcome::Ending::LaunchFailed)
        return QStringLiteral("%1 (%2)").arg(outcome.launchFailure.message,
                                             QString::number(outcome.launchFailure.number));
    const QStringList lines =
        QString::fromLocal8Bit(outcome.outputTail).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.mid(qMax(0, lines.size() - 3)).join(QLatin1Char('\n')).trimmed();
}

} // namespace

QString OutputFolderFor(const OutputChoice &choice, const QString &input)
{
    if (choice.toFolder)
        return choice.folderText;
    if (choice.besideInput)
        return FolderPart(input);
    return QString();
}

QString IntermediatePdfPath(const QString &outputFolder, const QString &input)
{
    return CleanPath(outputFolder + QLatin1Char('/') + RemoveExtension(FileNamePart(input)) +
                     QStringLiteral(".pdf"));
}

QString ReasonText(FailureReason reason)
{
    switch (reason) {
    case FailureReason::None:
        break;
    case FailureReason::InputUnreadable:
        return QStringLiteral("input missing or unreadable");
    case FailureReason::Empty:
        return QStringLiteral("empty");
    case FailureReason::GhostscriptNotFound:
        return QStringLiteral("Ghostscript not found");
    case FailureReason::GhostscriptFailed:
        return QStringLiteral("Ghostscript failed");
    case FailureReason::TimedOut:
        return QStringLiteral("stopped after the time limit");
    case FailureReason::OutputNotWritable:
        return QStringLiteral("output folder not writable");
    case FailureReason::NoOutputChosen:
        return QStringLiteral("no output folder chosen");
    case FailureReason::NoPages:
        return QStringLiteral("no pages");
    case FailureReason::PagesNotSaved:
        return QStringLiteral("some pages could not be saved");
    case FailureReason::ScriptNotStarted:
        return QStringLiteral("script could not be started");
    case FailureReason::WorkFolderUnusable:
        return QStringLiteral("work folder could not be used");
    case FailureReason::Stopped:
        return QStringLiteral("stopped");
    }
    return QString();
}

FileConversion::FileConversion(QString workFolder, Dialogs &dialogs,
                               OutputChoiceSource outputChoice)
    : workFolder(std::move(workFolder)), dialogs(dialogs), outputChoice(std::move(outputChoice)),
      ghostscriptFound(!QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty())
{}

QString FileConversion::workFile(const QString &name) const
{
    return workFolder + QLatin1Char('/') + name;
}

FileResult FileConversion::PS_To_PDF(const QString &path)
{
    FileResult result;
    result.input = path;
    auto failed = [&](FailureReason reason) {
        result.failure = reason;
        return result;
    };
    // Whatever can be told before Ghostscript runs is told without an error box.
    if (runner.isStopped())
        return failed(FailureReason::Stopped);
    if (workFolder.isEmpty() || !IsFolder(workFolder))
        return failed(FailureReason::WorkFolderUnusable);
    if (!IsReadableFile(path))
        return failed(FailureReason::InputUnreadable);
    if (QFileInfo(path).size() == 0)
        return failed(FailureReason::Empty);
    if (!ghostscriptFound)
        return failed(FailureReason::GhostscriptNotFound);
    const QString outputFolder = OutputFolderFor(outputChoice(), path);
    if (outputFolder.isEmpty())
        return failed(FailureReason::NoOutputChosen);
    if (!IsWritableFolder(outputFolder))
        return failed(FailureReason::OutputNotWritable);

    ErrorTrap trap(dialogs, TrapLocation::PsToPdf);
    trap.Line(102, [&] { DeleteFileSafe(workFile(WorkFile::CurrentPs)); });
    trap.Line(104, [&] { DeleteFileSafe(workFile(WorkFile::CurrentPdf)); });
    trap.Line(106, [&] { DeleteFileSafe(workFile(WorkFile::Marker)); });
    trap.Line(110, [&] { CopyFileReplacing(path, workFile(WorkFile::Marker)); });
    if (!trap.Line(112, [&] { CopyFileReplacing(path, workFile(WorkFile::CurrentPs)); }))
        return failed(IsReadableFile(path) ? FailureReason::WorkFolderUnusable
                                           : FailureReason::InputUnreadable);

    StageOutcome outcome;
    trap.Line(120,
              [&] { outcome = runner.RunAndWait(workFile(WorkFile::PsToPdfScript), workFolder); });
    DeleteFileSafe(workFile(WorkFile::Marker));
    if (!outcome.succeeded()) {
        // A stage that failed or was killed may leave a PDF that looks whole.
        DeleteFileSafe(workFile(WorkFile::CurrentPdf));
        result.detail = DetailOf(outcome);
        return failed(ReasonFor(outcome));
    }
    if (!IsExistingFile(workFile(WorkFile::CurrentPdf)))
        return failed(FailureReason::GhostscriptFailed);

    // The PDF stays in the work folder, so a file of its name in the output folder is never
    // touched; the page names derive from where it would have been placed.
    const QString outputFolderNow = OutputFolderFor(outputChoice(), path);
    if (outputFolderNow.isEmpty())
        return failed(FailureReason::NoOutputChosen);
    const QString pdfPath = IntermediatePdfPath(outputFolderNow, path);
    trap.Line(146, [&] { PDF_To_BMP(pdfPath, result); });
    return result;
}

void FileConversion::PDF_To_BMP(const QString &pdfPath, FileResult &result)
{
    ErrorTrap trap(dialogs, TrapLocation::PdfToBmp);
    QString baseName;
    trap.Line(100, [&] { baseName = PageBaseName(pdfPath); });

    StageOutcome outcome;
    trap.Line(116,
              [&] { outcome = runner.RunAndWait(workFile(WorkFile::PdfToBmpScript), workFolder); });
    DeleteFileSafe(workFile(WorkFile::CurrentPdf));
    if (!outcome.succeeded()) {
        // Pages of a failed render are never delivered.
        trap.Line(148, [&] { deletePages(); });
        result.detail = DetailOf(outcome);
        result.failure = ReasonFor(outcome);
        return;
    }

    QStringList pages;
    trap.Line(126,
              [&] { pages = OrderedByPageNumber(ListFiles(workFolder, WorkFile::PagePattern)); });
    int unsaved = 0;
    for (qsizetype k = 1; k <= pages.size(); ++k) {
        const OutputChoice choice = outputChoice();
        QString folder;
        int line = 0;
        if (choice.toFolder) {
            folder = choice.folderText;
            line = 138;
        } else if (choice.besideInput) {
            folder = FolderPart(pdfPath);
            line = 142;
        }
        const QString target = OutputPageName(folder, baseName, int(k));
        if (!folder.isEmpty() &&
            trap.Line(line, [&] { MoveFileReplacing(workFile(pages[k - 1]), target); }))
            result.pages.append(target);
        else
            ++unsaved;
    }
    trap.Line(148, [&] { deletePages(); });
    if (pages.isEmpty())
        result.failure = FailureReason::NoPages;
    else if (unsaved > 0)
        result.failure = FailureReason::PagesNotSaved;
}

void FileConversion::deletePages()
{
    for (const QString &name : ListFiles(workFolder, WorkFile::PagePattern))
        DeleteFileSafe(workFile(name));
}
