#pragma once

#include "convert/FileConversion.h"
#include "convert/WorkFolder.h"
#include "support/Failure.h"

#include <QString>

#include <memory>
#include <optional>

struct CommandLine;
class Dialogs;

// One job of a command-line conversion, for as long as the job lives: a private work folder
// under `workFolderBase` holding the shipped scripts and the page script, and the conversion
// that works in it with the command line's choices. `jobs` is how many run at once, which
// share the machine's memory. Create it in the thread that converts; when the work folder
// cannot be made, every file fails with the reason.
class JobConversion
{
public:
    JobConversion(const CommandLine &commandLine, const QString &programFolder,
                  const QString &workFolderBase, int jobs, Dialogs &dialogs);

    FileConversion &conversion() { return fileConversion; }
    // Why the work folder could not be made; none when it was.
    const std::optional<Failure> &workFolderProblem() const { return problem; }

private:
    std::optional<Failure> problem;
    std::unique_ptr<WorkFolder> workFolder;
    FileConversion fileConversion;
};
