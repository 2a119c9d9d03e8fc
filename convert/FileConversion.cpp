#include "FileConversion.h"

#include "GhostscriptScripts.h"
#include "PageFormatCheck.h"
#include "PageNames.h"
#include "PagePlacement.h"
#include "PngWriter.h"

#include "support/ErrorTrap.h"
#include "support/Failure.h"
#include "support/FileHelpers.h"
#include "support/FileTransfer.h"
#include "support/PathHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

bool IsReadableFile(const QString &path)
{
    return IsExistingFile(path) && ReadingError(path) == 0;
}

bool IsWritableFolder(const QString &folder)
{
    return IsFolder(folder) && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

// What Ghostscript prints when a stage failed for a reason the user can act on. It may print
// the page-drawing error and still exit with 0, leaving a page cut short.
namespace Says {
const QByteArray PageDrawingError = QByteArrayLiteral("Page drawing error occurred");
const QByteArray NoSpace = QByteArrayLiteral("No space left on device");
const QByteArray VmError = QByteArrayLiteral("/VMerror");
const QByteArray OsOutOfMemory = QByteArrayLiteral("Last OS error: 12\n");
const QByteArray CannotAllocate = QByteArrayLiteral("Cannot allocate memory");
// The script's shell could not start Ghostscript: the user's processes are at their limit.
const QByteArray CannotFork = QByteArrayLiteral("Cannot fork");
} // namespace Says

StageWatch WatchFor(std::function<StageWatch::Verdict(const QString &)> inspectFile = {})
{
    return {{Says::PageDrawingError, Says::NoSpace, Says::VmError, Says::OsOutOfMemory,
             Says::CannotAllocate, Says::CannotFork},
            std::move(inspectFile),
            {}};
}

bool Said(const StageOutcome &outcome, const QByteArray &phrase)
{
    return outcome.phrasesSeen.contains(phrase);
}

bool Succeeded(const StageOutcome &outcome)
{
    return outcome.succeeded() && !Said(outcome, Says::PageDrawingError);
}

// Less room left on the file system of `folder` than files of `sizes` bytes take there, each
// in whole blocks.
bool HasNoRoomFor(const QString &folder, const QList<qint64> &sizes)
{
    struct statvfs space;
    if (::statvfs(QFile::encodeName(folder).constData(), &space) != 0)
        return false;
    const qint64 block = std::max<qint64>(qint64(space.f_frsize), 1);
    qint64 needed = 0;
    for (const qint64 size : sizes)
        needed += (size + block - 1) / block * block;
    return qint64(space.f_bavail) * block < std::max<qint64>(needed, 1);
}

// The system's limits are named as such: the user can raise them.
FailureReason LaunchReason(const LaunchFailure &failure)
{
    switch (failure.error) {
    case EMFILE:
    case ENFILE:
        return FailureReason::TooManyOpenFiles;
    case EAGAIN:
        return FailureReason::ProcessLimitReached;
    default:
        return FailureReason::ScriptNotStarted;
    }
}

// The work folder failed with a Failure of this number.
FailureReason WorkFolderReason(int failureNumber)
{
    return failureNumber == Failure::TooManyFiles ? FailureReason::TooManyOpenFiles
                                                  : FailureReason::WorkFolderUnusable;
}

FailureReason ReasonFor(const StageOutcome &outcome)
{
    switch (outcome.ending) {
    case StageOutcome::Ending::LaunchFailed:
        return LaunchReason(outcome.launchFailure);
    case StageOutcome::Ending::TimedOut:
        return FailureReason::TimedOut;
    case StageOutcome::Ending::Stopped:
        return FailureReason::Stopped;
    case StageOutcome::Ending::Refused:
        return FailureReason::PageTooLarge;
    case StageOutcome::Ending::Exited:
    case StageOutcome::Ending::Crashed:
        break;
    }
    if (Said(outcome, Says::NoSpace))
        return FailureReason::DiskFull;
    if (Said(outcome, Says::VmError) || Said(outcome, Says::OsOutOfMemory) ||
        Said(outcome, Says::CannotAllocate))
        return FailureReason::OutOfMemory;
    if (Said(outcome, Says::CannotFork))
        return FailureReason::ProcessLimitReached;
    return FailureReason::GhostscriptFailed;
}

// The reason a file that failed in the resident Ghostscript is told with: the time limit, a stop,
// a page too large or memory. None when the scripts are to convert it once more and tell their
// own.
FailureReason EngineFailure(const EngineAnswer &answer)
{
    if (answer.kind == EngineAnswer::Kind::Done)
        return FailureReason::None;
    StageOutcome outcome = answer.stage;
    // The driver catches the error that Ghostscript would otherwise print.
    if (answer.errorName == QLatin1String("VMerror"))
        outcome.phrasesSeen.append(Says::VmError);
    switch (const FailureReason reason = ReasonFor(outcome)) {
    case FailureReason::TimedOut:
    case FailureReason::Stopped:
    case FailureReason::PageTooLarge:
    case FailureReason::OutOfMemory:
        return reason;
    default:
        return FailureReason::None;
    }
}

QString LastWords(const StageOutcome &outcome)
{
    const QStringList lines =
        QString::fromLocal8Bit(outcome.outputTail).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.mid(qMax(0, lines.size() - 3)).join(QLatin1Char('\n')).trimmed();
}

// The outcome of a stage that failed, on `result`.
void Fail(const StageOutcome &outcome, FileResult &result)
{
    result.failure = ReasonFor(outcome);
    if (outcome.ending == StageOutcome::Ending::LaunchFailed) {
        // Where the reason already names the cause, the detail tells what it kept from running.
        const QString what = result.failure == FailureReason::ScriptNotStarted
                                 ? outcome.launchFailure.message
                                 : ReasonText(FailureReason::ScriptNotStarted);
        result.detail =
            QStringLiteral("%1 (%2)").arg(what, QString::number(outcome.launchFailure.number));
        return;
    }
    result.ghostscriptSaid = LastWords(outcome);
    if (result.failure == FailureReason::GhostscriptFailed)
        result.detail = QString::fromLocal8Bit(outcome.errorLine);
}

// Pages reach a folder on the work folder's file system by renaming; elsewhere they are copied,
// and need room there beside the pages they replace, which stay until every page is in.
bool NeedsRoomFor(const QStringList &paths, const QString &workFolder, const QString &folder)
{
    struct stat work;
    struct stat target;
    if (::stat(QFile::encodeName(workFolder).constData(), &work) != 0 ||
        ::stat(QFile::encodeName(folder).constData(), &target) != 0 || work.st_dev == target.st_dev)
        return false;
    QList<qint64> sizes;
    for (const QString &path : paths)
        sizes.append(QFileInfo(path).size());
    return HasNoRoomFor(folder, sizes);
}

// The bytes a page file cut short lacks: what its header calls for where a bitmap's does, else
// a little, to tell a full disk.
qint64 MissingBytes(const QString &path, PageFormat format)
{
    PageLayout layout;
    if (format == PageFormat::Bmp && ReadPageLayout(path, layout))
        return layout.wholeFileSize() - QFileInfo(path).size();
    return BitmapHeaderSize;
}

// The first of `targets` that is there and read-only: a page the user keeps.
QString FirstReadOnly(const QStringList &targets)
{
    for (const QString &target : targets) {
        if (IsExistingFile(target) && ::access(QFile::encodeName(target).constData(), W_OK) != 0)
            return target;
    }
    return QString();
}

// The bitmaps compressed into pages at one time take about this much memory between them.
constexpr qint64 ConcurrentPageBytes = 1ll << 30;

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
    static const QString Compressed = QStringLiteral(".gz");
    QString name = FileNamePart(input);
    if (name.endsWith(Compressed, Qt::CaseInsensitive) && name.size() > Compressed.size())
        name.chop(Compressed.size());
    return CleanPath(outputFolder + QLatin1Char('/') + RemoveExtension(name) +
                     QStringLiteral(".pdf"));
}

QString ReasonText(FailureReason reason)
{
    switch (reason) {
    case FailureReason::None:
        break;
    case FailureReason::InputUnreadable:
        return QStringLiteral("input missing or unreadable");
    case FailureReason::NameCannotBeHandled:
        return QStringLiteral("file name cannot be handled");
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
    case FailureReason::OutputReadOnly:
        return QStringLiteral("output file is read-only");
    case FailureReason::NoOutputChosen:
        return QStringLiteral("no output folder chosen");
    case FailureReason::NoPages:
        return QStringLiteral("no pages");
    case FailureReason::PagesNotSaved:
        return QStringLiteral("some pages could not be saved");
    case FailureReason::IncompletePage:
        return QStringLiteral("incomplete page");
    case FailureReason::DiskFull:
        return QStringLiteral("disk full");
    case FailureReason::PageTooLarge:
        return QStringLiteral("page too large for a bitmap");
    case FailureReason::OutOfMemory:
        return QStringLiteral("out of memory");
    case FailureReason::ScriptNotStarted:
        return QStringLiteral("script could not be started");
    case FailureReason::TooManyOpenFiles:
        return QStringLiteral("too many open files");
    case FailureReason::ProcessLimitReached:
        return QStringLiteral("process limit reached");
    case FailureReason::WorkFolderUnusable:
        return QStringLiteral("work folder could not be used");
    case FailureReason::Stopped:
        return QStringLiteral("stopped");
    case FailureReason::CompressionDamaged:
        return QStringLiteral("compressed data damaged");
    case FailureReason::ExpandsTooLarge:
        return QStringLiteral("larger than 4 GiB once decompressed");
    }
    return QString();
}

QString ReasonLine(const FileResult &result)
{
    const QString reason = ReasonText(result.failure);
    return result.detail.isEmpty() ? reason : reason + QStringLiteral(": ") + result.detail;
}

FileConversion::FileConversion(QString workFolder, const PageDevice &device, Dialogs &dialogs,
                               OutputChoiceSource outputChoice)
    : workFolder(std::move(workFolder)), device(device), dialogs(dialogs),
      outputChoice(std::move(outputChoice)),
      ghostscriptFound(!QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty()),
      engine(this->workFolder, device.drawn(), renderOptions)
{}

void FileConversion::setWorkFolderProblem(const Failure &why)
{
    workFolderProblem = why.description();
    workFolderFailure = why.number();
}

void FileConversion::setStageTimeout(std::chrono::milliseconds limit)
{
    runner.setStageTimeout(limit);
    engine.setStageTimeout(limit);
}

void FileConversion::setMemoryLimit(qint64 bytes)
{
    runner.setMemoryLimit(bytes);
    engine.setMemoryLimit(bytes);
}

void FileConversion::setRenderOptions(const RenderOptions &options)
{
    renderOptions = options;
    engine.setRenderOptions(options);
}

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
    if (workFolder.isEmpty() || !IsFolder(workFolder)) {
        result.detail = workFolderProblem;
        return failed(WorkFolderReason(workFolderFailure));
    }
    if (NameCannotBeHandled(path))
        return failed(FailureReason::NameCannotBeHandled);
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

    if (std::optional<FileResult> done = convertInEngine(path))
        return *done;

    ErrorTrap trap(dialogs, TrapLocation::PsToPdf);
    trap.Line(102, [&] { DeleteFileSafe(workFile(WorkFile::CurrentPs)); });
    trap.Line(104, [&] { DeleteFileSafe(workFile(WorkFile::CurrentPdf)); });
    trap.Line(106, [&] { DeleteFileSafe(workFile(WorkFile::Marker)); });
    if (const FailureReason problem = takeInput(path, result, trap); problem != FailureReason::None)
        return failed(problem);

    StageOutcome outcome;
    trap.Line(120, [&] {
        outcome = runner.RunAndWait(workFile(WorkFile::PsToPdfScript), workFolder, WatchFor());
    });
    DeleteFileSafe(workFile(WorkFile::Marker));
    if (!Succeeded(outcome)) {
        // A stage that failed or was killed may leave a PDF that looks whole.
        DeleteFileSafe(workFile(WorkFile::CurrentPdf));
        Fail(outcome, result);
        return result;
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

FailureReason FileConversion::takeInput(const QString &path, FileResult &result, ErrorTrap &trap)
{
    const bool diskFull = !trap.Line(110, [&] {
        CopyFileReplacing(path, workFile(WorkFile::Marker));
    }) && trap.lastFailureNumber() == Failure::DiskFull;
    Decompression decompression = Decompression::Done;
    const bool taken = trap.Line(112, [&] {
        const QString target = workFile(WorkFile::CurrentPs);
        if (IsGzipFile(path))
            decompression = DecompressFileReplacing(path, target, MaxDecompressedSize);
        else
            CopyFileReplacing(path, target);
    });
    if (!taken) {
        if (!IsReadableFile(path))
            return FailureReason::InputUnreadable;
        if (diskFull || trap.lastFailureNumber() == Failure::DiskFull)
            return FailureReason::DiskFull;
        result.detail = trap.lastFailureDescription();
        return WorkFolderReason(trap.lastFailureNumber());
    }
    switch (decompression) {
    case Decompression::Done:
        break;
    case Decompression::Damaged:
        return FailureReason::CompressionDamaged;
    case Decompression::TooLarge:
        return FailureReason::ExpandsTooLarge;
    }
    return FailureReason::None;
}

void FileConversion::PDF_To_BMP(const QString &pdfPath, FileResult &result)
{
    ErrorTrap trap(dialogs, TrapLocation::PdfToBmp);
    QString baseName;
    trap.Line(100, [&] { baseName = PageBaseName(pdfPath, pageNaming); });
    StageOutcome outcome;
    trap.Line(116, [&] {
        outcome = runner.RunAndWait(workFile(WorkFile::PdfToBmpScript), workFolder, pageWatch());
    });
    DeleteFileSafe(workFile(WorkFile::CurrentPdf));
    deliverPages(outcome, pdfPath, baseName, result, trap);
}

StageWatch FileConversion::pageWatch(int firstPage) const
{
    // A page too large for the format is refused from the header Ghostscript writes first,
    // before gigabytes of it reach the disk.
    StageWatch watch = WatchFor([this, firstPage, drawn = device.drawn()](const QString &path) {
        const QString name = FileNamePart(path);
        if (!name.endsWith(FormatExtension(drawn.format)))
            return StageWatch::Verdict::Accepted;
        if (const qint64 page = PageNumberInName(name, drawn.format); page > 0 && pageStarted)
            pageStarted(int(page) + firstPage - 1);
        switch (JudgePageStart(path, drawn)) {
        case PageStart::Unknown:
            return StageWatch::Verdict::Undecided;
        case PageStart::TooLarge:
            return StageWatch::Verdict::Refused;
        case PageStart::Fits:
            break;
        }
        return StageWatch::Verdict::Accepted;
    });
    // One file holds every page, so its name tells no page: Ghostscript's own lines do.
    if (device.onePerDocument)
        watch.pageTold = [this, firstPage](int page) {
            if (pageStarted)
                pageStarted(page + firstPage - 1);
        };
    return watch;
}

void FileConversion::deliverPages(const StageOutcome &outcome, const QString &pdfPath,
                                  const QString &baseName, FileResult &result, ErrorTrap &trap)
{
    const PageDevice drawn = device.drawn();
    QStringList pages;
    trap.Line(126, [&] { pages = listPages(drawn.format); });
    // A page cut short or too large says more than Ghostscript's failing, or its exit status of
    // 0 after a page-drawing error.
    const FailureReason pageProblem = checkPages(pages, outcome.lastPageTold, drawn);
    if (!Succeeded(outcome)) {
        Fail(outcome, result);
        if (result.failure == FailureReason::GhostscriptFailed &&
            pageProblem != FailureReason::None) {
            result.failure = pageProblem;
            result.detail.clear();
        }
    } else {
        result.failure = pageProblem;
    }
    if (!result.converted()) {
        // No page of a file is delivered unless all of them are whole.
        trap.Line(148, [&] { deletePages(); });
        return;
    }
    if (pages.isEmpty()) {
        result.failure = FailureReason::NoPages;
        return;
    }
    if (device.writtenByProgram) {
        result.failure = writePagesInFormat(pages, result);
        if (result.failure == FailureReason::None) {
            trap.Line(126, [&] { pages = listPages(device.format); });
            result.failure = checkPages(pages, outcome.lastPageTold, device);
        }
        if (!result.converted()) {
            trap.Line(148, [&] { deletePages(); });
            return;
        }
    }
    if (device.onePerDocument)
        result.pagesPerFile = outcome.lastPageTold;
    placePages(pages, pdfPath, baseName, result, trap);
    trap.Line(148, [&] { deletePages(); });
}

QStringList FileConversion::listPages(PageFormat format) const
{
    return OrderedByPageNumber(ListFiles(workFolder, WorkPagePattern(format)), format);
}

FailureReason FileConversion::checkPages(const QStringList &pages, int pagesDrawn,
                                         const PageDevice &written) const
{
    const int pagesPerFile = written.onePerDocument ? pagesDrawn : 1;
    for (const QString &name : pages) {
        const QString path = workFile(name);
        switch (CheckPageFile(path, written, pagesPerFile)) {
        case PageState::Whole:
            continue;
        case PageState::TooLarge:
            return FailureReason::PageTooLarge;
        case PageState::Incomplete:
            break;
        }
        if (HasNoRoomFor(workFolder, {MissingBytes(path, written.format)}))
            return FailureReason::DiskFull;
        // The JPEG encoder starts no file for a page wider or taller than it can write.
        if (written.format == PageFormat::Jpeg && QFileInfo(path).size() == 0)
            return FailureReason::PageTooLarge;
        return FailureReason::IncompletePage;
    }
    return FailureReason::None;
}

void FileConversion::placePages(const QStringList &pages, const QString &pdfPath,
                                const QString &baseName, FileResult &result, ErrorTrap &trap)
{
    const OutputChoice choice = outputChoice();
    const QString folder = OutputFolderFor(choice, pdfPath);
    if (folder.isEmpty()) {
        result.failure = FailureReason::NoOutputChosen;
        return;
    }
    const int line = choice.toFolder ? 138 : 142;
    QStringList pagePaths;
    QStringList targets;
    for (qsizetype k = 1; k <= pages.size(); ++k) {
        pagePaths.append(workFile(pages[k - 1]));
        targets.append(device.onePerDocument
                           ? OutputDocumentName(folder, baseName, device.format)
                           : OutputPageName(folder, baseName, int(k), device.format));
    }
    // Leftovers of programs that ended while placing would take room these pages need.
    if (!sweptFolders.contains(folder)) {
        RemoveLeftoverPlacements(folder);
        sweptFolders.insert(folder);
    }

    auto failedToPlace = [&] {
        const bool diskFull = trap.lastFailureNumber() == Failure::DiskFull;
        result.failure = diskFull ? FailureReason::DiskFull : FailureReason::PagesNotSaved;
        if (!diskFull)
            result.detail = trap.lastFailureDescription();
    };
    std::optional<PagePlacement> placement;
    if (!trap.Line(line, [&] {
            placement.emplace(folder, baseName, [this] { return runner.isStopped(); });
        }))
        return failedToPlace();
    if (!placement->holdsName()) {
        result.failure = FailureReason::Stopped;
        return;
    }
    // All or nothing: a page the user keeps stops the file before any page is replaced.
    if (const QString readOnly = FirstReadOnly(targets); !readOnly.isEmpty()) {
        result.failure = FailureReason::OutputReadOnly;
        result.detail = FileNamePart(readOnly);
        return;
    }
    if (NeedsRoomFor(pagePaths, workFolder, folder)) {
        result.failure = FailureReason::DiskFull;
        return;
    }
    if (!trap.Line(line, [&] {
            for (const QString &path : std::as_const(pagePaths))
                placement->moveIn(path);
            placement->place(targets);
        }))
        return failedToPlace();
    result.pages = targets;
    if (device.onePerDocument)
        return;
    for (int k = int(pages.size()) + 1;; ++k) {
        const QString older = OutputPageName(folder, baseName, k, device.format);
        if (!IsExistingFile(older))
            break;
        result.olderPages.append(older);
    }
}

FailureReason FileConversion::writePagesInFormat(const QStringList &bitmaps, FileResult &result)
{
    const QString extension = FormatExtension(device.format);
    std::atomic<qsizetype> next = 0;
    std::mutex failing;
    std::optional<Failure> failure;
    auto writePages = [&] {
        for (qsizetype k = next++; k < bitmaps.size() && !runner.isStopped(); k = next++) {
            const QString bitmap = workFile(bitmaps[k]);
            try {
                WriteBitmapAsPng(bitmap, RemoveExtension(bitmap) + extension, device.written);
            } catch (const Failure &why) {
                const std::lock_guard lock(failing);
                if (!failure)
                    failure = why;
                next = bitmaps.size();
                return;
            }
            DeleteFileSafe(bitmap);
        }
    };
    // Compressing a page takes longer than drawing it, and the pages of a long document are drawn
    // by several Ghostscripts at once: every core takes pages, as many as memory comfortably
    // holds at once.
    const qint64 pageBytes = std::max<qint64>(QFileInfo(workFile(bitmaps.first())).size(), 1);
    const qsizetype helpers =
        std::min<qsizetype>({QThread::idealThreadCount(), bitmaps.size(),
                             std::max<qint64>(ConcurrentPageBytes / pageBytes, 1)}) -
        1;
    std::vector<std::jthread> threads;
    try {
        for (qsizetype k = 0; k < helpers; ++k)
            threads.emplace_back(writePages);
    } catch (const std::system_error &) {
        // At the process limit: the pages are written by fewer threads.
    }
    writePages();
    threads.clear();
    if (runner.isStopped())
        return FailureReason::Stopped;
    if (!failure)
        return FailureReason::None;
    if (failure->number() == Failure::DiskFull)
        return FailureReason::DiskFull;
    if (failure->number() == Failure::OutOfMemory)
        return FailureReason::OutOfMemory;
    result.detail = failure->description();
    return WorkFolderReason(failure->number());
}

void FileConversion::deletePages()
{
    QStringList patterns{WorkPagePattern(device.format)};
    if (device.writtenByProgram)
        patterns.append(WorkPagePattern(device.drawn().format));
    for (const QString &pattern : std::as_const(patterns))
        for (const QString &name : ListFiles(workFolder, pattern))
            DeleteFileSafe(workFile(name));
}

// ---- The resident Ghostscript ----

bool FileConversion::engineInUse()
{
    if (engineChoice != EngineChoice::Resident || !engine.usable())
        return false;
    // The resident Ghostscript does what the shipped scripts do; a user's own script is run.
    if (!scriptsShipped)
        scriptsShipped = ScriptsAreShipped(workFolder, device, renderOptions);
    return *scriptsShipped;
}

std::optional<FileResult> FileConversion::convertInEngine(const QString &path)
{
    if (!engineInUse())
        return std::nullopt;
    const EngineResult done =
        engine.convert(path, WatchFor(), [this](int firstPage) { return pageWatch(firstPage); });
    FileResult result;
    result.input = path;
    if (!done.pagesReady) {
        result.failure = EngineFailure(done.answer);
        if (result.failure == FailureReason::None)
            return std::nullopt;
        result.ghostscriptSaid = LastWords(done.answer.stage);
        return result;
    }
    // A page cut short after a clean answer, or the page-drawing error, is the scripts' to tell.
    FailureReason pageProblem = FailureReason::IncompletePage;
    try {
        const PageDevice drawn = device.drawn();
        pageProblem = checkPages(listPages(drawn.format), done.answer.stage.lastPageTold, drawn);
    } catch (const Failure &) {
    }
    if (Said(done.answer.stage, Says::PageDrawingError) ||
        (pageProblem != FailureReason::None && pageProblem != FailureReason::PageTooLarge)) {
        deletePages();
        return std::nullopt;
    }
    const QString outputFolderNow = OutputFolderFor(outputChoice(), path);
    if (outputFolderNow.isEmpty()) {
        deletePages();
        result.failure = FailureReason::NoOutputChosen;
        return result;
    }
    const QString pdfPath = IntermediatePdfPath(outputFolderNow, path);
    ErrorTrap trap(dialogs, TrapLocation::PdfToBmp);
    QString baseName;
    trap.Line(100, [&] { baseName = PageBaseName(pdfPath, pageNaming); });
    deliverPages(done.answer.stage, pdfPath, baseName, result, trap);
    return result;
}
