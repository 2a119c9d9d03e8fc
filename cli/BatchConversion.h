#pragma once

#include <QString>
#include <QStringList>

struct CommandLine;
class Dialogs;
class QIODevice;

// Converts the files and folders of a `--convert` command line without a window: each folder is
// searched as "Add All PS File(s) In Folder" searches it, up to `jobs` files are converted at
// once, each thread in a private work folder under `workFolderBase`, and two inputs that write
// the same page names are converted one after the other, in the order given. Progress lines and
// the summary go to `report`. Returns the exit status: 0 when every file was converted, else 1.
int RunBatchConversion(const CommandLine &commandLine, const QString &programFolder,
                       const QString &workFolderBase, QIODevice &report);
