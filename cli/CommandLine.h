#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class SettingsStore;

// What the command line asks for. Defaults for the conversion come from the window's saved
// choices; the command line never writes them.
struct CommandLine
{
    enum class Mode { Window, Convert, Help, Version };

    Mode mode = Mode::Window;
    QStringList inputs;         // files (and, for a conversion, folders) in the order given
    bool beside = false;        // results beside each input
    QString outputFolder;       // results here unless beside
    int quality = 100;          // 0 to 100, as the window's slider
    QString extension;          // of the files taken from a folder
    int jobs = 1;               // files converted at once
    std::optional<int> timeout; // seconds without progress before a stage is stopped
    bool quiet = false;
};

struct ParsedCommandLine
{
    CommandLine commandLine;
    QString error; // one line for the user; empty when the arguments are sound
};

// `arguments` without the program name.
ParsedCommandLine ParseCommandLine(const QStringList &arguments, const SettingsStore &settings);

// The absolute, cleaned form of a path given on the command line.
QString AbsoluteCommandLinePath(const QString &path);

QString UsageText();
QString ShortUsage();
