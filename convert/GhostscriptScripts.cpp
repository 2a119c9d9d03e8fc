/*
 * Builds the shell text of pdf2bmp.sh: one Ghostscript call that draws current.pdf into the work
 * folder's page files, then deletes the PDF and exits with Ghostscript's status.
 */
#include "GhostscriptScripts.h"

#include "PageNames.h"

QString PageScriptText(const PageDevice &pages, const RenderOptions &options)
{
    // A format the program writes itself is drawn with the bitmap device of the same written depth
    // instead.
    const PageDevice device = pages.drawn();
    // Bitmaps need no options, so their script is what it always was.
    QString deviceOptions;
    for (const QString &option : device.options)
        deviceOptions += option + QLatin1Char(' ');
    const QString smoothing =
        options.antialias ? QStringLiteral("-dTextAlphaBits=4 -dGraphicsAlphaBits=4 ") : QString();
    return QStringLiteral("gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=") + device.device +
           QStringLiteral(" -sOutputFile=") + WorkPageFile(device.format, device.onePerDocument) +
           QLatin1Char(' ') + deviceOptions + smoothing + QStringLiteral("-r") +
           QString::number(options.resolution) +
           QStringLiteral(" current.pdf\n"
                          "status=$?\n"
                          "rm -f current.pdf\n"
                          "exit \"$status\"");
}
