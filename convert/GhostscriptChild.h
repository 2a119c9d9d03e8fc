#pragma once

#include "ScriptRunner.h"

#include <QString>

#include <sys/types.h>

class QProcess;

// How every process that runs Ghostscript is started, a stage's script or the resident
// Ghostscript alike: in `folder`, in a process group of its own that the guard lists before
// anything runs in it, with the file size and memory capped, no inherited pipes, GS_OPTIONS
// removed (it could switch -dSAFER off) and TMPDIR set to `temporaryFolder`, the one folder
// besides its output that Ghostscript lets a document write in.
namespace GhostscriptChild {

void Prepare(QProcess &process, const QString &folder, const QString &temporaryFolder,
             qint64 memoryLimit);

// Why a Ghostscript cannot be started now, before anything is forked: no guard can be had, or
// too few descriptors are left. 0 when it can.
int StartError();

// After a successful start: the group that the process leads, made sure of from this side too,
// so that a stop right after the fork cannot miss it.
pid_t GroupOf(const QProcess &process);

// The system's error number of a process that could not be started.
int StartErrno(const QProcess &process);

// The launch failure of a process that could not be started.
LaunchFailure StartFailure(const QProcess &process);

// Ends the group led by the running `process` at once, whatever runs in it.
void KillGroup(QProcess &process, pid_t group);
// Once the process that led `group` has ended: ends whatever it left running in the group.
void KillGroupLeftBehind(pid_t group);

} // namespace GhostscriptChild
