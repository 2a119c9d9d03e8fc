#pragma once

#include "BatchReport.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class QIODevice;
class QSocketNotifier;

// Writes the report's lines, and tells at once when the report can no longer be written: a
// write that fails, or the reader of its pipe gone (`--report - | head -1`), so that the batch
// stops instead of converting for nobody.
class ReportWriter
{
public:
    // No device: no report. `broken` is called once, from the thread that found it out. The
    // pages are of `format`.
    ReportWriter(QIODevice *device, PageFormat format, std::function<void()> broken);
    ~ReportWriter();
    ReportWriter(const ReportWriter &) = delete;
    ReportWriter &operator=(const ReportWriter &) = delete;

    // From the thread with the event loop: watches a pipe's reader while the batch runs.
    void watchReader();
    // From any thread: the records' lines, in the order given.
    void write(const std::vector<std::pair<BatchItem, BatchOutcome>> &records);
    void writeSummary(const BatchCounts &counts, double seconds);

    // Why the report could not be written; empty while it could.
    QString failure() const;

private:
    void writeLine(const QByteArray &line);
    void fail(const QString &why);

    QIODevice *device;
    const PageFormat format;
    std::function<void()> broken;
    std::unique_ptr<QSocketNotifier> readerWatch;
    mutable std::mutex mutex;
    QString problem;
};
