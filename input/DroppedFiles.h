#pragma once

#include <QString>
#include <QStringList>
#include <QtCore/qnamespace.h>

#include <functional>

class Dialogs;
class QMimeData;

// True when the dragged data carries at least one local file or folder.
bool CarriesLocalFiles(const QMimeData &data);

// The action with which the list takes a drop: a copy, or else a link, so that the source never
// deletes what was dragged; IgnoreAction refuses the drop.
Qt::DropAction DropActionFor(const QMimeData &data, Qt::DropActions possible);

// The local paths of the dragged data, in the source's order.
QStringList DroppedPaths(const QMimeData &data);

// The rows that dropping `paths` adds, in drop order: anything that is not a folder as given, and
// a folder as every file of its tree. Each folder is walked with a collection of its own, so a
// file comes once per drop.
QStringList RowsFromDrop(const QStringList &paths, Dialogs &dialogs,
                         const std::function<void()> &yield);
