#include "WorkFolder.h"

#include "support/Failure.h"
#include "support/FileHelpers.h"
#include "support/PathHelpers.h"

#include <QTemporaryDir>

WorkFolder::WorkFolder(const QString &base)
{
    if (!IsFolder(base))
        throw Failure(Failure::PathNotFound, QStringLiteral("Path not found: %1").arg(base));
    QTemporaryDir made(CleanPath(base + QStringLiteral("/quorvane-XXXXXX")));
    if (!made.isValid())
        throw Failure(
            Failure::PathFileAccessError,
            QStringLiteral("Cannot create a work folder in %1: %2").arg(base, made.errorString()));
    made.setAutoRemove(false);
    folder = made.path();
}

WorkFolder::~WorkFolder()
{
    DeleteFolderTree(folder);
}
