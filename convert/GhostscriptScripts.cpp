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

QString PageScriptText(const QString &device)
{
    return QStringLiteral("gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=%1 -sOutputFile=current-%03d.bmp "
                          "-r300 current.pdf\n"
                          "status=$?\n"
                          "rm -f current.pdf\n"
                          "exit \"$status\"")
        .arg(device);
}
