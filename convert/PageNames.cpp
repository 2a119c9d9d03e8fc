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

QString OutputPageName(const QString &folder, const QString &baseName, int page)
{
    return CleanPath(folder + QLatin1Char('/') + baseName + QLatin1Char('-') +
                     QStringLiteral("%1").arg(page, 3, 10, QLatin1Char('0')) +
                     QStringLiteral(".bmp"));
}

qint64 PageNumberInName(const QString &name)
{
    static const QString Suffix = QStringLiteral(".bmp");
    if (!name.endsWith(Suffix, Qt::CaseInsensitive))
        return -1;
    const QStringView stem = QStringView(name).chopped(Suffix.size());
    const qsizetype dash = stem.lastIndexOf(QLatin1Char('-'));
    const QStringView digits = stem.mid(dash + 1);
    if (dash < 0 || digits.isEmpty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return -1;
    return digits.toLongLong();
}

QStringList OrderedByPageNumber(QStringList names)
{
    auto key = [](const QString &name) {
        const qint64 number = PageNumberInName(name);
        return number < 0 ? std::numeric_limits<qint64>::max() : number;
    };
    std::stable_sort(names.begin(), names.end(), [&](const QString &a, const QString &b) {
        const qint64 ka = key(a);
        const qint64 kb = key(b);
        return ka != kb ? ka < kb : FileSystem::NameLess(a, b);
    });
    return names;
}
