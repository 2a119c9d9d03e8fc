#pragma once

#include <QString>

// Path helpers over "/"-separated paths. None of them touches the file system.

// The part after the last "/": the whole path without one, empty when the path ends in "/".
QString FileNamePart(const QString &path);
// A file name without its last extension; a leading dot does not start an extension.
QString RemoveExtension(const QString &name);
// The part up to and including the last "/", or empty without one.
QString FolderPart(const QString &path);
// Collapses doubled "/" in one left-to-right pass; a leading run of "/" becomes one.
QString CleanPath(const QString &path);
