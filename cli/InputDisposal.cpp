/*
 * Moves a finished or failed input into a folder without ever replacing a file there.
 * MoveIntoFolder tries the plain name and then numbered ones from NumberedName. For each name it
 * first claims the reason file with an exclusive create, then renames with RenameWithoutReplacing,
 * so a taken name of either kind moves on to the next number.
 */
#include "InputDisposal.h"

#include "support/PathHelpers.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Enough for any folder a person keeps; beyond it something else is wrong.
constexpr int MostNumbers = 1000000;

bool Exists(const QByteArray &path)
{
    struct stat status;
    // Any lstat error other than ENOENT counts as existing, so the plain rename below is refused
    // when the name might be there.
    return ::lstat(path.constData(), &status) == 0 || errno != ENOENT;
}

// Writes `text` and a line feed into a new file at `path`: 0, or the error number (EEXIST when
// a file of that name exists). A failed write leaves no file.
int WriteNewFile(const QString &path, const QString &text)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the create fail with EEXIST instead of opening a file that is already there.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    int error = 0;
    // A short write continues from where it stopped and EINTR retries; any other error ends the
    // loop.
    for (qsizetype done = 0; done < bytes.size() && error == 0;) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written > 0)
            done += written;
        else if (errno != EINTR)
            error = errno;
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlink(name.constData());
    return error;
}

} // namespace

QString NumberedName(const QString &name, int number)
{
    if (number == 0)
        return name;
    const QString stem = RemoveExtension(name);
    return stem + QLatin1Char('.') + QString::number(number) + name.mid(stem.size());
}

QString ReasonFileName(const QString &name)
{
    return name + QStringLiteral(".reason.txt");
}

int RenameWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return 0;
    // Only a missing RENAME_NOREPLACE falls through; any other error, EEXIST among them, is the
    // answer.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    if (::link(source.constData(), target.constData()) == 0) {
        // link fails with EEXIST when the target exists; when the old name cannot be removed, the
        // new link goes too, so the file keeps one name.
        if (::unlink(source.constData()) == 0)
            return 0;
        const int error = errno;
        ::unlink(target.constData());
        return error;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return errno;
    if (Exists(target))
        return EEXIST;
    return ::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
}

Disposal MoveIntoFolder(const QString &path, const QString &folder, const QString &reason)
{
    const QString name = FileNamePart(path);
    for (int number = 0; number < MostNumbers; ++number) {
        const QString target = CleanPath(folder + QLatin1Char('/') + NumberedName(name, number));
        if (!reason.isEmpty()) {
            const int error = WriteNewFile(ReasonFileName(target), reason);
            // The reason's name is taken: for report.ps that moves on to report.1.ps.
            if (error == EEXIST)
                continue;
            if (error != 0)
                return {QString(), error};
        }
        const int error = RenameWithoutReplacing(path, target);
        if (error == 0)
            return {target, 0};
        // The reason written for this number is removed, so no reason is left without its input.
        if (!reason.isEmpty())
            QFile::remove(ReasonFileName(target));
        if (error != EEXIST)
            return {QString(), error};
    }
    return {QString(), EEXIST};
}
