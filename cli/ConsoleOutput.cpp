#include "ConsoleOutput.h"

#include <QIODevice>

#include <unistd.h>

namespace {

// Back to the start of the line and clear it.
const QByteArray Erase = QByteArrayLiteral("\r\x1b[K");

} // namespace

bool ConsoleOutput::CanRewriteLines(int fd)
{
    const QByteArray kind = qgetenv("TERM");
    return ::isatty(fd) == 1 && !kind.isEmpty() && kind != "dumb";
}

void ConsoleOutput::line(const QString &text)
{
    const std::lock_guard<std::mutex> lock(mutex);
    QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    // The line may tell the end of what the status showed: the next status is drawn afresh.
    if (!shown.isEmpty())
        bytes = Erase + bytes;
    shown.clear();
    device.write(bytes);
}

void ConsoleOutput::status(const QString &text)
{
    if (!terminal)
        return;
    const std::lock_guard<std::mutex> lock(mutex);
    if (text == shown)
        return;
    shown = text;
    device.write(Erase + shown.toUtf8());
}

void ConsoleOutput::clearStatus()
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (shown.isEmpty())
        return;
    shown.clear();
    device.write(Erase);
}
