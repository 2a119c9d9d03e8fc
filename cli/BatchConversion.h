#pragma once

#include <QString>

struct CommandLine;
class QIODevice;

// Where a batch reads and writes besides its files.
struct BatchStreams
{
    QIODevice &messages;                 // progress lines and the summary: standard error
    bool messagesToTerminal = false;     // the messages go to a terminal: show pages as they come
    QIODevice *standardInput = nullptr;  // for "--files-from -"
    QIODevice *standardOutput = nullptr; // for "--report -"
};

// Converts the inputs of a `--convert` command line without a window: files as given, folders
// searched as "Add All PS File(s) In Folder" searches them, file lists read; up to `jobs` files
// at once, each thread in a private work folder under `workFolderBase`; two inputs that write
// the same page names one after the other, in the order given. Returns the exit status: 0 when
// every file was converted, 1 when one was not, 2 when a file list or the report cannot be used,
// 128 + the signal's number when a signal stopped the batch.
int RunBatchConversion(const CommandLine &commandLine, const QString &programFolder,
                       const QString &workFolderBase, const BatchStreams &streams);
