#pragma once

#include "SkippedPath.h"

#include <QString>
#include <QStringList>

#include <functional>

class Dialogs;

// True when `text` holds a control character (codes below 32, or 127 to 159).
bool HasUnsafeCharacters(const QString &text);

// Extends `folders` (paths ending in "/") with all of their subfolders, breadth-first: the
// entries it had, then the first level below them, then the second, each level in the order of
// its parents and, within a parent, by name. Entries that are not folders stay and add nothing.
// Subfolders with unsafe or undecodable names are left out with their subtrees, and so is a
// linked folder that leads to a folder already in the collection. A folder that cannot be read
// (permission denied, vanished) is removed without a message. `yield` is called once per
// examined folder, per subfolder and per merged folder. What was left out by these rules, but
// for links already walked, is added to `skipped` when it is given.
void GetSubDirectories2016(QStringList &folders, Dialogs &dialogs,
                           const std::function<void()> &yield, SkippedPaths *skipped = nullptr);
