#pragma once

#include "convert/FileConversion.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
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

struct GatheredInputs
{
    std::vector<BatchItem> items;
    QString error; // a file list that could not be read: nothing is converted
};

// The paths of a file list: one per line, or separated by NUL characters; empty entries are
// left out. Each path keeps its bytes where they do not decode.
std::vector<BatchItem> PathsOfList(const QByteArray &list, bool nullSeparated);

// Every input of the command line in order: files as given, each folder searched as "Add All PS
// File(s) In Folder" searches it (what its rules pass over is listed as skipped), each file list
// read from its file or, for "-", from `standardInput`, its folders searched as well.
GatheredInputs GatherInputs(const CommandLine &commandLine, QIODevice *standardInput,
                            Dialogs &dialogs);

// The items to convert, in groups: inputs that write the same page names are one group,
// converted in the order given, so that the last one's bitmaps stay whatever the number of jobs.
std::vector<std::vector<std::size_t>> GroupSameNames(const std::vector<BatchItem> &items,
                                                     const OutputChoice &choice);
