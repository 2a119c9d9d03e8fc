#include "FolderListing.h"

#include "support/ErrorTrap.h"
#include "support/FileHelpers.h"
#include "support/FileSystem.h"
#include "support/PathHelpers.h"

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

QStringList FilesOfFolders(const QStringList &folders, const QString &pattern, ErrorTrap *trap)
{
    QStringList paths;
    for (const QString &entry : folders) {
        const QString folder = entry.left(entry.size() - 1);
        QStringList names;
        if (!Attempt(trap, ListFolderLine, [&] { names = ListFiles(folder, pattern); }))
            continue;
        for (const QString &name : std::as_const(names)) {
            if (name.startsWith(QLatin1Char('~')))
                continue;
            const QString path = folder + QLatin1Char('/') + name;
            Attempt(trap, AddFileLine, [&] {
                if (IsExistingFile(path) && !IsWritableDotFile(name, path))
                    paths.append(CleanPath(path));
            });
        }
    }
    return paths;
}
