#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// A file or folder that a folder search passed over by its rules, and why.
struct SkippedPath
{
    QString path;
    // The path's bytes where a name in it does not decode in the file-name encoding (so `path`
    // shows replacement characters there); empty otherwise.
    QByteArray pathBytes;
    QString reason;
};

using SkippedPaths = std::vector<SkippedPath>;

namespace SkipReason {
inline const QString NameCannotBeHandled = QStringLiteral("file name cannot be handled");
inline const QString FolderNameCannotBeHandled = QStringLiteral("folder name cannot be handled");
inline const QString PathTooLong = QStringLiteral("path too long");
inline const QString FolderUnreadable = QStringLiteral("folder cannot be read");
inline const QString TildeName = QStringLiteral("name begins with ~");
inline const QString HiddenFile = QStringLiteral("hidden file");
inline const QString LinkLeadsNowhere = QStringLiteral("link leads nowhere");
inline const QString LinkLoop = QStringLiteral("link loop");
inline const QString NotAFile = QStringLiteral("not a regular file");
inline const QString Unreadable = QStringLiteral("cannot be examined");
} // namespace SkipReason
