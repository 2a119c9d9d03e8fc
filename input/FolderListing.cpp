/*
 * Lists the matching files of folders already collected. Each folder's entries come from
 * ListFileEntries, and each entry then goes either into the result or into the skipped list with a
 * reason. Attempt runs a step under an ErrorTrap when one is given, or else in a plain try that
 * swallows standard exceptions. Either way, listing continues past a folder or file that fails.
 */
#include "FolderListing.h"

#include "support/ErrorTrap.h"
#include "support/FileHelpers.h"
#include "support/FileSystem.h"
#include "support/PathHelpers.h"

#include <QFile>

#include <cerrno>
#include <exception>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr int ListFolderLine = 124;
constexpr int AddFileLine = 134;

// The result is true when the step completes, or whatever trap->Line returns when a trap is given.
template <typename Step> bool Attempt(ErrorTrap *trap, int line, Step &&step)
{
    if (trap)
        return trap->Line(line, std::forward<Step>(step));
    try {
        step();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// A dot-file the user may write is the "hidden plus archive, nothing else" file that the listing
// leaves out; a read-only or linked one is listed.
bool IsWritableDotFile(const QString &name, const QString &path)
{
    // This is an equality, not a bit test: a dot-file that carries any further attribute besides
    // Hidden and Archive does not match, and so it is listed.
    return name.startsWith(QLatin1Char('.')) &&
           FileSystem::Attributes(path) == (FileSystem::Hidden | FileSystem::Archive);
}

// Why an entry that matched is neither a file nor a folder.
QString WhyNotAFile(const QByteArray &path)
{
    struct stat info;
    // stat follows links, so success means the target exists but is not a regular file. ENOENT
    // means a link's target is missing, and ELOOP means the links form a cycle.
    if (::stat(path.constData(), &info) == 0)
        return SkipReason::NotAFile;
    switch (errno) {
    case ENOENT:
        return SkipReason::LinkLeadsNowhere;
    case ELOOP:
        return SkipReason::LinkLoop;
    }
    return SkipReason::Unreadable;
}

} // namespace

QString SearchPatternFor(const QString &extension)
{
    return QStringLiteral("*.") + extension;
}

QStringList FilesOfFolders(const QStringList &folders, const QStringList &patterns, ErrorTrap *trap,
                           SkippedPaths *skipped)
{
    auto skip = [skipped](const QString &path, const QByteArray &bytes, const QString &why) {
        if (skipped)
            skipped->push_back({path, bytes, why});
    };
    QStringList paths;
    for (const QString &entry : folders) {
        // The trailing "/" that each entry carries is dropped, so "/data/in/" gives the folder
        // "/data/in".
        const QString folder = entry.left(entry.size() - 1);
        std::vector<FileSystem::DirectoryEntry> files;
        if (!Attempt(trap, ListFolderLine,
                     [&] { files = ListFileEntries(folder, patterns, skipped != nullptr); }))
            continue;
        for (const FileSystem::DirectoryEntry &file : files) {
            const QString path = CleanPath(folder + QLatin1Char('/') + file.name);
            // Raw bytes are kept only when the name does not decode, so that the skip record can
            // carry the true path.
            const QByteArray undecoded = file.nameDecodes()
                                             ? QByteArray()
                                             : QFile::encodeName(folder) + '/' + file.undecodedName;
            if (file.kind != FileSystem::EntryKind::File) {
                // stat gets the undecoded bytes when the name does not decode, because encoding
                // the name with its replacement characters would give a different path.
                skip(path, undecoded,
                     WhyNotAFile(file.nameDecodes() ? QFile::encodeName(path) : undecoded));
                continue;
            }
            if (!file.nameDecodes()) {
                skip(path, undecoded, SkipReason::NameCannotBeHandled);
                continue;
            }
            if (file.name.startsWith(QLatin1Char('~'))) {
                skip(path, {}, SkipReason::TildeName);
                continue;
            }
            Attempt(trap, AddFileLine, [&] {
                // A file that vanished between the listing and this check is dropped without a
                // skip record.
                if (!IsExistingFile(path))
                    return;
                if (IsWritableDotFile(file.name, path))
                    skip(path, {}, SkipReason::HiddenFile);
                else
                    paths.append(path);
            });
        }
    }
    return paths;
}
