/*
 * Builds the names of page files and reads them back. The base name is taken from a document's
 * path, an output name is built for each page or for a whole document, and the work folder gets
 * Ghostscript's file name and a listing pattern. OrderedByPageNumber sorts a listing by the number
 * PageNumberInName parses from each name.
 */
#include "PageNames.h"

#include "support/FileSystem.h"
#include "support/PathHelpers.h"

#include <algorithm>
#include <limits>

QString PageBaseName(const QString &path, PageNaming naming)
{
    if (naming == PageNaming::WholeName)
        return RemoveExtension(FileNamePart(path));
    return FileNamePart(path).section(QLatin1Char('.'), 0, 0);
}

QString OutputPageName(const QString &folder, const QString &baseName, int page, PageFormat format)
{
    // The page is zero-padded to three digits but never cut: page 7 gives "-007", page 1234 gives
    // "-1234".
    return OutputDocumentName(folder,
                              baseName + QLatin1Char('-') +
                                  QStringLiteral("%1").arg(page, 3, 10, QLatin1Char('0')),
                              format);
}

QString OutputDocumentName(const QString &folder, const QString &baseName, PageFormat format)
{
    return CleanPath(folder + QLatin1Char('/') + baseName + FormatExtension(format));
}

qint64 PageNumberInName(const QString &name, PageFormat format)
{
    const QString suffix = FormatExtension(format);
    if (!name.endsWith(suffix, Qt::CaseInsensitive))
        return -1;
    const QStringView stem = QStringView(name).chopped(suffix.size());
    const qsizetype dash = stem.lastIndexOf(QLatin1Char('-'));
    const QStringView digits = stem.mid(dash + 1);
    // "current-012.bmp" leaves the stem "current-012", then "012", giving 12. At most 18 digits
    // keeps toLongLong within qint64.
    if (dash < 0 || digits.isEmpty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return -1;
    return digits.toLongLong();
}

QStringList OrderedByPageNumber(QStringList names, PageFormat format)
{
    auto key = [format](const QString &name) {
        const qint64 number = PageNumberInName(name, format);
        // Names without a number sort after every numbered one.
        return number < 0 ? std::numeric_limits<qint64>::max() : number;
    };
    std::stable_sort(names.begin(), names.end(), [&](const QString &a, const QString &b) {
        const qint64 ka = key(a);
        const qint64 kb = key(b);
        // Equal numbers, as in "a-01" and "a-1", fall back to name order.
        return ka != kb ? ka < kb : FileSystem::NameLess(a, b);
    });
    return names;
}

QString WorkPageFile(PageFormat format, bool onePerDocument, const QString &stem)
{
    // Built by joining: "%03d" is Ghostscript's, not a place for arg().
    const QString number = onePerDocument ? QString() : QStringLiteral("-%03d");
    return stem + number + FormatExtension(format);
}

QString WorkPagePattern(PageFormat format, const QString &stem)
{
    return stem + QLatin1Char('*') + FormatExtension(format);
}
