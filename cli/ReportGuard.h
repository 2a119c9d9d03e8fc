#pragma once

#include "BatchInputs.h"

#include <QHash>
#include <QString>

#include <optional>
#include <sys/types.h>

class QIODevice;

// What a file is, whatever path leads to it.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool regularFile = false; // what writing can destroy, unlike a pipe or a device

    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

// The identity of what `path` (links followed) or the open `device` is; none when there is no
// such file.
std::optional<FileIdentity> IdentityOf(const QByteArray &path);
std::optional<FileIdentity> IdentityOf(QIODevice *device);

// Keeps the report from being written over what the batch reads or writes: an input, a file
// list, or a page that an input would give, whether the report's file exists yet or not.
class ReportGuard
{
public:
    // `standardInput` and `standardOutput` are the streams "-" stands for.
    ReportGuard(const CommandLine &commandLine, QIODevice *standardInput,
                QIODevice *standardOutput);

    // Why the report must not be written, among the lists and the inputs gathered before the
    // batch starts: one line for the user; empty when nothing stands in the way.
    QString refusal(const GatheredInputs &gathered) const;
    // Takes the identity of the report as it was opened (or made).
    void opened(QIODevice *reportDevice);
    // Why an input that arrived after the report was opened must not be converted; empty when
    // it may.
    QString reasonAgainst(const BatchItem &item) const;

private:
    enum class Clash { None, IsInput, WritesIt };

    Clash clashWith(const BatchItem &item) const;
    std::optional<FileIdentity> folderIdentity(const QString &folder) const;

    const CommandLine &commandLine;
    QIODevice *standardInput;
    OutputChoice choice;
    PageDevice device;
    QString reportName;                       // as the user gave it, for messages
    std::optional<FileIdentity> report;       // the report's regular file, when it has one
    std::optional<FileIdentity> reportFolder; // the folder a report file is in
    QString reportFileName;                   // its name in that folder
    qint64 reportPage = -1; // the page number in that name, when it may be a page's
    mutable QHash<QString, std::optional<FileIdentity>> knownFolders;
};
