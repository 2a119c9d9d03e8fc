/*
 * Keeps a Failure's number and text, and turns the errno of a failed system call into a Failure.
 * FailFromErrno never returns normally, so callers put it where control must not go on.
 */
#include "Failure.h"

#include <cerrno>
#include <cstring>

// The description also goes to runtime_error, so what() carries the same text for a handler that
// catches only std::exception.
Failure::Failure(int number, const QString &description)
    : std::runtime_error(description.toStdString()), failureNumber(number),
      failureDescription(description)
{}

void FailFromErrno(int error, const QString &what, const QString &path)
{
    const QString detail =
        QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error)));
    // Each error number maps to one classic number, and any number not listed falls to
    // PathFileAccessError (75). For example, ENOENT from opening a missing file throws
    // PathNotFound (76) with the text "Cannot read <path>: <strerror text>".
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        throw Failure(Failure::PathNotFound, detail);
    case EACCES:
    case EPERM:
        throw Failure(Failure::PermissionDenied, detail);
    case ENOMEM:
        throw Failure(Failure::OutOfMemory, detail);
    case ENOSPC:
    case EDQUOT:
        throw Failure(Failure::DiskFull, detail);
    case EMFILE:
    case ENFILE:
        throw Failure(Failure::TooManyFiles, detail);
    default:
        throw Failure(Failure::PathFileAccessError, detail);
    }
}
