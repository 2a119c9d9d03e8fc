/*
 * Folds the results of a run, in the order given, into one RunSummary: counts of files and pages,
 * a reason line for each file not converted, the first older page each file left behind, and which
 * inputs overwrote page files of another.
 */
#include "RunSummary.h"

#include <QHash>

RunSummary SummariseRun(const std::vector<FileResult> &results)
{
    RunSummary summary;
    QHash<QString, QString> writerOfPage;
    for (const FileResult &result : results) {
        if (result.converted())
            ++summary.filesConverted;
        summary.pagesWritten += result.pageCount();
        // A missing Ghostscript sets one flag and adds no reason line, so it is told once however
        // many files it stopped.
        if (result.failure == FailureReason::GhostscriptNotFound)
            summary.ghostscriptMissing = true;
        else if (!result.converted())
            summary.notConverted.append(result.input + QStringLiteral(": ") + ReasonLine(result));
        if (!result.olderPages.isEmpty())
            summary.olderPagesRemain.append(result.input + QStringLiteral(": ") +
                                            result.olderPages.first());
        for (const QString &page : result.pages) {
            // writerOfPage holds the last input that wrote each page path. If a.pdf and then b.pdf
            // write the same pages, "b.pdf replaced the bitmaps of a.pdf" is added once, however
            // many pages they share.
            const QString earlier = writerOfPage.value(page);
            const QString line =
                result.input + QStringLiteral(" replaced the bitmaps of ") + earlier;
            if (!earlier.isEmpty() && earlier != result.input && !summary.replaced.contains(line))
                summary.replaced.append(line);
            writerOfPage.insert(page, result.input);
        }
    }
    return summary;
}
