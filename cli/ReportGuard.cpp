/*
 * Finds whether the report file would land on something the batch reads or writes, comparing files
 * by device and inode rather than by path. The constructor records the report's identity, its
 * folder, its name and any page number in that name. refusal checks file lists and gathered inputs
 * before the batch, and opened takes the identity of a report made on opening. reasonAgainst
 * checks inputs that arrive later; it and refusal both go through clashWith.
 */
#include "ReportGuard.h"

#include "CommandLine.h"

#include "convert/PageNames.h"
#include "support/FileHelpers.h"
#include "support/PathHelpers.h"

#include <QFile>
#include <QFileDevice>

#include <limits>
#include <sys/stat.h>

namespace {

std::optional<FileIdentity> IdentityFrom(int status, const struct stat &info)
{
    if (status != 0)
        return std::nullopt;
    // A failed stat gives no identity, so a missing file never matches.
    return FileIdentity{info.st_dev, info.st_ino, S_ISREG(info.st_mode)};
}

// Only a regular file is lost when the report is written over it.
std::optional<FileIdentity> RegularFile(const std::optional<FileIdentity> &identity)
{
    return identity && identity->regularFile ? identity : std::nullopt;
}

QByteArray BytesOf(const BatchItem &item)
{
    // An item with raw path bytes is looked up by them; otherwise its path is encoded.
    return item.pathBytes.isEmpty() ? QFile::encodeName(item.path) : item.pathBytes;
}

} // namespace

std::optional<FileIdentity> IdentityOf(const QByteArray &path)
{
    struct stat info;
    return IdentityFrom(::stat(path.constData(), &info), info);
}

std::optional<FileIdentity> IdentityOf(QIODevice *device)
{
    const auto *file = qobject_cast<QFileDevice *>(device);
    if (!file || file->handle() < 0)
        return std::nullopt;
    struct stat info;
    return IdentityFrom(::fstat(file->handle(), &info), info);
}

ReportGuard::ReportGuard(const CommandLine &commandLine, QIODevice *standardInput,
                         QIODevice *standardOutput)
    : commandLine(commandLine), standardInput(standardInput), choice(OutputChoiceOf(commandLine)),
      device(PageDeviceOf(commandLine)), reportName(commandLine.reportFile)
{
    if (reportName.isEmpty())
        return;
    if (reportName == QLatin1String("-")) {
        // Standard output is guarded only when it is a regular file, as with a shell redirection.
        // With "-" no folder or name is recorded, so only IsInput can clash.
        report = RegularFile(IdentityOf(standardOutput));
        return;
    }
    const QString path = AbsolutePath(reportName);
    report = RegularFile(IdentityOf(QFile::encodeName(path)));
    reportFolder = IdentityOf(QFile::encodeName(FolderPart(path)));
    reportFileName = FileNamePart(path);
    reportPage = PageNumberInName(reportFileName, device.format);
    // A page number beyond int counts as none, which keeps the int cast in clashWith in range.
    if (reportPage > std::numeric_limits<int>::max())
        reportPage = -1;
}

QString ReportGuard::refusal(const GatheredInputs &gathered) const
{
    if (reportName.isEmpty())
        return QString();
    const QString refused = QStringLiteral("the report %1 %2; choose another report file");
    for (const InputSource &source : commandLine.inputs) {
        if (!source.isFileList)
            continue;
        const std::optional<FileIdentity> list = source.path == QLatin1String("-")
                                                     ? IdentityOf(standardInput)
                                                     : IdentityOf(QFile::encodeName(source.path));
        // A file list clashes only when the report already exists as a regular file and is that
        // same file.
        if (report && list == report)
            return refused.arg(reportName, QStringLiteral("is the file list ") + source.path);
    }
    for (const SourceInputs &source : gathered.sources) {
        for (const BatchItem &item : source.items) {
            switch (clashWith(item)) {
            case Clash::None:
                continue;
            case Clash::IsInput:
                return refused.arg(reportName, QStringLiteral("is the input ") + item.path);
            case Clash::WritesIt:
                return refused.arg(
                    reportName, QStringLiteral("would be overwritten by a page of ") + item.path);
            }
        }
    }
    return QString();
}

void ReportGuard::opened(QIODevice *reportDevice)
{
    // When the opened device is not a regular file, the identity found at construction stays.
    if (const std::optional<FileIdentity> made = RegularFile(IdentityOf(reportDevice)))
        report = made;
}

QString ReportGuard::reasonAgainst(const BatchItem &item) const
{
    switch (clashWith(item)) {
    case Clash::None:
        break;
    case Clash::IsInput:
        return QStringLiteral("the report is written to this file");
    case Clash::WritesIt:
        return QStringLiteral("a page of it would overwrite the report");
    }
    return QString();
}

ReportGuard::Clash ReportGuard::clashWith(const BatchItem &item) const
{
    if (!item.toConvert())
        return Clash::None;
    if (report && IdentityOf(BytesOf(item)) == report)
        return Clash::IsInput;
    // A report name without a page number of 1 or more can only be written by a one-per-document
    // device. Items known by raw bytes get no page check.
    if ((reportPage < 1 && !device.onePerDocument) || !item.pathBytes.isEmpty())
        return Clash::None;
    const QString folder = OutputFolderFor(choice, item.path);
    const QString base =
        PageBaseName(IntermediatePdfPath(folder, item.path), commandLine.pageNaming);
    const QString written = device.onePerDocument
                                ? OutputDocumentName(folder, base, device.format)
                                : OutputPageName(folder, base, int(reportPage), device.format);
    // The name first: it is cheap, and rarely the same.
    if (FileNamePart(written) != reportFileName)
        return Clash::None;
    // Folders are compared by identity, so two spellings of the same folder still clash.
    return reportFolder && folderIdentity(folder) == reportFolder ? Clash::WritesIt : Clash::None;
}

std::optional<FileIdentity> ReportGuard::folderIdentity(const QString &folder) const
{
    // Each folder string is looked up once; a missing folder is kept as none too.
    const auto known = knownFolders.constFind(folder);
    if (known != knownFolders.cend())
        return *known;
    const std::optional<FileIdentity> identity = IdentityOf(QFile::encodeName(folder));
    knownFolders.insert(folder, identity);
    return identity;
}
