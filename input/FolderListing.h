#pragma once

#include "SkippedPath.h"

#include <QString>
#include <QStringList>

class ErrorTrap;

// The search pattern for an extension as the user types it: "*." and the extension, so that "*"
// gives "*.*", every file.
QString SearchPatternFor(const QString &extension);

// The files of each folder of `folders` (paths ending in "/") whose names match one of
// `patterns`, folder by folder and by name within a folder, each path cleaned. Names beginning
// with "~", writable dot-files and names that do not decode are left out, and added to `skipped`
// when it is given, as are matching entries that are no file (a link that leads nowhere or in a
// loop, a FIFO). With a trap, a folder that cannot be listed or a file that cannot be examined
// is reported at the folder add's line for it; without one it is passed over.
QStringList FilesOfFolders(const QStringList &folders, const QStringList &patterns, ErrorTrap *trap,
                           SkippedPaths *skipped = nullptr);
