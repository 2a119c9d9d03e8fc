/*
 * Builds one job's conversion: a work folder holding the ps folder and a page script for the
 * command line's device and render options, and a FileConversion set up from the same command
 * line. A failure while preparing the folder is kept rather than thrown, and is handed to the
 * conversion.
 */
#include "JobConversion.h"

#include "BatchInputs.h"
#include "CommandLine.h"

#include "convert/GhostscriptScripts.h"
#include "support/FileHelpers.h"
#include "support/FileSystem.h"

namespace {

std::unique_ptr<WorkFolder> PreparedWorkFolder(const CommandLine &commandLine,
                                               const QString &programFolder,
                                               const QString &workFolderBase,
                                               std::optional<Failure> &problem)
{
    try {
        auto folder = std::make_unique<WorkFolder>(workFolderBase);
        FileSystem::CopyFolder(programFolder + QStringLiteral("/ps"), folder->path());
        WriteTextFile(folder->filePath(WorkFile::PdfToBmpScript),
                      PageScriptText(PageDeviceOf(commandLine),
                                     {commandLine.resolution, commandLine.antialias}));
        return folder;
    } catch (const Failure &failure) {
        // A Failure from making, copying or writing ends preparation.
        problem = failure;
        return nullptr;
    }
}

} // namespace

JobConversion::JobConversion(const CommandLine &commandLine, const QString &programFolder,
                             const QString &workFolderBase, int jobs, Dialogs &dialogs)
    : workFolder(PreparedWorkFolder(commandLine, programFolder, workFolderBase, problem)),
      fileConversion(workFolder ? workFolder->path() : QString(), PageDeviceOf(commandLine),
                     dialogs, [choice = OutputChoiceOf(commandLine)] { return choice; })
{
    if (problem)
        fileConversion.setWorkFolderProblem(*problem);
    // Together the jobs must stay within the machine's memory.
    fileConversion.setMemoryLimit(ScriptRunner::MemoryLimitFor(std::max(jobs, 1)));
    if (commandLine.timeout)
        fileConversion.setStageTimeout(std::chrono::seconds(*commandLine.timeout));
    fileConversion.setPageNaming(commandLine.pageNaming);
    fileConversion.setRenderOptions({commandLine.resolution, commandLine.antialias});
    if (commandLine.engine)
        fileConversion.setEngineChoice(*commandLine.engine);
}
