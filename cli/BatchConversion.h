#pragma once

#include <QString>

struct CommandLine;
class QIODevice;

// Where a batch reads and writes besides its files.
struct BatchStreams
{
    QIODevice &messages;                 // progress lines and the summary: standard error
    bool messagesToTerminal = false;     // a terminal that rewrites lines: show pages as they come
    QIODevice *standardInput = nullptr;  // for "--files-from -"; none when it was closed
    QIODevice *standardOutput = nullptr; // for "--report -"; none when it was closed
};

// Converts the inputs of a `--convert` command line without a window: files as given, folders
// searched as "Add All PS File(s) In Folder" searches them, file lists read (one on a pipe as it
// arrives); up to `jobs` files at once, each job in a private work folder under
// `workFolderBase`; inputs that write the same page names one after the other, in the order
// given. Returns the exit status: 0 when every file was converted, 1 when one was not or a later
// input took its bitmaps, 2 when a file list or the report cannot be used (the report would
// overwrite what the batch reads or writes, or can no longer be written), 128 + the signal's
// number when a signal stopped the batch.
int RunBatchConversion(const CommandLine &commandLine, const QString &programFolder,
                       const QString &workFolderBase, const BatchStreams &streams);
