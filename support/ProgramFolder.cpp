#include "ProgramFolder.h"

#include "FileHelpers.h"

#include <QDir>

QString ProgramFolderFor(const QString &executableFolder)
{
    // The script itself marks the shipped files: an installed bin/ may hold an unrelated "ps"
    // (such as /usr/bin/ps).
    if (IsExistingFile(executableFolder + QStringLiteral("/ps/pstopdf.sh")))
        return executableFolder;
    return QDir::cleanPath(executableFolder + QStringLiteral("/../share/quorvane"));
}
