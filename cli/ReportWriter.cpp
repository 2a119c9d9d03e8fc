/*
 * Writes report lines from any thread under one mutex and keeps the first failure, from a failed
 * write or from a pipe reader that left, then calls broken once.
 */
#include "ReportWriter.h"

#include <QFileDevice>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>

ReportWriter::ReportWriter(QIODevice *device, PageFormat format, std::function<void()> broken)
    : device(device), format(format), broken(std::move(broken))
{}

ReportWriter::~ReportWriter() = default;

void ReportWriter::watchReader()
{
    const auto *file = qobject_cast<QFileDevice *>(device);
    struct stat info;
    // Only a pipe is watched; for other devices a failed write is the only sign.
    if (!file || file->handle() < 0 || ::fstat(file->handle(), &info) != 0 ||
        !S_ISFIFO(info.st_mode))
        return;
    const int fd = file->handle();
    // The write end of a pipe polls as an error once no reader is left; asking for input
    // asks for nothing else.
    readerWatch = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(readerWatch.get(), &QSocketNotifier::activated, [this, fd] {
        pollfd end{fd, 0, 0};
        // Events of 0 still report POLLERR and POLLHUP. The notifier is disabled first so it does
        // not fire again.
        if (::poll(&end, 1, 0) == 1 && (end.revents & (POLLERR | POLLHUP)) != 0) {
            readerWatch->setEnabled(false);
            fail(QString::fromLocal8Bit(std::strerror(EPIPE)));
        }
    });
}

void ReportWriter::write(const std::vector<std::pair<BatchItem, BatchOutcome>> &records)
{
    if (!device)
        return;
    for (const auto &[item, outcome] : records)
        writeLine(ReportLine(item, outcome, format));
}

void ReportWriter::writeSummary(const BatchCounts &counts, double seconds)
{
    writeLine(ReportSummaryLine(counts, seconds));
}

QString ReportWriter::failure() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return problem;
}

void ReportWriter::writeLine(const QByteArray &line)
{
    QString why;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Once a problem is kept, later lines are dropped. A write counts only when it took the
        // whole line with its line feed.
        if (!device || !problem.isEmpty() || device->write(line + '\n') == line.size() + 1)
            return;
        why = device->errorString();
    }
    // fail runs after the lock is released because it takes the same mutex.
    fail(why);
}

void ReportWriter::fail(const QString &why)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!problem.isEmpty())
            return;
        problem = why;
    }
    // broken runs outside the lock, so it may call failure() without blocking.
    broken();
}
