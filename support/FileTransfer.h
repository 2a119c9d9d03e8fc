#pragma once

#include <QByteArrayView>
#include <QString>

// Copies `from` to `to`, replacing a file of that name. Throws a Failure.
void CopyFileReplacing(const QString &from, const QString &to);

// Writes `data` as the whole content of `path`, replacing a file of that name. Throws a Failure.
void WriteFileReplacing(const QString &path, QByteArrayView data);

// Gives the file `from` the name `to`, which no file may have yet: a rename on the same file
// system, else a copy, after which `from` is removed. False, with nothing changed, when `to`
// exists. Throws a Failure; `from` stays and no `to` is left when the move failed.
bool MoveToNewName(const QString &from, const QString &to);

// True when the file `path` begins with the gzip signature.
bool IsGzipFile(const QString &path);

enum class Decompression { Done, Damaged, TooLarge };

// A compressed document larger than this once decompressed is refused before it fills the work
// folder's disk: the bound of the files Ghostscript may write.
inline constexpr qint64 MaxDecompressedSize = 4ll << 30;

// Writes the data of the gzip file `from` to `to`, replacing a file of that name. Damaged (cut
// short or corrupt) data, or more than `maxBytes` of it, leaves no `to`. Throws a Failure when a
// file cannot be read or written.
Decompression DecompressFileReplacing(const QString &from, const QString &to, qint64 maxBytes);
