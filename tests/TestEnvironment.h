#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Points HOME, the configuration folder and the temporary folder of this test process at fresh
// temporary folders, so that no test touches the user's own settings or files.
void IsolateUserFolders();

// The shipped files of the source tree and the test fixtures.
QString DistFolder();
QString TestDataFolder();

// Writes `bytes` to `path`, failing the test when it cannot.
void WriteFile(const QString &path, const QByteArray &bytes);
// The bytes of `path`; empty when it cannot be read.
QByteArray FileContents(const QString &path);

// For a child process, before it starts: no thread can be made in it, for a thread's stack no
// longer fits in its address space.
void ForbidThreads();

struct ProcessStat
{
    qint64 pid = 0;
    qint64 parent = 0;
    qint64 group = 0;
    char state = '?';
    QByteArray name;
};

// Every process of the machine, from /proc/PID/stat: "pid (name) state parent group ...".
QList<ProcessStat> Processes();

// The children of process `parent` whose name is `name`, ended ones not yet reaped included.
QList<qint64> ChildProcesses(qint64 parent, const QByteArray &name);
