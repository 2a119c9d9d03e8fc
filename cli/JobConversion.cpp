#include "JobConversion.h"

#include "CommandLine.h"

#include "convert/GhostscriptScripts.h"
#include "support/Failure.h"
#include "support/FileHelpers.h"
#include "support/FileSystem.h"

namespace {

std::unique_ptr<WorkFolder> PreparedWorkFolder(const CommandLine &commandLine,
                                               const QString &programFolder,
                                               const QString &workFolderBase, QString &problem)
{
    try {
        auto folder = std::make_unique<WorkFolder>(workFolderBase);
        FileSystem::CopyFolder(programFolder + QStringLiteral("/ps"), folder->path());
        WriteTextFile(folder->filePath(WorkFile::PdfToBmpScript),
                      PageScriptText(DeviceForQuality(commandLine.quality),
                                     {commandLine.resolution, commandLine.antialias}));
        return folder;
    } catch (const Failure &failure) {
        problem = failure.description();
        return nullptr;
    }
}

} // namespace

OutputChoice OutputChoiceOf(const CommandLine &commandLine)
{
    OutputChoice choice;
    choice.toFolder = !commandLine.beside;
    choice.besideInput = commandLine.beside;
    choice.folderText =
        commandLine.beside ? QString() : commandLine.outputFolder + QLatin1Char('/');
    return choice;
}

JobConversion::JobConversion(const CommandLine &commandLine, const QString &programFolder,
                             const QString &workFolderBase, int jobs, Dialogs &dialogs)
    : workFolder(PreparedWorkFolder(commandLine, programFolder, workFolderBase, problem)),
      fileConversion(workFolder ? workFolder->path() : QString(),
                     DeviceForQuality(commandLine.quality), dialogs,
                     [choice = OutputChoiceOf(commandLine)] { return choice; })
{
    if (!workFolder)
        fileConversion.setWorkFolderProblem(problem);
    // Together the jobs must stay within the machine's memory.
    fileConversion.setMemoryLimit(ScriptRunner::MemoryLimitFor(jobs));
    if (commandLine.timeout)
        fileConversion.setStageTimeout(std::chrono::seconds(*commandLine.timeout));
}
