#pragma once

#include <QString>

#include <stdexcept>

// A failure that a trapped procedure reports in the application error box. The numbers follow
// the classic run-time error numbers, so "Permission denied" is 70 wherever it comes from.
class Failure : public std::runtime_error
{
public:
    Failure(int number, const QString &description);

    int number() const { return failureNumber; }
    QString description() const { return failureDescription; }

    static constexpr int OutOfMemory = 7;
    static constexpr int TypeMismatch = 13;
    static constexpr int FileNotFound = 53;
    static constexpr int DiskFull = 61;
    static constexpr int TooManyFiles = 67;
    static constexpr int PermissionDenied = 70;
    static constexpr int PathFileAccessError = 75;
    static constexpr int PathNotFound = 76;

private:
    int failureNumber;
    QString failureDescription;
};

// Turns the errno of a failed file-system call into a Failure about `path`.
[[noreturn]] void FailFromErrno(int error, const QString &what, const QString &path);
