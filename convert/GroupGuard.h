#pragma once

#include <sys/types.h>

// Ghostscript runs in process groups of its own, which outlive the program when it is killed:
// a parent-death signal reaches only a direct child, and Ghostscript is the script's child. So a
// small guard process, forked once, keeps the list of the groups in hand and kills each one
// that is still listed the moment the program's end of their connection closes, however the
// program ended.
namespace GroupGuard {

// The guard's end of the connection for telling it about groups; starts the guard on first use.
// -1 when it could not be started (the groups are then still stopped by the program itself).
int Channel();

// In the child between fork and exec, before the script runs: lists the child's own group.
// Async-signal-safe.
void ListOwnGroup(int channel);

// After the group has ended.
void Unlist(pid_t group);

} // namespace GroupGuard
