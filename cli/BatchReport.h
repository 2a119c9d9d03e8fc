#pragma once

#include "BatchInputs.h"

#include "convert/FileConversion.h"
#include "convert/PageFormat.h"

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
    bool started = false; // false for a file that a stop kept from starting
    // The later input whose bitmaps took the names of this one's; `result.pages` then holds
    // only the bitmaps this one still owns.
    QString replacedBy;
};

enum class BatchStatus { Converted, Failed, Replaced, Skipped, NotStarted };

BatchStatus StatusOf(const BatchItem &item, const BatchOutcome &outcome);
// "converted", "failed", "replaced", "skipped" or "not_started".
QString StatusText(BatchStatus status);

// How many inputs of a batch came to each status, and the bitmaps they own.
struct BatchCounts
{
    int inputs = 0;
    int converted = 0;
    int failed = 0;
    int replaced = 0;
    int skipped = 0;
    int notStarted = 0;
    int pages = 0;

    // The inputs that were to be converted: all but the skipped ones.
    int toConvert() const { return inputs - skipped; }
};

BatchCounts CountBatch(const std::vector<BatchItem> &items,
                       const std::vector<BatchOutcome> &outcomes);

// Bytes as text without loss: each byte that is not part of valid UTF-8 as \xHH, and the
// backslash doubled.
QString EscapedBytes(const QByteArray &bytes);

// Text, such as a path, as the terminal shows it: as EscapedBytes, control characters as \xHH
// too, so that no name (nor what a document prints) can move the cursor or pass for another
// line. `bytes` are the text's own where they do not decode.
QString ShownText(const QString &path, const QByteArray &bytes = {});

// The machine-readable record of one item: one JSON object on one line, with the input, its
// status, the reason when it was not converted, the `format` of its pages, the page files it owns
// (under the key "bitmaps", whatever their format), the pages and the seconds.
QByteArray ReportLine(const BatchItem &item, const BatchOutcome &outcome, PageFormat format);

// The last line of a report: how many inputs came to each status, with the pages and seconds of
// the whole batch.
QByteArray ReportSummaryLine(const BatchCounts &counts, double seconds);

// Where `--report NAME` writes: standard output for "-", the file NAME opened in `file` with
// `mode` added (Truncate for a batch, Append for a watch), or nothing without a name. Null with
// `error` set when the file cannot be opened, or for "-" when standard output is closed.
QIODevice *OpenReport(const QString &name, QFile &file, QIODevice *standardOutput,
                      QIODevice::OpenMode mode, QString &error);

// The progress line of one item for the terminal: "[3/10] path: 2 pages, first to last" or the
// reason it was not converted with Ghostscript's last words. While more inputs may come, the
// total so far is followed by "+".
QString ProgressLine(const BatchItem &item, const BatchOutcome &outcome, int done, int total,
                     bool moreToCome);

// The closing summary in prose, line by line; its counts are the report's.
QStringList SummaryLines(const std::vector<BatchItem> &items,
                         const std::vector<BatchOutcome> &outcomes);
