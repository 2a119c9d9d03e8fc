#include "PageReadBack.h"

#include <QProcess>

namespace {

QString DepthProperties(const QString &path)
{
    if (path.endsWith(QLatin1String(".png")))
        return QStringLiteral("%m %[png:IHDR.bit-depth-orig] %[png:IHDR.color-type-orig]");
    if (path.endsWith(QLatin1String(".tif")))
        return QStringLiteral("%m %z %[tiff:photometric] %C");
    if (path.endsWith(QLatin1String(".jpg")))
        return QStringLiteral("%m %z %[colorspace] quality %Q");
    return QStringLiteral("%m %z");
}

} // namespace

QStringList IdentifiedPages(const QString &path)
{
    QProcess identify;
    identify.start(QStringLiteral("identify"),
                   {"-format", "%w %h " + DepthProperties(path) + "\\n", path});
    if (!identify.waitForFinished(60000) || identify.exitCode() != 0)
        return {QStringLiteral("identify failed: ") + identify.readAllStandardError()};
    return QString::fromLatin1(identify.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}
