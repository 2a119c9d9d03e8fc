#pragma once

#include <memory>
#include <sys/types.h>

class QSocketNotifier;

// Ghostscript runs in process groups of its own, which outlive the program when it is killed:
// a parent-death signal reaches only a direct child, and Ghostscript is the script's child. So a
// small guard process keeps the list of the groups in hand and kills each one that is still
// listed the moment the program's end of their connection closes, however the program ended.
// The program keeps its own record of the groups, so that a guard that ends first is replaced by
// one that holds them all; where none can be started, the groups are ended at once.
namespace GroupGuard {

// 0 when a guard runs, one being started where none does; else the system's error number.
int Ready();

// The descriptor on which a child lists its own group. Its number stays the same for the
// program's life, so a child forked while the guard is replaced reaches the old guard or the new
// one, never an unrelated file that took the number.
int Channel();

// In the child between fork and exec, before the script runs: lists the child's own group.
// Async-signal-safe.
void ListOwnGroup(int channel);

// In the program once the child has started: records the group, so that a later guard holds it
// too. False when no guard runs and none can be started; the caller then ends the group.
bool List(pid_t group);

// After the group has ended. 0, or the system's error number that kept a guard from starting
// when the group was ended for want of one.
int Unlist(pid_t group);

// While it lives, the calling thread's event loop notices at once when the guard ends, and
// replaces it. Made by each running stage, so that every group in hand is watched for.
class Watch
{
public:
    Watch();
    ~Watch();
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

private:
    std::unique_ptr<QSocketNotifier> notifier;
};

} // namespace GroupGuard
