/*
 * Helpers that fit a test process to its surroundings. They isolate the user folders, give the
 * build-time source paths, read and write files, set limits that leave a child unable to make
 * threads, and read /proc into ProcessStat records that ChildProcesses filters.
 */
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

void IsolateUserFolders()
{
    // The folder is static, so it lives until the process ends, and a second call reuses the same
    // root.
    static QTemporaryDir root;
    const QString base = root.path();
    for (const char *name : {"home", "config", "tmp", "runtime"})
        QDir(base).mkpath(QLatin1String(name));
    // The runtime folder is owner-only, as the XDG base directory rules require of it.
    QFile::setPermissions(base + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", (base + QStringLiteral("/runtime")).toUtf8());
    qputenv("HOME", (base + QStringLiteral("/home")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (base + QStringLiteral("/config")).toUtf8());
    qputenv("TMPDIR", (base + QStringLiteral("/tmp")).toUtf8());
}

QString DistFolder()
{
    // Both paths come from macros defined at build time.
    return QStringLiteral(QUORVANE_DIST_DIR);
}

QString TestDataFolder()
{
    return QStringLiteral(QUORVANE_TEST_DATA_DIR);
}

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // On failure QVERIFY and QCOMPARE mark the test failed and return from this function, so a
    // failed open skips the write, but the caller carries on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray FileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void ForbidThreads()
{
    // A new thread's stack is as large as the stack limit, and cannot be had above the address
    // space limit.
    const struct rlimit stack = {4ull << 30, 4ull << 30};
    // The 4 GiB stack limit is larger than the 3 GiB address-space limit, so no thread stack can
    // be mapped. If either limit cannot be set, the child exits with 125 before the program runs.
    const struct rlimit space = {3ull << 30, 3ull << 30};
    if (::setrlimit(RLIMIT_STACK, &stack) != 0 || ::setrlimit(RLIMIT_AS, &space) != 0)
        ::_exit(125);
}

QList<ProcessStat> Processes()
{
    QList<ProcessStat> processes;
    // Entries that give no readable stat file read as empty bytes and are skipped by the check
    // below.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = FileContents(QStringLiteral("/proc/%1/stat").arg(entry));
        // The name is in parentheses and may hold spaces or ')' itself, so the last ')' is the one
        // that closes it.
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // The text after ") " starts with state, parent and group. For "12 (gs) S 7 12 ..." the
        // fields are "S", "7" and "12".
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 3)
            continue;
        processes.append({stat.left(open).trimmed().toLongLong(), fields[1].toLongLong(),
                          fields[2].toLongLong(), fields[0].at(0),
                          stat.mid(open + 1, close - open - 1)});
    }
    return processes;
}

QList<qint64> ChildProcesses(qint64 parent, const QByteArray &name)
{
    QList<qint64> children;
    for (const ProcessStat &process : Processes()) {
        // The state is not checked, so zombies are included.
        if (process.parent == parent && process.name == name)
            children << process.pid;
    }
    return children;
}
