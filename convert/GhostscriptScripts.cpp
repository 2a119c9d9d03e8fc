#include "GhostscriptScripts.h"

QString DeviceForQuality(int value)
{
    if (value > 75)
        return QStringLiteral("bmp16m");
    if (value > 50)
        return QStringLiteral("bmp256");
    if (value > 25)
        return QStringLiteral("bmp16");
    return QStringLiteral("bmpmono");
}

QString PageScriptText(const QString &device, const RenderOptions &options)
{
    // Built by joining: "%03d" is Ghostscript's, not a place for arg().
    const QString smoothing =
        options.antialias ? QStringLiteral("-dTextAlphaBits=4 -dGraphicsAlphaBits=4 ") : QString();
    return QStringLiteral("gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=") + device +
           QStringLiteral(" -sOutputFile=current-%03d.bmp ") + smoothing + QStringLiteral("-r") +
           QString::number(options.resolution) +
           QStringLiteral(" current.pdf\n"
                          "status=$?\n"
                          "rm -f current.pdf\n"
                          "exit \"$status\"");
}
