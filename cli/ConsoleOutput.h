#pragma once

#include <QString>

#include <mutex>

class QIODevice;

// What a batch prints: whole lines from any thread, and on a terminal one status line below
// them that is rewritten in place, at most a few times a second. A line takes the status line's
// place until the next status.
class ConsoleOutput
{
public:
    // `terminal`: the device can rewrite lines in place, as CanRewriteLines tells.
    ConsoleOutput(QIODevice &device, bool terminal) : device(device), terminal(terminal) {}

    // True when `fd` is a terminal that takes the escape sequences that rewrite the status line
    // in place: not one whose TERM is "dumb" or unset, as an editor's shell window is.
    static bool CanRewriteLines(int fd);

    bool isTerminal() const { return terminal; }

    void line(const QString &text);
    // Shows `text` as the status line; nothing on a pipe. The caller keeps to a few a second.
    void status(const QString &text);
    // Clears the status line.
    void clearStatus();

private:
    void writeStatus();

    QIODevice &device;
    const bool terminal;
    std::mutex mutex;
    QString shown;
};
