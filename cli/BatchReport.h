#pragma once

#include "BatchInputs.h"

#include "convert/FileConversion.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <vector>

// What became of one item of a batch.
struct BatchOutcome
{
    FileResult result;
    double seconds = 0;
};

enum class BatchStatus { Converted, Failed, Skipped };

BatchStatus StatusOf(const BatchItem &item, const BatchOutcome &outcome);
// "converted", "failed" or "skipped".
QString StatusText(BatchStatus status);

// Bytes as text without loss: each byte that is not part of valid UTF-8 as \xHH, and the
// backslash doubled.
QString EscapedBytes(const QByteArray &bytes);

// The machine-readable record of one item: one JSON object on one line, with the input, its
// status, the reason when it was not converted, the bitmaps written, the pages and the seconds.
QByteArray ReportLine(const BatchItem &item, const BatchOutcome &outcome);

// The last line of a report: how many inputs were converted, failed and skipped, with the pages
// and seconds of the whole batch.
QByteArray ReportSummaryLine(const std::vector<BatchItem> &items,
                             const std::vector<BatchOutcome> &outcomes, double seconds);

// Where `--report NAME` writes: standard output for "-", the file NAME opened in `file` with
// `mode` added (Truncate for a batch, Append for a watch), or nothing without a name. Null with
// `error` set when the file cannot be opened.
QIODevice *OpenReport(const QString &name, QFile &file, QIODevice *standardOutput,
                      QIODevice::OpenMode mode, QString &error);

// The progress line of one item for the terminal: "[3/10] path: 2 pages, first to last" or the
// reason it was not converted with Ghostscript's last words.
QString ProgressLine(const BatchItem &item, const BatchOutcome &outcome, int done, int total);

// The closing summary in prose, line by line.
QStringList SummaryLines(const std::vector<BatchItem> &items,
                         const std::vector<BatchOutcome> &outcomes);
