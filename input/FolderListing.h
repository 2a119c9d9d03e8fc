#pragma once

#include <QString>
#include <QStringList>

class ErrorTrap;

// The search pattern for an extension as the user types it: "*." and the extension, so that "*"
// gives "*.*", every file.
QString SearchPatternFor(const QString &extension);

// The files of each folder of `folders` (paths ending in "/") whose names match `pattern`,
// folder by folder and by name within a folder, each path cleaned. Names beginning with "~" and
// writable dot-files are left out. With a trap, a folder that cannot be listed or a file that
// cannot be examined is reported at the folder add's line for it; without one it is passed over.
QStringList FilesOfFolders(const QStringList &folders, const QString &pattern, ErrorTrap *trap);
