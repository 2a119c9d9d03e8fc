/*
 * Pure string work on "/"-separated paths: the name or folder is split off at the last "/", and
 * doubled separators are collapsed, with CleanPath keeping exactly one leading "/".
 */
#include "PathHelpers.h"

namespace {

const QChar Separator = QLatin1Char('/');

// One pass: every non-overlapping "//" becomes "/", so "///" gives "//".
QString CollapseDoubledSeparators(QStringView text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        result += text[i];
        // Skipping the second "/" of a pair makes "a//b" give "a/b".
        if (text[i] == Separator && i + 1 < text.size() && text[i + 1] == Separator)
            ++i;
    }
    return result;
}

} // namespace

QString FileNamePart(const QString &path)
{
    return path.mid(path.lastIndexOf(Separator) + 1);
}

QString RemoveExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Requiring the dot at position 1 or later keeps ".profile" whole; "a.tar.gz" gives "a.tar".
    return dot >= 1 ? name.left(dot) : name;
}

QString FolderPart(const QString &path)
{
    return path.left(path.lastIndexOf(Separator) + 1);
}

QString CleanPath(const QString &path)
{
    if (!path.startsWith(Separator))
        return CollapseDoubledSeparators(path);
    qsizetype restStart = 0;
    // Example: "///a//b" skips the three leading "/" and gives "/a/b".
    while (restStart < path.size() && path[restStart] == Separator)
        ++restStart;
    return Separator + CollapseDoubledSeparators(QStringView(path).mid(restStart));
}
