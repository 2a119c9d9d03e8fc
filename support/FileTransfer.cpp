/*
 * Moves file content with raw descriptors: copying, writing, moving to a free name and gunzipping.
 * Descriptor closes each descriptor on every exit, and its close() lets a write error reported at
 * close become a Failure. CopyContent is shared by the copy and the cross-file-system move.
 * CreateReplacing opens each target, and its O_NOFOLLOW makes opening fail when the target name is
 * a link.
 */
#include "FileTransfer.h"

#include "support/Failure.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#include <zlib.h>

namespace {

QByteArray Encoded(const QString &path)
{
    return QFile::encodeName(path);
}

class Descriptor
{
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd; }
    // Closes now, so that a failed final write shows.
    int close()
    {
        // fd is set to -1 so that the destructor does not close the descriptor a second time.
        const int result = ::close(fd);
        fd = -1;
        return result;
    }

private:
    int fd;
};

int OpenSource(const QString &path)
{
    const int fd = ::open(Encoded(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        FailFromErrno(errno, QStringLiteral("Cannot read"), path);
    return fd;
}

void WriteAll(int to, const char *data, ssize_t size, const QString &toPath)
{
    // write may take fewer bytes than asked, so the loop resumes from the part already written
    // until size bytes are out.
    for (ssize_t written = 0; written < size;) {
        const ssize_t part = ::write(to, data + written, size_t(size - written));
        if (part < 0 && errno == EINTR)
            continue;
        if (part < 0)
            FailFromErrno(errno, QStringLiteral("Cannot write"), toPath);
        written += part;
    }
}

int CreateReplacing(const QString &path)
{
    // O_TRUNC empties an existing file, and 0666 is narrowed by the process umask.
    const int fd = ::open(Encoded(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        FailFromErrno(errno, QStringLiteral("Cannot write"), path);
    return fd;
}

// Copies the whole content; the kernel does the work where it can.
void CopyContent(int from, int to, const QString &fromPath, const QString &toPath)
{
    bool kernelCopy = true;
    std::vector<char> buffer;
    for (;;) {
        ssize_t done = -1;
        if (kernelCopy) {
            // Each call asks the kernel to copy up to 1 GiB (1 << 30) from the current offsets. A
            // call that returns 0 means the end of the source.
            done = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
            // These errors mean the kernel cannot copy between these files, so the loop switches
            // to read and write and starts again.
            if (done < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                             errno == EOPNOTSUPP || errno == EPERM)) {
                kernelCopy = false;
                continue;
            }
        } else {
            // The 1 MiB buffer is only allocated once kernel copying has been given up.
            buffer.resize(1 << 20);
            done = ::read(from, buffer.data(), buffer.size());
            if (done > 0)
                WriteAll(to, buffer.data(), done, toPath);
        }
        if (done == 0)
            return;
        if (done < 0) {
            // An interrupted call is retried; any other error becomes a Failure that names both
            // paths.
            if (errno == EINTR)
                continue;
            FailFromErrno(errno, QStringLiteral("Cannot copy %1 to").arg(fromPath), toPath);
        }
    }
}

} // namespace

void CopyFileReplacing(const QString &from, const QString &to)
{
    Descriptor source(OpenSource(from));
    Descriptor target(CreateReplacing(to));
    CopyContent(source.get(), target.get(), from, to);
    if (target.close() != 0)
        FailFromErrno(errno, QStringLiteral("Cannot write"), to);
}

void WriteFileReplacing(const QString &path, QByteArrayView data)
{
    Descriptor target(CreateReplacing(path));
    WriteAll(target.get(), data.data(), data.size(), path);
    if (target.close() != 0)
        FailFromErrno(errno, QStringLiteral("Cannot write"), path);
}

bool MoveToNewName(const QString &from, const QString &to)
{
    // RENAME_NOREPLACE makes the kernel refuse an existing target, so no other process can slip a
    // file in between a check and the rename.
    if (::renameat2(AT_FDCWD, Encoded(from).constData(), AT_FDCWD, Encoded(to).constData(),
                    RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // Another file system, or one that cannot rename without replacing: a copy does.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS)
        FailFromErrno(errno, QStringLiteral("Cannot move %1 to").arg(from), to);

    Descriptor source(OpenSource(from));
    // O_EXCL gives the copy the same rule as the rename: a target created meanwhile makes the move
    // return false.
    const int fd =
        ::open(Encoded(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST)
        return false;
    if (fd < 0)
        FailFromErrno(errno, QStringLiteral("Cannot write"), to);
    Descriptor target(fd);
    // A failed copy removes the partial target and rethrows, leaving the source in place. After a
    // successful copy, the source is unlinked.
    try {
        CopyContent(source.get(), target.get(), from, to);
        if (target.close() != 0)
            FailFromErrno(errno, QStringLiteral("Cannot write"), to);
    } catch (const Failure &) {
        ::unlink(Encoded(to).constData());
        throw;
    }
    ::unlink(Encoded(from).constData());
    return true;
}

bool IsGzipFile(const QString &path)
{
    QFile file(path);
    // The file must open and its first two bytes must equal the gzip signature, so a file shorter
    // than two bytes gives false.
    return file.open(QIODevice::ReadOnly) && file.read(2) == QByteArrayLiteral("\x1f\x8b");
}

Decompression DecompressFileReplacing(const QString &from, const QString &to, qint64 maxBytes)
{
    const int fd = OpenSource(from);
    // After gzdopen succeeds, the descriptor belongs to the gzip stream, and gzclose in the scope
    // guard closes it. A failed gzdopen is reported as ENOMEM.
    const gzFile source = ::gzdopen(fd, "rb");
    if (!source) {
        ::close(fd);
        FailFromErrno(ENOMEM, QStringLiteral("Cannot read"), from);
    }
    const auto closeSource = qScopeGuard([source] { ::gzclose(source); });
    Descriptor target(CreateReplacing(to));
    // The target is closed before it is unlinked, so a damaged or oversized stream leaves no file
    // named `to`.
    auto refused = [&](Decompression why) {
        target.close();
        ::unlink(Encoded(to).constData());
        return why;
    };
    std::vector<char> buffer(1 << 20);
    qint64 total = 0;
    for (;;) {
        const int done = ::gzread(source, buffer.data(), unsigned(buffer.size()));
        int error = Z_OK;
        ::gzerror(source, &error);
        // Z_ERRNO means the file itself could not be read, which throws. Any other gzip error only
        // marks the data as damaged.
        if (done < 0 && error == Z_ERRNO)
            FailFromErrno(errno, QStringLiteral("Cannot read"), from);
        // A stream cut short ends with Z_BUF_ERROR instead of Z_OK.
        if (done < 0 || (done == 0 && error != Z_OK))
            return refused(Decompression::Damaged);
        if (done == 0)
            break;
        total += done;
        // The limit is checked before the part is written, so a refused stream never writes past
        // maxBytes. With the 4 GiB bound and 1 MiB reads, the refusal comes at the read that
        // passes 4096 MiB.
        if (total > maxBytes)
            return refused(Decompression::TooLarge);
        WriteAll(target.get(), buffer.data(), done, to);
    }
    if (target.close() != 0)
        FailFromErrno(errno, QStringLiteral("Cannot write"), to);
    return Decompression::Done;
}
