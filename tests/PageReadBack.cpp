/*
 * Builds PostScript input for page tests and reads back the page files a conversion writes.
 * BandedPages writes one page per requested size. IdentifiedPages runs identify with a format line
 * chosen by DepthProperties from the file's extension. GhostscriptsPngDevice names the Ghostscript
 * device whose output the program's PNG pages are compared against.
 */
#include "PageReadBack.h"

#include <QProcess>

namespace {

// The extension test is case-sensitive, so names such as ".PNG" or ".tiff" fall through to the
// plain "%m %z" line.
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

QByteArray BandedPages(const QList<QSize> &sizes)
{
    // With an empty `sizes` only this header line is returned, a document of no pages.
    QByteArray document = "%!PS\n";
    // Each page sets its own size before painting. The %2 markers all take the height. For
    // QSize(72, 144) the bands are red from x 0 to 15, blue from 15 to 25 and grey from 25 to 30,
    // each 144 points high.
    for (const QSize &size : sizes)
        document += QStringLiteral("<< /PageSize [%1 %2] >> setpagedevice\n"
                                   "1 0 0 setrgbcolor 0 0 15 %2 rectfill\n"
                                   "0 0 1 setrgbcolor 15 0 10 %2 rectfill\n"
                                   "0.5 setgray 25 0 5 %2 rectfill showpage\n")
                        .arg(size.width())
                        .arg(size.height())
                        .toLatin1();
    return document;
}

QStringList IdentifiedPages(const QString &path)
{
    QProcess identify;
    // The "\\n" reaches identify as backslash-n, which it expands after each frame, so a
    // multi-page file gives one line per page.
    identify.start(QStringLiteral("identify"),
                   {"-format", "%w %h " + DepthProperties(path) + "\\n", path});
    // A run longer than 60 seconds or a non-zero exit gives a single line that holds identify's
    // error output instead of page lines.
    if (!identify.waitForFinished(60000) || identify.exitCode() != 0)
        return {QStringLiteral("identify failed: ") + identify.readAllStandardError()};
    // SkipEmptyParts drops the empty piece after the final newline.
    return QString::fromLatin1(identify.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QString GhostscriptsPngDevice(PageDepth depth)
{
    switch (depth) {
    case PageDepth::BlackAndWhite:
        return QStringLiteral("pngmono");
    case PageDepth::Colours16:
        return QStringLiteral("png16");
    case PageDepth::Colours256:
        return QStringLiteral("png256");
    case PageDepth::Grey:
        return QStringLiteral("pnggray");
    case PageDepth::TrueColour:
        break;
    }
    // TrueColour breaks out of the switch to this return.
    return QStringLiteral("png16m");
}
