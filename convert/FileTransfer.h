#pragma once

#include <QString>

// Copies `from` to `to`, replacing a file of that name. Throws a Failure.
void CopyFileReplacing(const QString &from, const QString &to);

// Gives the file `from` the name `to`, which no file may have yet: a rename on the same file
// system, else a copy, after which `from` is removed. False, with nothing changed, when `to`
// exists. Throws a Failure; `from` stays and no `to` is left when the move failed.
bool MoveToNewName(const QString &from, const QString &to);
