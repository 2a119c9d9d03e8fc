/*
 * Takes each file through a resident Ghostscript in the work folder's "engine" folder: the input,
 * decompressed when gzipped, is copied in as current.ps and turned into current.pdf, whose pages
 * are then drawn and renamed into the work folder under the names the scripts use. convert() is
 * the entry point; ready() starts the engine on demand and marks it broken when its folder cannot
 * be made. drawShared() hands page ranges to spare engines, which call drawShare() and endShare().
 * Both finish() and endShare() recycle the engine and empty the folder, so the file count and
 * broken flag carry from one file to the next.
 */
#include "EngineStages.h"

#include "EmbeddedTexts.h"
#include "PageNames.h"

#include "support/Failure.h"
#include "support/FileHelpers.h"
#include "support/FileTransfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

const QString EngineFolderName = QStringLiteral("engine");

// 64 random bits as 16 zero-padded hex digits: 42 gives "page-000000000000002a".
QString FreshPagePrefix()
{
    return QStringLiteral("page-%1").arg(QRandomGenerator::system()->generate64(), 16, 16,
                                         QLatin1Char('0'));
}

// The number of pages of a PDF that pdfwrite made: the largest count it states. A count that
// errs either way only shifts work between the engines that share the pages.
int PdfPageCount(const QString &path)
{
    // Scanned in 1 MiB chunks; returns 0 when the file cannot be opened or states no count.
    static const QByteArray Count = QByteArrayLiteral("/Count ");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    qint64 largest = 0;
    QByteArray carry;
    while (!file.atEnd()) {
        const QByteArray chunk = carry + file.read(1 << 20);
        for (qsizetype at = chunk.indexOf(Count); at >= 0; at = chunk.indexOf(Count, at + 1)) {
            qsizetype end = at + Count.size();
            // At most 9 digits are read, so the value always fits the qint64 and the int it is
            // cast to.
            while (end < chunk.size() && std::isdigit(static_cast<unsigned char>(chunk[end])))
                ++end;
            largest = std::max(
                largest,
                chunk.mid(at + Count.size(), end - at - Count.size()).left(9).toLongLong());
        }
        // Keeps the last 16 bytes (7 for "/Count " plus 9 digits) so a count split across two
        // reads is found whole in the next chunk. A count found twice this way changes nothing, as
        // only the largest is kept.
        carry = chunk.right(Count.size() + 9);
    }
    return int(largest);
}

} // namespace

EngineChoice EngineChoiceFromEnvironment()
{
    // Only the exact value "scripts" forces the scripts; an unset or different value gives the
    // resident engine.
    return qEnvironmentVariable("QUORVANE_ENGINE") == QLatin1String("scripts")
               ? EngineChoice::Scripts
               : EngineChoice::Resident;
}

bool ScriptsAreShipped(const QString &workFolder, const PageDevice &device,
                       const RenderOptions &options)
{
    QFile firstStage(workFolder + QLatin1Char('/') + WorkFile::PsToPdfScript);
    QFile pageStage(workFolder + QLatin1Char('/') + WorkFile::PdfToBmpScript);
    // Either file missing or unreadable gives false. The page script must match the text written
    // for the device plus one trailing newline, compared as UTF-8 bytes.
    return firstStage.open(QIODevice::ReadOnly) && pageStage.open(QIODevice::ReadOnly) &&
           firstStage.readAll() == QByteArray(ShippedPsToPdfScript) &&
           pageStage.readAll() == (PageScriptText(device, options) + QLatin1Char('\n')).toUtf8();
}

EngineStages::EngineStages(const QString &workFolder, const PageDevice &device,
                           const RenderOptions &options)
    : workFolder(workFolder), folder(workFolder + QLatin1Char('/') + EngineFolderName),
      device(device), engine(folder, device, options)
{
    // Ghostscript reads "*" and "?" in a permitted path as wildcards, and wants it absolute.
    broken = workFolder.isEmpty() || !QFileInfo(folder).isAbsolute() ||
             folder.contains(QLatin1Char('*')) || folder.contains(QLatin1Char('?'));
}

bool EngineStages::ready()
{
    if (broken)
        return false;
    // A running engine is reused; its folder was already emptied by the last finish() or
    // endShare().
    if (engine.isRunning())
        return true;
    if (!QDir().mkpath(folder) ||
        !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        broken = true;
        return false;
    }
    clearFolder();
    if (engine.start())
        return true;
    // A start that failed because stop() was called does not mark the engine broken for later
    // files.
    broken = !engine.isStopped();
    return false;
}

EngineResult EngineStages::convert(const QString &input, const StageWatch &pdfWatch,
                                   const std::function<StageWatch(int)> &pageWatch)
{
    EngineResult result;
    if (!ready()) {
        result.answer.stage = engine.startFailure();
        return result;
    }
    clearFolder();
    const QString postScript = folder + QStringLiteral("/current.ps");
    const QString pdf = folder + QStringLiteral("/current.pdf");
    bool taken = false;
    try {
        // A damaged archive or one that expands beyond MaxDecompressedSize leaves taken false, as
        // does any Failure thrown by the copy.
        if (IsGzipFile(input)) {
            taken = DecompressFileReplacing(input, postScript, MaxDecompressedSize) ==
                    Decompression::Done;
        } else {
            CopyFileReplacing(input, postScript);
            taken = true;
        }
    } catch (const Failure &) {
    }
    if (!taken) {
        // The scripts meet the same problem and tell it as ever.
        result.answer.stage.ending = StageOutcome::Ending::Crashed;
        return finish(result);
    }
    result.answer = engine.run({EngineStage::Kind::Pdf, postScript, pdf}, pdfWatch);
    if (result.answer.kind != EngineAnswer::Kind::Done || !IsExistingFile(pdf))
        return finish(result);
    // Only the PDF survives, so nothing the first stage wrote is taken for a page.
    clearFolder(pdf);
    result.answer = drawShared(pdf, pageWatch, result.pagesReady);
    return finish(result);
}

// The pages of `pdf`, shared with the spare engines free now when it has many, moved to the work
// folder as one set when every part was drawn.
EngineAnswer EngineStages::drawShared(const QString &pdf,
                                      const std::function<StageWatch(int)> &pageWatch,
                                      bool &pagesReady)
{
    // Set by share() to the last page this engine draws itself; with shares it draws pages 1
    // through ownLast.
    int ownLast = 0;
    // One file of every page would come back in pieces.
    const SpareEngines::Shares shares =
        spares && !device.onePerDocument ? spares->share(pdf, PdfPageCount(pdf), pageWatch, ownLast)
                                         : SpareEngines::Shares();
    QStringList pages;
    EngineAnswer answer = drawPages(pdf, shares.empty() ? 0 : 1, ownLast, pageWatch(1), pages);
    if (!shares.empty()) {
        spares->wait(shares);
        for (const auto &share : shares) {
            // The first answer that is not done, this engine's own or a share's, becomes the
            // file's answer.
            if (answer.kind == EngineAnswer::Kind::Done &&
                share->answer.kind != EngineAnswer::Kind::Done)
                answer = share->answer;
            // Own pages come first, then each share's in the order of the shares, giving one list
            // for movePages().
            pages += share->pages;
        }
    }
    pagesReady = answer.kind == EngineAnswer::Kind::Done && movePages(pages);
    // Released only after the move, since the shares' pages sit in the spare engines' folders
    // until then.
    if (!shares.empty())
        spares->release(shares);
    return answer;
}

EngineAnswer EngineStages::drawPages(const QString &pdf, int firstPage, int lastPage,
                                     const StageWatch &watch, QStringList &pages)
{
    const QString prefix = FreshPagePrefix();
    EngineAnswer answer = engine.run(
        {EngineStage::Kind::Pages, pdf,
         folder + QLatin1Char('/') + WorkPageFile(device.format, device.onePerDocument, prefix),
         firstPage, lastPage},
        watch);
    if (answer.kind != EngineAnswer::Kind::Done)
        return answer;
    try {
        // Only names with this call's prefix are listed, so a file a document wrote under a
        // page-like name is never taken.
        for (const QString &name : OrderedByPageNumber(
                 ListFiles(folder, WorkPagePattern(device.format, prefix)), device.format))
            pages.append(folder + QLatin1Char('/') + name);
    } catch (const Failure &) {
        // A listing failure turns even a done answer into a crash, so the file is not placed.
        answer.kind = EngineAnswer::Kind::None;
        answer.stage.ending = StageOutcome::Ending::Crashed;
    }
    return answer;
}

EngineAnswer EngineStages::drawShare(SpareEngines::Share &share)
{
    EngineAnswer answer;
    if (!ready()) {
        answer.stage = engine.startFailure();
        return answer;
    }
    clearFolder();
    const QString pdf = folder + QStringLiteral("/current.pdf");
    try {
        // The shared PDF is copied into this engine's own folder, where drawPages() also leaves
        // the pages.
        CopyFileReplacing(share.pdf, pdf);
    } catch (const Failure &) {
        answer.stage.ending = StageOutcome::Ending::Crashed;
        return answer;
    }
    return drawPages(pdf, share.firstPage, share.lastPage, share.watch, share.pages);
}

void EngineStages::endShare(const EngineAnswer &answer)
{
    recycle(answer.kind == EngineAnswer::Kind::Done);
    clearFolder();
}

EngineResult EngineStages::finish(EngineResult result)
{
    recycle(result.pagesReady);
    clearFolder();
    return result;
}

// A file that did not go cleanly may have left the interpreter in a state nobody planned.
void EngineStages::recycle(bool clean)
{
    ++files;
    // Example: the 500th clean file, or a resident size above 250 MiB, ends Ghostscript; ready()
    // starts it for the next file.
    if (!clean || files >= FilesPerEngine || engine.residentMemory() > MemoryPerEngine) {
        engine.end();
        files = 0;
    }
}

void EngineStages::clearFolder(const QString &keep)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (path == keep)
            continue;
        // A symbolic link to a folder is deleted as a file, so the folder it points to is not
        // emptied.
        if (entry.isDir() && !entry.isSymLink())
            DeleteFolderTree(path);
        else
            DeleteFileSafe(path);
    }
}

// The pages, in order, become the work folder's current-001.bmp, current-002.bmp, ... (or the
// one current.tif): the names the scripts give them. False, with none moved, when one cannot be.
bool EngineStages::movePages(const QStringList &pages)
{
    QStringList moved;
    for (const QString &page : pages) {
        // With one file per document every page gets the same name, so only a single page file is
        // expected.
        const QString target =
            device.onePerDocument
                ? OutputDocumentName(workFolder, WorkPageStem, device.format)
                : OutputPageName(workFolder, WorkPageStem, int(moved.size()) + 1, device.format);
        if (std::rename(QFile::encodeName(page).constData(),
                        QFile::encodeName(target).constData()) != 0) {
            // On any failed rename the pages already moved are deleted, so the work folder never
            // holds a partial set.
            for (const QString &path : std::as_const(moved))
                DeleteFileSafe(path);
            return false;
        }
        moved.append(target);
    }
    return true;
}
