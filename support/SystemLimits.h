#pragma once

// The system's limits on open files and on processes, read so that a run fits within them
// instead of failing half-way.
namespace SystemLimits {

// Each job holds descriptors of its own, and a shell's soft limit is often far below the hard
// one: the program takes all it may.
void RaiseOpenFileLimit();

// Descriptors this process may still open: the soft limit less those open now.
long FreeDescriptors();

// Processes the user may still start, threads counted as processes as the system counts them:
// the process limit less the user's processes now. -1 where no limit applies.
long FreeProcesses();

// EMFILE or ENFILE when `needed` more descriptors cannot be had now, else 0.
int DescriptorShortage(int needed);

} // namespace SystemLimits
