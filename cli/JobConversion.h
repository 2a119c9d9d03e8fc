#pragma once

#include "convert/FileConversion.h"
#include "convert/WorkFolder.h"

#include <QString>

#include <memory>

struct CommandLine;
class Dialogs;

// Where the command line sends results: its output folder, or beside each input.
OutputChoice OutputChoiceOf(const CommandLine &commandLine);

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
    // Why the work folder could not be made; empty when it was.
    QString workFolderProblem() const { return problem; }

private:
    QString problem;
    std::unique_ptr<WorkFolder> workFolder;
    FileConversion fileConversion;
};
