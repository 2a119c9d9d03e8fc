#include "EngineStages.h"

#include "EmbeddedTexts.h"
#include "FileTransfer.h"
#include "PageNames.h"

#include "support/Failure.h"
#include "support/FileHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>

namespace {

const QString EngineFolderName = QStringLiteral("engine");

QString FreshPagePrefix()
{
    return QStringLiteral("page-%1").arg(QRandomGenerator::system()->generate64(), 16, 16,
                                         QLatin1Char('0'));
}

} // namespace

EngineChoice EngineChoiceFromEnvironment()
{
    return qEnvironmentVariable("QUORVANE_ENGINE") == QLatin1String("scripts")
               ? EngineChoice::Scripts
               : EngineChoice::Resident;
}

bool ScriptsAreShipped(const QString &workFolder, const QString &device,
                       const RenderOptions &options)
{
    QFile firstStage(workFolder + QLatin1Char('/') + WorkFile::PsToPdfScript);
    QFile pageStage(workFolder + QLatin1Char('/') + WorkFile::PdfToBmpScript);
    return firstStage.open(QIODevice::ReadOnly) && pageStage.open(QIODevice::ReadOnly) &&
           firstStage.readAll() == QByteArray(ShippedPsToPdfScript) &&
           pageStage.readAll() == (PageScriptText(device, options) + QLatin1Char('\n')).toUtf8();
}

EngineStages::EngineStages(const QString &workFolder, const QString &device,
                           const RenderOptions &options)
    : workFolder(workFolder), folder(workFolder + QLatin1Char('/') + EngineFolderName),
      engine(folder, device, options)
{
    // Ghostscript reads "*" and "?" in a permitted path as wildcards, and wants it absolute.
    broken = !QFileInfo(folder).isAbsolute() || folder.contains(QLatin1Char('*')) ||
             folder.contains(QLatin1Char('?'));
}

bool EngineStages::ready()
{
    if (broken)
        return false;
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
    broken = !engine.isStopped();
    return false;
}

EngineResult EngineStages::convert(const QString &input, const StageWatch &pdfWatch,
                                   const StageWatch &pageWatch)
{
    EngineResult result;
    if (!ready()) {
        result.answer.stage = engine.startFailure();
        return result;
    }
    clearFolder();
    const QString postScript = folder + QStringLiteral("/current.ps");
    const QString pdf = folder + QStringLiteral("/current.pdf");
    try {
        CopyFileReplacing(input, postScript);
    } catch (const Failure &) {
        // The scripts meet the same problem and tell it as ever.
        result.answer.stage.ending = StageOutcome::Ending::Crashed;
        return finish(result);
    }
    result.answer = engine.run({EngineStage::Kind::Pdf, postScript, pdf}, pdfWatch);
    if (result.answer.kind != EngineAnswer::Kind::Done || !IsExistingFile(pdf))
        return finish(result);

    clearFolder(pdf);
    const QString prefix = FreshPagePrefix();
    result.answer = engine.run({EngineStage::Kind::Pages, pdf,
                                folder + QLatin1Char('/') + prefix + QStringLiteral("-%03d.bmp")},
                               pageWatch);
    result.pagesReady = result.answer.kind == EngineAnswer::Kind::Done && movePages(prefix);
    return finish(result);
}

EngineResult EngineStages::finish(EngineResult result)
{
    // A file that did not go cleanly may have left the interpreter in a state nobody planned.
    ++files;
    if (!result.pagesReady || files >= FilesPerEngine ||
        engine.residentMemory() > MemoryPerEngine) {
        engine.end();
        files = 0;
    }
    clearFolder();
    return result;
}

void EngineStages::clearFolder(const QString &keep)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (path == keep)
            continue;
        if (entry.isDir() && !entry.isSymLink())
            DeleteFolderTree(path);
        else
            DeleteFileSafe(path);
    }
}

// The pages, in order, become the work folder's current-001.bmp, current-002.bmp, ...: the
// names the scripts give them. False, with none moved, when one cannot be.
bool EngineStages::movePages(const QString &prefix)
{
    const QStringList pages =
        OrderedByPageNumber(ListFiles(folder, prefix + QStringLiteral("-*.bmp")));
    QStringList moved;
    for (const QString &page : pages) {
        const QString target =
            workFolder +
            QStringLiteral("/current-%1.bmp").arg(moved.size() + 1, 3, 10, QLatin1Char('0'));
        if (std::rename(QFile::encodeName(folder + QLatin1Char('/') + page).constData(),
                        QFile::encodeName(target).constData()) != 0) {
            for (const QString &path : std::as_const(moved))
                DeleteFileSafe(path);
            return false;
        }
        moved.append(target);
    }
    return true;
}
