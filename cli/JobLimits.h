#pragma once

#include <QString>

// How many files a batch converts at once within the system's limits on open files and on
// processes, so that no job meets a limit half-way.
struct JobThreads
{
    // Threads to start, one file each at a time; 0 when the system leaves room for none, and the
    // files are converted one after the other in the calling thread.
    int threads = 0;
    // Why fewer than asked, e.g. "the limit of open files allows no more"; empty when all fit.
    QString why;
};

JobThreads ThreadsWithinLimits(int asked);

// Why fewer threads than planned run: the system refused to start the others.
extern const QString NoMoreThreads;

// Said once when fewer files are converted at once than asked.
QString FewerJobsLine(int running, int asked, const QString &why);
