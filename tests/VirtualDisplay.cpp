#include "VirtualDisplay.h"

#include <QDeadlineTimer>

#include <csignal>
#include <sys/prctl.h>

VirtualDisplay::VirtualDisplay()
{
    // -displayfd picks a free display number and writes it to standard output once the server
    // takes connections.
    server.setProgram(QStringLiteral("Xvfb"));
    server.setArguments(
        {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
    // Unread, its complaints (about keyboard maps, say) could fill the pipe and stall it.
    server.setStandardErrorFile(QProcess::nullDevice());
    server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    server.start();
    if (!server.waitForStarted(30000)) {
        problem = QStringLiteral("Xvfb: ") + server.errorString();
        return;
    }
    const QDeadlineTimer deadline(30000);
    QByteArray said;
    while (!said.contains('\n') && server.state() == QProcess::Running && !deadline.hasExpired()) {
        server.waitForReadyRead(int(deadline.remainingTime()));
        said += server.readAllStandardOutput();
    }
    if (!said.contains('\n')) {
        problem = server.state() == QProcess::Running
                      ? QStringLiteral("Xvfb did not tell its display in time")
                      : QStringLiteral("Xvfb ended with status %1").arg(server.exitCode());
        return;
    }
    display = QLatin1Char(':') + QString::fromLatin1(said.trimmed());
}

VirtualDisplay::~VirtualDisplay()
{
    server.terminate();
    if (!server.waitForFinished(10000)) {
        server.kill();
        server.waitForFinished();
    }
}

QProcessEnvironment VirtualDisplay::environment() const
{
    QProcessEnvironment result = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME",
                             "QT_STYLE_OVERRIDE", "GTK_THEME"})
        result.remove(QLatin1String(name));
    result.insert(QStringLiteral("DISPLAY"), display);
    // No accessibility bus in a test: GTK would complain of it on every start.
    result.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    return result;
}
