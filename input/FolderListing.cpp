#include "FolderListing.h"

#include "support/ErrorTrap.h"
#include "support/FileHelpers.h"
#include "support/FileSystem.h"
#include "support/PathHelpers.h"

#include <QFile>

#include <exception>
#include <utility>

namespace {

constexpr int ListFolderLine = 124;
constexpr int AddFileLine = 134;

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
    return name.startsWith(QLatin1Char('.')) &&
           FileSystem::Attributes(path) == (FileSystem::Hidden | FileSystem::Archive);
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
        const QString folder = entry.left(entry.size() - 1);
        std::vector<FileSystem::DirectoryEntry> files;
        if (!Attempt(trap, ListFolderLine, [&] { files = ListFileEntries(folder, patterns); }))
            continue;
        for (const FileSystem::DirectoryEntry &file : files) {
            const QString path = CleanPath(folder + QLatin1Char('/') + file.name);
            if (!file.nameDecodes()) {
                skip(path, QFile::encodeName(folder) + '/' + file.undecodedName,
                     SkipReason::NameCannotBeHandled);
                continue;
            }
            if (file.name.startsWith(QLatin1Char('~'))) {
                skip(path, {}, SkipReason::TildeName);
                continue;
            }
            Attempt(trap, AddFileLine, [&] {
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
