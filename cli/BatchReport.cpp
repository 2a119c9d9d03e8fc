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
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return overlong || surrogate || code > 0x10FFFF ? 0 : length;
}

// Keys in the order a reader expects them; QJsonObject would sort them.
QByteArray JsonObject(const std::vector<std::pair<const char *, QJsonValue>> &members)
{
    QByteArray text = "{";
    for (const auto &[key, value] : members) {
        if (text.size() > 1)
            text += ',';
        // A one-element array gives the value's JSON text between brackets.
        const QByteArray encoded = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        text += '"' + QByteArray(key) + "\":" + encoded.mid(1, encoded.size() - 2);
    }
    return text + '}';
}

} // namespace

BatchStatus StatusOf(const BatchItem &item, const BatchOutcome &outcome)
{
    if (!item.skipReason.isEmpty())
        return BatchStatus::Skipped;
    if (item.failReason.isEmpty() && outcome.result.converted())
        return BatchStatus::Converted;
    return BatchStatus::Failed;
}

QString StatusText(BatchStatus status)
{
    switch (status) {
    case BatchStatus::Converted:
        return QStringLiteral("converted");
    case BatchStatus::Failed:
        return QStringLiteral("failed");
    case BatchStatus::Skipped:
        break;
    }
    return QStringLiteral("skipped");
}

QString EscapedBytes(const QByteArray &bytes)
{
    QByteArray text;
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = SequenceLength(bytes, i);
        if (length == 0) {
            text += "\\x" + QByteArray::number(uchar(bytes.at(i)), 16).rightJustified(2, '0');
            ++i;
        } else if (bytes.at(i) == '\\') {
            text += "\\\\";
            ++i;
        } else {
            text += bytes.mid(i, length);
            i += length;
        }
    }
    return QString::fromUtf8(text);
}

QByteArray ReportLine(const BatchItem &item, const BatchOutcome &outcome)
{
    const FileResult &result = outcome.result;
    const BatchStatus status = StatusOf(item, outcome);
    std::vector<std::pair<const char *, QJsonValue>> members{{"input", item.path}};
    if (!item.pathBytes.isEmpty())
        members.push_back({"input_bytes", EscapedBytes(item.pathBytes)});
    members.push_back({"status", StatusText(status)});
    if (status != BatchStatus::Converted) {
        const QString reason = !item.skipReason.isEmpty()   ? item.skipReason
                               : !item.failReason.isEmpty() ? item.failReason
                                                            : ReasonLine(result);
        members.push_back({"reason", reason});
    }
    if (!result.ghostscriptSaid.isEmpty())
        members.push_back({"ghostscript", result.ghostscriptSaid});
    members.push_back({"bitmaps", QJsonArray::fromStringList(result.pages)});
    members.push_back({"pages", int(result.pages.size())});
    if (!result.olderPage.isEmpty())
        members.push_back({"older_page", result.olderPage});
    members.push_back({"seconds", qRound(outcome.seconds * 1000) / 1000.0});
    return JsonObject(members);
}

QByteArray ReportSummaryLine(const std::vector<BatchItem> &items,
                             const std::vector<BatchOutcome> &outcomes, double seconds)
{
    int converted = 0;
    int failed = 0;
    int skipped = 0;
    int pages = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const BatchStatus status = StatusOf(items[i], outcomes[i]);
        converted += status == BatchStatus::Converted;
        failed += status == BatchStatus::Failed;
        skipped += status == BatchStatus::Skipped;
        pages += int(outcomes[i].result.pages.size());
    }
    return JsonObject({{"summary", true},
                       {"inputs", int(items.size())},
                       {"converted", converted},
                       {"failed", failed},
                       {"skipped", skipped},
                       {"pages", pages},
                       {"seconds", qRound(seconds * 1000) / 1000.0}});
}

QIODevice *OpenReport(const QString &name, QFile &file, QIODevice *standardOutput,
                      QIODevice::OpenMode mode, QString &error)
{
    if (name == QLatin1String("-"))
        return standardOutput;
    if (name.isEmpty())
        return nullptr;
    file.setFileName(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered | mode)) {
        error = QStringLiteral("cannot write the report %1: %2").arg(name, file.errorString());
        return nullptr;
    }
    return &file;
}

QString ProgressLine(const BatchItem &item, const BatchOutcome &outcome, int done, int total)
{
    const FileResult &result = outcome.result;
    QString line = QStringLiteral("[%1/%2] %3: ").arg(done).arg(total).arg(item.path);
    if (!item.failReason.isEmpty())
        return line + QStringLiteral("not converted, ") + item.failReason;
    if (result.converted()) {
        if (result.pages.size() == 1)
            return line + QStringLiteral("1 page, ") + result.pages.first();
        return line + QStringLiteral("%1 pages, %2 to %3")
                          .arg(result.pages.size())
                          .arg(result.pages.first(), result.pages.last());
    }
    line += QStringLiteral("not converted, ") + ReasonLine(result);
    if (!result.ghostscriptSaid.isEmpty())
        line += QStringLiteral(" (") +
                result.ghostscriptSaid.split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                    .join(QStringLiteral("; ")) +
                QLatin1Char(')');
    return line;
}

QStringList SummaryLines(const std::vector<BatchItem> &items,
                         const std::vector<BatchOutcome> &outcomes)
{
    std::vector<FileResult> results;
    QStringList emptyFolders;
    QStringList skipped;
    int toConvert = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].skipReason.isEmpty()) {
            skipped << items[i].path + QStringLiteral(": ") + items[i].skipReason;
        } else if (!items[i].failReason.isEmpty()) {
            emptyFolders << items[i].path + QStringLiteral(": ") + items[i].failReason;
        } else {
            ++toConvert;
            results.push_back(outcomes[i].result);
        }
    }
    const RunSummary summary = SummariseRun(results);
    QStringList lines{QStringLiteral("Converted %1 of %2 files, %3 pages written.")
                          .arg(summary.filesConverted)
                          .arg(toConvert)
                          .arg(summary.pagesWritten)};
    if (summary.ghostscriptMissing)
        lines << GhostscriptMissingText;
    const QStringList notConverted = emptyFolders + summary.notConverted;
    auto listed = [&lines](const QString &heading, const QStringList &entries) {
        if (!entries.isEmpty())
            lines << heading + QStringLiteral("\n  ") + entries.join(QStringLiteral("\n  "));
    };
    listed(QStringLiteral("Not converted:"), notConverted);
    listed(QStringLiteral("Skipped by the folder search (%1):").arg(skipped.size()), skipped);
    listed(QStringLiteral("Bitmaps replaced by a later file of the same name:"), summary.replaced);
    listed(QStringLiteral("Fewer pages than the bitmaps already there; older pages remain, from:"),
           summary.olderPagesRemain);
    return lines;
}
