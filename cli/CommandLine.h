#pragma once

#include "convert/EngineStages.h"
#include "convert/PageFormat.h"
#include "convert/PageNames.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class SettingsStore;

// One place inputs come from, in the order given: a file or folder named on the command line,
// or a file that lists paths (`--files-from`, "-" for standard input).
struct InputSource
{
    QString path;
    bool isFileList = false;
};

// What the command line asks for. Defaults for the conversion come from the window's saved
// choices; the command line never writes them.
struct CommandLine
{
    enum class Mode { Window, Convert, Watch, Help, Version };

    static constexpr int DefaultResolution = 300;
    // Ghostscript stops with a range check in its halftone screen at 1 dot per inch.
    static constexpr int MinResolution = 2;
    static constexpr int MaxResolution = 2400;
    static constexpr int DefaultSettleSeconds = 2;

    Mode mode = Mode::Window;
    QList<InputSource> inputs;
    bool beside = false;  // results beside each input
    QString outputFolder; // results here unless beside
    int quality = 100;    // 0 to 100, as the window's slider
    PageFormat format = PageFormat::Bmp;
    bool grey = false;                    // 8-bit grey whatever the quality
    int jpegQuality = DefaultJpegQuality; // 1 to 100
    bool onePerDocument = false;          // every page of a document in one TIFF
    QStringList extensions;               // of the files taken from a folder
    int jobs = 1;                         // files converted at once
    std::optional<int> timeout;           // seconds without progress before a stage is stopped
    bool quiet = false;
    bool nullSeparated = false;         // file lists separate their paths with NUL, not line feeds
    int resolution = DefaultResolution; // dots per inch
    bool antialias = false;             // smooth text and graphics
    QString reportFile;                 // one JSON object per input; "-" for standard output
    PageNaming pageNaming = PageNaming::FirstDot;
    std::optional<EngineChoice> engine; // how Ghostscript runs; unset: as the environment says

    // For --watch: the folder watched, how long a closed file must stay unchanged before it is
    // taken, and where inputs go once converted or failed (absolute paths).
    QString watchFolder;
    int settleSeconds = DefaultSettleSeconds;
    QString doneFolder;
    QString failedFolder;

    // The files and folders named directly, in order: what the window opens.
    QStringList paths() const;
};

struct ParsedCommandLine
{
    CommandLine commandLine;
    QString error; // one line for the user; empty when the arguments are sound
    // The exit status for the error: 2, or 1 for a watched or output folder of --watch that is
    // not there, which may come by itself (a share mounted later), so that a service tries again.
    int errorStatus = 2;
};

// `arguments` without the program name, parsed as GNU tools parse theirs: short options with
// their value attached or apart (-oDIR, -o DIR), long ones with "=" or apart, "--" ending the
// options, unambiguous abbreviations of long options.
ParsedCommandLine ParseCommandLine(const QStringList &arguments, const SettingsStore &settings);

// How Ghostscript draws the pages the command line asks for.
PageDevice PageDeviceOf(const CommandLine &line);

QString UsageText();
QString ShortUsage();
