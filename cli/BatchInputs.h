#pragma once

#include "convert/FileConversion.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

struct CommandLine;
class Dialogs;
class QIODevice;

// One input of a batch, in the order the command line gave it.
struct BatchItem
{
    QString path;
    // The path's bytes where they do not decode in the file-name encoding (so `path` shows
    // replacement characters there); empty otherwise.
    QByteArray pathBytes;
    // Why the item is not converted before it is even tried: passed over by a folder search's
    // rules ("skipped"), or a folder that holds no file to convert ("failed").
    QString skipReason;
    QString failReason;

    bool toConvert() const { return skipReason.isEmpty() && failReason.isEmpty(); }
};

// Splits a file list into its paths as its bytes arrive: one per line, or separated by NUL
// characters; empty entries are left out. Each path keeps its bytes where they do not decode.
class ListSplitter
{
public:
    explicit ListSplitter(bool nullSeparated) : separator(nullSeparated ? '\0' : '\n') {}

    // The entries that `bytes` completes.
    std::vector<BatchItem> add(const QByteArray &bytes);
    // The last entry, which the list ended without a separator.
    std::vector<BatchItem> end();

private:
    char separator;
    QByteArray rest;
};

// The paths of a whole file list.
std::vector<BatchItem> PathsOfList(const QByteArray &list, bool nullSeparated);

// The inputs of one command-line source, in order, or where they are still to come from.
struct SourceInputs
{
    std::vector<BatchItem> items;
    // A list that arrives over time (standard input from a pipe, a FIFO): read as it comes.
    QIODevice *stream = nullptr;
    std::shared_ptr<QIODevice> ownStream; // the stream when the source opened it
};

struct GatheredInputs
{
    std::vector<SourceInputs> sources;
    QString error; // a file list that could not be read: nothing is converted
};

// Every source of the command line in order: files as given, each folder searched as "Add All
// PS File(s) In Folder" searches it (what its rules pass over is listed as skipped, in its
// place), each file list read from its file or, for "-", from `standardInput` (none when the
// program's standard input was closed), its folders searched as well. A list that is no regular
// file is left to be read as it arrives. Gathering ends early once `stopped` says so.
GatheredInputs GatherInputs(const CommandLine &commandLine, QIODevice *standardInput,
                            Dialogs &dialogs, const std::function<bool()> &stopped);

// Reads the list `stream` as its bytes arrive and hands over the inputs of each entry (a
// folder's files) as soon as the entry is complete. Returns when the list ends or when `wake`
// becomes readable (the batch stops); the system's reason when the list cannot be read.
QString ReadListStream(QIODevice &stream, const CommandLine &commandLine, Dialogs &dialogs,
                       int wake, const std::function<void(BatchItem)> &take);

// Where a batch puts its bitmaps, as the window's output choice.
OutputChoice OutputChoiceOf(const CommandLine &commandLine);

// The first page file that converting `path` writes (its only one when a file holds every
// page): inputs with the same first page write the same page names.
QString FirstPageOf(const QString &path, const CommandLine &commandLine);
