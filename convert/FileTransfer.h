#pragma once

#include <QString>

// Copies `from` to `to`, replacing a file of that name. Throws a Failure.
void CopyFileReplacing(const QString &from, const QString &to);

// Gives the file `from` the name `to`, replacing a file of that name, without ever leaving a
// half-written `to`: a rename on the same file system, else a copy to a temporary name beside
// `to` and a rename. Throws a Failure; `from` stays when the move failed.
void MoveFileReplacing(const QString &from, const QString &to);
