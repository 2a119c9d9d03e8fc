#include "WindowDisplay.h"

#include <xcb/xcb.h>

namespace {

const QString Advice = QStringLiteral("quorvane --convert works without one");

// The value of Qt's option `name` (-name VALUE or --name VALUE), else of the environment
// variable `variable`.
QString OptionOrVariable(const QStringList &arguments, const QString &name, const char *variable)
{
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1Char('-') + name || arguments[i] == QStringLiteral("--") + name)
            return arguments[i + 1];
    }
    return qEnvironmentVariable(variable);
}

bool CanReachX(const QString &display)
{
    xcb_connection_t *connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
}

} // namespace

QString WindowDisplayProblem(const QStringList &arguments)
{
    const QString platform =
        OptionOrVariable(arguments, QStringLiteral("platform"), "QT_QPA_PLATFORM");
    const QString display = OptionOrVariable(arguments, QStringLiteral("display"), "DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const QString missing = QStringLiteral("the window needs a display; ") + Advice;
    if (platform.isEmpty() && display.isEmpty() && !wayland)
        return missing;
    // Without a platform named, Qt takes X11 unless a Wayland display is at hand.
    const bool x11 = platform.isEmpty() ? !wayland : platform.startsWith(QStringLiteral("xcb"));
    if (!x11 || CanReachX(display))
        return QString();
    if (display.isEmpty())
        return missing;
    return QStringLiteral("the window needs a display and cannot reach %1; ").arg(display) + Advice;
}
