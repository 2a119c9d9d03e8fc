#pragma once

#include "FileSystem.h"

#include <QString>
#include <QStringList>

#include <vector>

// Small file helpers. IsFolder, IsExistingFile, FileExistsByDate, DeleteFileSafe and
// DeleteFolderTree never fail; the others throw a Failure to their caller.

bool IsFolder(const QString &path);
// True for an existing regular file (links followed), read-only and dot-files included.
bool IsExistingFile(const QString &path);
// True when the last-modified time of the file at `path` can be read; a folder is no file.
bool FileExistsByDate(const QString &path);

// True when `name` matches a search pattern such as "*.ps" or "current*.bmp": "*" and "?" as
// wildcards, letter case ignored; "*" and "*.*" match every name.
bool MatchesPattern(const QString &name, const QString &pattern);
// The bare names of the files of `folder` that match `pattern`, dot-files included, sorted by
// name case-insensitively (ties by exact name). Throws when the folder cannot be read.
QStringList ListFiles(const QString &folder, const QString &pattern);
// The files of `folder` that match any of `patterns`, as directory entries with the bytes of
// names that do not decode, in ListFiles's order. With `othersToo`, also the matching entries
// that are neither files nor folders: links that lead nowhere or in a loop, FIFOs, devices.
std::vector<FileSystem::DirectoryEntry>
ListFileEntries(const QString &folder, const QStringList &patterns, bool othersToo = false);

// True when `path` came from bytes the system's encoding could not carry: they arrive as
// replacement characters, so no file or folder of that name can be found.
bool NameCannotBeHandled(const QString &path);

// The absolute, cleaned form of `path`, taken from the current folder.
QString AbsolutePath(const QString &path);

// The folder for temporary files: TMPDIR when it is set, else /tmp, made absolute and cleaned
// but not resolved, so that a folder that does not exist can still be named.
QString TemporaryFolder();

// 0 when the file at `path` can be opened for reading, else the system's error number.
int ReadingError(const QString &path);

void DeleteFileSafe(const QString &path);
void ForceDeleteFile(const QString &path);
// Removes the folder and everything in it, never following a link out of it.
void DeleteFolderTree(const QString &path);
// An exclusive lock on a folder itself (not a link to it), held for the object's life.
class FolderLock
{
public:
    explicit FolderLock(const QString &folder);
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    bool held() const { return descriptor >= 0; }
    // Not held because another open description of the folder holds it.
    bool heldElsewhere() const { return elsewhere; }

private:
    int descriptor = -1;
    bool elsewhere = false;
};
// Writes `text` and a line feed, creating or emptying the file.
void WriteTextFile(const QString &path, const QString &text);
