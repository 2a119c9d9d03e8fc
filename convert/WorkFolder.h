#pragma once

#include "support/FileHelpers.h"

#include <QString>

#include <optional>
#include <sys/types.h>

// A private work folder for one run (or one thread of a run): made by the program itself under
// `base`, mode 0700, with a name no one can predict, and removed whole when this object goes.
// While it lives, the folder is locked and its name carries the program's process id, so that
// a later start can tell a folder left by a program that was killed from one still in use.
class WorkFolder
{
public:
    // Throws a Failure, naming `base` and the system's reason, when the folder cannot be made.
    explicit WorkFolder(const QString &base);
    ~WorkFolder();
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    QString path() const { return folder; }
    QString filePath(const QString &name) const { return folder + QLatin1Char('/') + name; }

private:
    QString folder;
    std::optional<FolderLock> lock;
};

// Removes the work folders under `base` that this user's programs left when they were killed:
// those whose program is no longer running and that no running program holds. Never one in use.
void RemoveLeftoverWorkFolders(const QString &base);

// Whether a process of id `pid` runs, as far as this process can see. A program in another
// process namespace or on another machine may share a folder, so a lock must confirm the rest.
bool IsProcessRunning(pid_t pid);
