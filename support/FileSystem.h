#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <vector>

// Our file-system object: the folder, file and copy operations that the rest of the program
// needs, over POSIX calls. Operations that can fail throw a Failure.
namespace FileSystem {

enum class EntryKind { File, Folder, Other };

struct DirectoryEntry
{
    QString name;
    EntryKind kind = EntryKind::Other; // what the entry leads to, links followed
    QByteArray undecodedName;          // the name's bytes, kept when they do not decode
    dev_t device = 0;                  // of what a folder entry leads to, for loop detection
    ino_t inode = 0;

    // False when the name is not valid in the file-name encoding.
    bool nameDecodes() const { return undecodedName.isEmpty(); }
};

// A file name's bytes as text. `decodes` is false when they are not UTF-8, a sequence cut short
// at the end included; the text then shows U+FFFD where they are not.
struct DecodedName
{
    QString text;
    bool decodes = true;
};
DecodedName DecodeName(QByteArrayView bytes);

// The entries of `folder` without "." and "..", sorted by name case-insensitively, ties by
// exact name.
std::vector<DirectoryEntry> ListDirectory(const QString &folder);

// Sorts names the way ListDirectory does.
bool NameLess(const QString &a, const QString &b);

bool FolderExists(const QString &path);
bool FileExists(const QString &path);

// The classic attribute bits of a path, as this platform knows them.
enum Attribute {
    ReadOnly = 1,
    Hidden = 2,
    System = 4,
    Directory = 16,
    Archive = 32,
    Alias = 1024,
};
int Attributes(const QString &path);

// Deletes one file (or link), whatever its permission bits.
void DeleteFile(const QString &path);
// Deletes a folder with everything in it. Links inside are removed, never followed; a link given
// as `path` is not a folder and is left alone. Throws when something could not be removed.
void DeleteFolder(const QString &path);
// Creates `destination` when missing and copies every file and subfolder of `source` into it,
// replacing files of the same names.
void CopyFolder(const QString &source, const QString &destination);

} // namespace FileSystem
