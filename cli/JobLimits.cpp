#include "JobLimits.h"

#include "support/SystemLimits.h"

#include <algorithm>

namespace {

// A job's thread and its event loop, its work folder's lock, the watch over its files, a
// running stage's pipes and process descriptor, and files being copied, with room to spare.
constexpr long DescriptorsPerJob = 12;
// For the report, the file lists and the folders read while the jobs run.
constexpr long DescriptorsKept = 16;
// The job's thread, the script's shell and Ghostscript.
constexpr long ProcessesPerJob = 3;
// The guard, or the one that replaces it.
constexpr long ProcessesKept = 1;

long JobsWithin(long free, long kept, long perJob)
{
    return std::max(free - kept, 0L) / perJob;
}

} // namespace

const QString NoMoreThreads = QStringLiteral("no more threads could be started");

JobThreads ThreadsWithinLimits(int asked)
{
    JobThreads plan{asked, QString()};
    const long forDescriptors =
        JobsWithin(SystemLimits::FreeDescriptors(), DescriptorsKept, DescriptorsPerJob);
    if (forDescriptors < plan.threads)
        plan = {int(forDescriptors), QStringLiteral("the limit of open files allows no more")};
    const long freeProcesses = SystemLimits::FreeProcesses();
    if (freeProcesses < 0)
        return plan;
    const long forProcesses = JobsWithin(freeProcesses, ProcessesKept, ProcessesPerJob);
    if (forProcesses < plan.threads)
        plan = {int(forProcesses), QStringLiteral("the process limit allows no more")};
    return plan;
}

QString FewerJobsLine(int running, int asked, const QString &why)
{
    return QStringLiteral("quorvane: converting %1 %2 at once, not %3: %4")
        .arg(running)
        .arg(running == 1 ? QStringLiteral("file") : QStringLiteral("files"))
        .arg(asked)
        .arg(why);
}
