#pragma once

#include <QString>

// Where a watched folder's input goes once its pages are placed, or once it failed: into a
// folder under its own name, or where that name (or its reason's) is taken, under the first
// free numbered one: report.ps, report.1.ps, report.2.ps, ... No file there is ever replaced.

// `name` with `number` before its last extension: report.ps and 2 give report.2.ps, README and
// 2 give README.2; 0 leaves the name as it is.
QString NumberedName(const QString &name, int number);

// The name of the file that tells why `name` failed, beside it: report.ps.reason.txt.
QString ReasonFileName(const QString &name);

struct Disposal
{
    QString path;  // where the input is now; empty when it was not moved
    int error = 0; // the system's error number when it was not moved; ENOENT: the input is gone
};

// Moves the file at `path` into `folder` (which must exist) under the first free name. With a
// reason, NAME.reason.txt holding it is written first, so that a moved input is never without
// its reason.
Disposal MoveIntoFolder(const QString &path, const QString &folder,
                        const QString &reason = QString());

// Renames `from` to `to` unless `to` exists: 0, or the error number (EEXIST when it exists).
// Where the file system has no such rename, a second link does the same; where it has no links
// either, `to` is looked for just before.
int RenameWithoutReplacing(const QString &from, const QString &to);
