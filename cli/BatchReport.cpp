/*
 * Turns items and outcomes into what the batch shows and writes. StatusOf picks one status per
 * item by a fixed precedence, and the JSON report lines, the terminal progress lines and the
 * summary all build on it. Report lines are JSON objects whose keys are written by hand in a fixed
 * order, with each value encoded by Qt. Names are made printable by Escaped, which copies valid
 * UTF-8 and writes any other byte as \xNN. OpenReport chooses standard output, a file or no report
 * at all.
 */
#include "BatchReport.h"

#include "convert/RunSummary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The length of the valid UTF-8 sequence at `i`, or 0.
int SequenceLength(const QByteArray &bytes, qsizetype i)
{
    const auto byte = [&](qsizetype at) { return uchar(bytes.at(at)); };
    const uchar lead = byte(i);
    int length = 0;
    char32_t code = 0;
    // ASCII is one byte. Lead bytes C2 to DF, E0 to EF and F0 to F4 give lengths 2, 3 and 4. C0,
    // C1, F5 and above, and stray continuation bytes are invalid.
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off at the end of the bytes is invalid.
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Two-byte overlongs cannot reach here, since C0 and C1 leads are refused. For example, E0 80
    // 80 decodes below 0x800 and ED A0 80 gives the surrogate D800, so both count as invalid.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return overlong || surrogate || code > 0x10FFFF ? 0 : length;
}

// Keys in the order a reader expects them; QJsonObject would sort them.
QByteArray JsonObject(const std::vector<std::pair<const char *, QJsonValue>> &members)
{
    QByteArray text = "{";
    // Keys are written as given, unescaped. Every caller shown passes plain literals.
    for (const auto &[key, value] : members) {
        if (text.size() > 1)
            text += ',';
        // A one-element array gives the value's JSON text between brackets.
        const QByteArray encoded = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // For example, the value "a" encodes as ["a"], and cutting the brackets leaves "a".
        text += '"' + QByteArray(key) + "\":" + encoded.mid(1, encoded.size() - 2);
    }
    return text + '}';
}

// A character that would act on the terminal instead of showing: codes below 32, 127 to 159.
bool IsControl(const QByteArray &bytes, qsizetype i, int length)
{
    const uchar lead = uchar(bytes.at(i));
    // One byte: C0 controls and DEL. Two bytes: lead C2 with a second byte up to 9F, which is
    // U+0080 to U+009F.
    if (length == 1)
        return lead < 32 || lead == 127;
    return length == 2 && lead == 0xC2 && uchar(bytes.at(i + 1)) <= 0x9F;
}

// Valid UTF-8 is copied and every other byte becomes \xNN, so the result always decodes cleanly. A
// backslash is doubled so a name containing "\x41" cannot pass for an escape. For example, byte FF
// gives "\xff", and tab gives "\x09" when controls are escaped too.
QString Escaped(const QByteArray &bytes, bool controlsToo)
{
    QByteArray text;
    auto escape = [&text](uchar byte) {
        text += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
    };
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = SequenceLength(bytes, i);
        if (length == 0) {
            escape(uchar(bytes.at(i++)));
        } else if (bytes.at(i) == '\\') {
            text += "\\\\";
            ++i;
        } else if (controlsToo && IsControl(bytes, i, length)) {
            for (const qsizetype end = i + length; i < end; ++i)
                escape(uchar(bytes.at(i)));
        } else {
            text += bytes.mid(i, length);
            i += length;
        }
    }
    return QString::fromUtf8(text);
}

QString ShownName(const BatchItem &item)
{
    // The raw bytes are shown when the path did not decode.
    return ShownText(item.path, item.pathBytes);
}

// Why an item was not converted, as its record and the summary give it.
QString ReasonOf(const BatchItem &item, const BatchOutcome &outcome, BatchStatus status)
{
    switch (status) {
    case BatchStatus::Converted:
        break;
    case BatchStatus::Skipped:
        return item.skipReason;
    case BatchStatus::NotStarted:
        return QStringLiteral("the batch stopped before it started");
    case BatchStatus::Replaced:
        return QStringLiteral("bitmaps replaced by a later input of the same page names");
    case BatchStatus::Failed:
        // A folder's own fail reason takes precedence over the conversion result's reason line.
        return item.failReason.isEmpty() ? ReasonLine(outcome.result) : item.failReason;
    }
    return QString();
}

// "first" or "first to last" of a list of bitmaps, as the terminal shows them.
QString Span(const QStringList &pages)
{
    // One bitmap shows alone; more show as the first and the last.
    if (pages.size() == 1)
        return ShownText(pages.first());
    return QStringLiteral("%1 to %2").arg(ShownText(pages.first()), ShownText(pages.last()));
}

// "1 file", "2 files".
QString Counted(int count, const QString &noun)
{
    // For example, Counted(0, "file") gives "0 files".
    return QString::number(count) + QLatin1Char(' ') + noun +
           (count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

BatchStatus StatusOf(const BatchItem &item, const BatchOutcome &outcome)
{
    // Precedence: a skip, an item's own failure, never started, a failed conversion, replaced,
    // converted. A failed conversion reports as failed even if a later file took its pages.
    if (!item.skipReason.isEmpty())
        return BatchStatus::Skipped;
    if (!item.failReason.isEmpty())
        return BatchStatus::Failed;
    if (!outcome.started)
        return BatchStatus::NotStarted;
    if (!outcome.result.converted())
        return BatchStatus::Failed;
    if (!outcome.replacedBy.isEmpty())
        return BatchStatus::Replaced;
    return BatchStatus::Converted;
}

QString StatusText(BatchStatus status)
{
    switch (status) {
    case BatchStatus::Converted:
        return QStringLiteral("converted");
    case BatchStatus::Failed:
        return QStringLiteral("failed");
    case BatchStatus::Replaced:
        return QStringLiteral("replaced");
    case BatchStatus::NotStarted:
        return QStringLiteral("not_started");
    case BatchStatus::Skipped:
        break;
    }
    // Skipped leaves the switch, so every path returns a text.
    return QStringLiteral("skipped");
}

BatchCounts CountBatch(const std::vector<BatchItem> &items,
                       const std::vector<BatchOutcome> &outcomes)
{
    BatchCounts counts;
    // Expects one outcome per item at the same index. Each item counts under exactly one status,
    // and pages are summed over all results, whatever their status.
    counts.inputs = int(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        switch (StatusOf(items[i], outcomes[i])) {
        case BatchStatus::Converted:
            ++counts.converted;
            break;
        case BatchStatus::Failed:
            ++counts.failed;
            break;
        case BatchStatus::Replaced:
            ++counts.replaced;
            break;
        case BatchStatus::Skipped:
            ++counts.skipped;
            break;
        case BatchStatus::NotStarted:
            ++counts.notStarted;
            break;
        }
        counts.pages += outcomes[i].result.pageCount();
    }
    return counts;
}

QString EscapedBytes(const QByteArray &bytes)
{
    // Controls are left in, since Qt's JSON encoding escapes them itself.
    return Escaped(bytes, false);
}

QString ShownText(const QString &path, const QByteArray &bytes)
{
    // A decoded path is shown through its UTF-8 bytes. Controls are escaped as well, so nothing
    // acts on the terminal.
    return Escaped(bytes.isEmpty() ? path.toUtf8() : bytes, true);
}

QByteArray ReportLine(const BatchItem &item, const BatchOutcome &outcome, PageFormat format)
{
    const FileResult &result = outcome.result;
    const BatchStatus status = StatusOf(item, outcome);
    // "input" is always the decoded path; "input_bytes" adds the escaped raw bytes when it did not
    // decode. "reason" appears for every status but converted.
    std::vector<std::pair<const char *, QJsonValue>> members{{"input", item.path}};
    if (!item.pathBytes.isEmpty())
        members.push_back({"input_bytes", EscapedBytes(item.pathBytes)});
    members.push_back({"status", StatusText(status)});
    if (status != BatchStatus::Converted)
        members.push_back({"reason", ReasonOf(item, outcome, status)});
    if (!result.ghostscriptSaid.isEmpty())
        members.push_back({"ghostscript", result.ghostscriptSaid});
    members.push_back({"format", FormatName(format)});
    members.push_back({"bitmaps", QJsonArray::fromStringList(result.pages)});
    members.push_back({"pages", result.pageCount()});
    if (!result.olderPages.isEmpty())
        members.push_back({"older_page", QJsonArray::fromStringList(result.olderPages)});
    if (!outcome.replacedBy.isEmpty())
        members.push_back({"replaced_by", outcome.replacedBy});
    // Rounded to milliseconds. For example, 1.23456 becomes qRound(1234.56) = 1235, which gives
    // 1.235.
    members.push_back({"seconds", qRound(outcome.seconds * 1000) / 1000.0});
    return JsonObject(members);
}

QByteArray ReportSummaryLine(const BatchCounts &counts, double seconds)
{
    // "summary": true sets this line apart from the item lines, which never carry that key.
    return JsonObject({{"summary", true},
                       {"inputs", counts.inputs},
                       {"converted", counts.converted},
                       {"failed", counts.failed},
                       {"replaced", counts.replaced},
                       {"skipped", counts.skipped},
                       {"not_started", counts.notStarted},
                       {"pages", counts.pages},
                       {"seconds", qRound(seconds * 1000) / 1000.0}});
}

QIODevice *OpenReport(const QString &name, QFile &file, QIODevice *standardOutput,
                      QIODevice::OpenMode mode, QString &error)
{
    // "-" means standard output. When standard output is closed, null is returned with an error
    // set, while an empty name gives null and no error, meaning no report.
    if (name == QLatin1String("-")) {
        if (!standardOutput)
            error = QStringLiteral("cannot write the report -: standard output is closed");
        return standardOutput;
    }
    if (name.isEmpty())
        return nullptr;
    file.setFileName(name);
    // Unbuffered skips Qt's own buffer, so each line goes to the file as it is written. The
    // caller's mode adds to write-only.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered | mode)) {
        error = QStringLiteral("cannot write the report %1: %2").arg(name, file.errorString());
        return nullptr;
    }
    return &file;
}

QString ProgressLine(const BatchItem &item, const BatchOutcome &outcome, int done, int total,
                     bool moreToCome)
{
    const FileResult &result = outcome.result;
    // For example, "[3/10+] a.ps: 2 pages, a-1.png to a-2.png". The "+" says more inputs may still
    // come, so the total may grow.
    QString line = QStringLiteral("[%1/%2%3] %4: ")
                       .arg(done)
                       .arg(total)
                       .arg(moreToCome ? QStringLiteral("+") : QString(), ShownName(item));
    if (!item.failReason.isEmpty())
        return line + QStringLiteral("not converted, ") + ShownText(item.failReason);
    if (result.converted())
        return line +
               (result.pageCount() == 1 ? QStringLiteral("1 page, ")
                                        : QStringLiteral("%1 pages, ").arg(result.pageCount())) +
               Span(result.pages);
    // A conversion that did not succeed gives its reason line and Ghostscript's non-empty output
    // lines, joined by "; " to keep one line.
    line += QStringLiteral("not converted, ") + ShownText(ReasonLine(result));
    if (!result.ghostscriptSaid.isEmpty())
        line += QStringLiteral(" (") +
                ShownText(result.ghostscriptSaid.split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                              .join(QStringLiteral("; "))) +
                QLatin1Char(')');
    return line;
}

QStringList SummaryLines(const std::vector<BatchItem> &items,
                         const std::vector<BatchOutcome> &outcomes)
{
    const BatchCounts counts = CountBatch(items, outcomes);
    // For example, "Converted 3 of 5 files, 12 pages written.".
    QStringList lines{QStringLiteral("Converted %1 of %2, %3 written.")
                          .arg(counts.converted)
                          .arg(Counted(counts.toConvert(), QStringLiteral("file")),
                               Counted(counts.pages, QStringLiteral("page")))};
    QStringList notConverted;
    QStringList replaced;
    QStringList olderPagesRemain;
    QStringList skipped;
    bool ghostscriptMissing = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const BatchStatus status = StatusOf(items[i], outcomes[i]);
        const FileResult &result = outcomes[i].result;
        const QString name = ShownName(items[i]) + QStringLiteral(": ");
        // Each item joins at most one list. A missing Ghostscript is checked before Failed, so
        // those items give one notice instead of a line each. Older pages remaining are listed
        // whatever the status.
        if (status == BatchStatus::Skipped)
            skipped << name + items[i].skipReason;
        else if (result.failure == FailureReason::GhostscriptNotFound)
            ghostscriptMissing = true;
        else if (status == BatchStatus::Failed)
            notConverted << name + ShownText(ReasonOf(items[i], outcomes[i], status));
        else if (status == BatchStatus::Replaced)
            replaced << name + QStringLiteral("by ") + ShownText(outcomes[i].replacedBy);
        if (!result.olderPages.isEmpty())
            olderPagesRemain << name + Span(result.olderPages);
    }
    if (ghostscriptMissing)
        lines << GhostscriptMissingText;
    // Each non-empty list gets its heading, with entries indented by two spaces, one per line.
    auto listed = [&lines](const QString &heading, const QStringList &entries) {
        if (!entries.isEmpty())
            lines << heading + QStringLiteral("\n  ") + entries.join(QStringLiteral("\n  "));
    };
    listed(QStringLiteral("Not converted:"), notConverted);
    listed(QStringLiteral("Bitmaps taken over by a later file of the same page names:"), replaced);
    listed(QStringLiteral("Fewer pages than the bitmaps already there; older pages remain, from:"),
           olderPagesRemain);
    listed(QStringLiteral("Skipped by the folder search (%1):").arg(skipped.size()), skipped);
    if (counts.notStarted > 0)
        lines << (counts.notStarted == 1
                      ? QStringLiteral("Not started: 1 file.")
                      : QStringLiteral("Not started: %1 files.").arg(counts.notStarted));
    return lines;
}
