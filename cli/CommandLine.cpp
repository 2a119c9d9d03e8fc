#include "CommandLine.h"

#include "support/Failure.h"
#include "support/FileHelpers.h"
#include "support/Settings.h"

#include <QDir>
#include <QFile>

#include <getopt.h>
#include <vector>

namespace {

// Codes of the options that have no short form.
enum LongOnly {
    Convert = 256,
    Beside,
    Extensions,
    Timeout,
    Quiet,
    FilesFrom,
    Antialias,
    Report,
    Engine,
    Version,
};

const option Options[] = {
    {"convert", no_argument, nullptr, Convert},
    {"output", required_argument, nullptr, 'o'},
    {"beside", no_argument, nullptr, Beside},
    {"quality", required_argument, nullptr, 'q'},
    {"ext", required_argument, nullptr, Extensions},
    {"jobs", required_argument, nullptr, 'j'},
    {"timeout", required_argument, nullptr, Timeout},
    {"quiet", no_argument, nullptr, Quiet},
    {"files-from", required_argument, nullptr, FilesFrom},
    {"null", no_argument, nullptr, '0'},
    {"resolution", required_argument, nullptr, 'r'},
    {"antialias", no_argument, nullptr, Antialias},
    {"report", required_argument, nullptr, Report},
    {"engine", required_argument, nullptr, Engine},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, Version},
    {nullptr, 0, nullptr, 0},
};

// "-" first: every argument comes back in order, inputs as code 1. ":" next: a missing value
// comes back as ':' and nothing is printed.
const char ShortOptions[] = "-:o:q:j:r:0h";

std::optional<int> WholeNumber(const QString &text, int minimum, int maximum)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

// How the user wrote the option that getopt is looking at, without any "=value".
QString Written(const char *argument)
{
    return QString::fromLocal8Bit(argument).section(QLatin1Char('='), 0, 0);
}

QString ValueWanted(int code)
{
    switch (code) {
    case 'o':
        return QStringLiteral("a folder");
    case 'q':
        return QStringLiteral("a number from 0 to 100");
    case 'j':
        return QStringLiteral("a number from 1 to 256");
    case 'r':
        return QStringLiteral("a number of dots per inch from 1 to 2400");
    case Extensions:
        return QStringLiteral("extensions, such as ps or ps,eps or *");
    case Timeout:
        return QStringLiteral("a number of seconds");
    case FilesFrom:
        return QStringLiteral("a file that lists paths, or - for standard input");
    case Report:
        return QStringLiteral("a file, or - for standard output");
    case Engine:
        return QStringLiteral("resident or scripts");
    }
    return QStringLiteral("a value");
}

// The message for an option getopt did not take.
QString Rejected(const char *argument)
{
    const QString written = Written(argument);
    if (written.startsWith(QLatin1String("--"))) {
        int matches = 0;
        bool takesValue = true;
        for (const option *known = Options; known->name; ++known) {
            const QString name = QLatin1String("--") + QLatin1String(known->name);
            if (name == written) {
                matches = 1;
                takesValue = known->has_arg != no_argument;
                break;
            }
            if (name.startsWith(written)) {
                ++matches;
                takesValue = known->has_arg != no_argument;
            }
        }
        if (matches > 1)
            return QStringLiteral("ambiguous option '%1'").arg(written);
        if (matches == 1 && !takesValue)
            return QStringLiteral("%1 takes no value").arg(written);
    }
    return QStringLiteral("unknown option '%1'").arg(written);
}

QStringList ExtensionsFrom(const QString &text)
{
    QStringList extensions;
    for (QString extension : text.split(QLatin1Char(','))) {
        extension = extension.trimmed();
        if (extension.startsWith(QLatin1Char('.')))
            extension.remove(0, 1);
        if (extension.isEmpty())
            return {};
        extensions.append(extension);
    }
    return extensions;
}

bool SavedBeside(const SettingsStore &settings)
{
    try {
        return BooleanFromSetting(settings.ReadSetting(Setting::Option2));
    } catch (const Failure &) {
        return false;
    }
}

// The saved output folder, or the error that tells the user how to choose one.
QString SavedOutputFolder(const SettingsStore &settings, QString &error)
{
    const QString hint = QStringLiteral("; name one with -o DIR, or use --beside");
    try {
        const QString folder = settings.ReadSetting(Setting::OutputFolder);
        if (!IsFolder(folder))
            error = (settings.StoredValue(Setting::OutputFolder)
                         ? QStringLiteral("the saved output folder does not exist: %1")
                         : QStringLiteral("the default output folder does not exist: %1"))
                        .arg(folder) +
                    hint;
        return folder;
    } catch (const Failure &) {
        error = QStringLiteral("no output folder is saved, and there is no desktop or home "
                               "folder") +
                hint;
        return QString();
    }
}

} // namespace

QStringList CommandLine::paths() const
{
    QStringList given;
    for (const InputSource &input : inputs) {
        if (!input.isFileList)
            given.append(input.path);
    }
    return given;
}

ParsedCommandLine ParseCommandLine(const QStringList &arguments, const SettingsStore &settings)
{
    ParsedCommandLine parsed;
    CommandLine &line = parsed.commandLine;
    auto fail = [&parsed](const QString &error) {
        parsed.error = error;
        return parsed;
    };

    std::vector<QByteArray> encoded{QByteArrayLiteral("quorvane")};
    for (const QString &argument : arguments)
        encoded.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int argc = int(encoded.size());

    std::optional<QString> output;
    std::optional<int> quality;
    std::optional<QStringList> extensions;
    QString conversionOption;
    // Starts getopt afresh: it keeps its place between calls.
    optind = 0;
    opterr = 0;
    for (;;) {
        // getopt stays on an argument of several short options until its last one.
        const int before = std::max(optind, 1);
        const int code = getopt_long(argc, argv.data(), ShortOptions, Options, nullptr);
        if (code == -1)
            break;
        // A value given apart is the argument after its option.
        const bool valueApart = code != 1 && optarg && optarg == argv[optind - 1];
        const char *element =
            argv[valueApart ? optind - 2 : (optind == before ? optind : optind - 1)];
        const QString written = Written(element);
        const QString value = optarg ? QFile::decodeName(optarg) : QString();
        const bool isShort = !written.startsWith(QLatin1String("--"));
        if (code != 1 && code != ':' && code != '?' && code != Convert && code != 'h' &&
            code != Version && conversionOption.isEmpty())
            conversionOption = isShort ? QLatin1Char('-') + QChar(code) : written;
        switch (code) {
        case 1:
            line.inputs.append({value, false});
            break;
        case ':':
            return fail(QStringLiteral("%1 needs %2").arg(written, ValueWanted(optopt)));
        case '?':
            if (!isShort)
                return fail(Rejected(element));
            if (written.size() > 2 && written.at(1) != QChar(optopt))
                return fail(
                    QStringLiteral("unknown option '-%1' in '%2'").arg(QChar(optopt), written));
            return fail(QStringLiteral("unknown option '%1'").arg(written));
        case 'h':
            line.mode = CommandLine::Mode::Help;
            return parsed;
        case Version:
            line.mode = CommandLine::Mode::Version;
            return parsed;
        case Convert:
            line.mode = CommandLine::Mode::Convert;
            break;
        case 'o':
            if (value.isEmpty())
                return fail(QStringLiteral("%1 needs %2").arg(written, ValueWanted(code)));
            output = value;
            break;
        case Beside:
            line.beside = true;
            break;
        case 'q':
            quality = WholeNumber(value, 0, 100);
            if (!quality)
                return fail(QStringLiteral("quality must be a whole number from 0 to 100, not '%1'")
                                .arg(value));
            break;
        case Extensions:
            extensions = ExtensionsFrom(value);
            if (extensions->isEmpty())
                return fail(QStringLiteral("%1 needs %2").arg(written, ValueWanted(code)));
            break;
        case 'j': {
            const std::optional<int> jobs = WholeNumber(value, 1, 256);
            if (!jobs)
                return fail(QStringLiteral("jobs must be a whole number from 1 to 256, not '%1'")
                                .arg(value));
            line.jobs = *jobs;
            break;
        }
        case Timeout:
            line.timeout = WholeNumber(value, 1, 24 * 60 * 60);
            if (!line.timeout)
                return fail(QStringLiteral("timeout must be a whole number of seconds from 1 to "
                                           "86400, not '%1'")
                                .arg(value));
            break;
        case Quiet:
            line.quiet = true;
            break;
        case FilesFrom:
            if (value.isEmpty())
                return fail(QStringLiteral("%1 needs %2").arg(written, ValueWanted(code)));
            line.inputs.append({value, true});
            break;
        case '0':
            line.nullSeparated = true;
            break;
        case 'r': {
            const std::optional<int> resolution = WholeNumber(value, 1, 2400);
            if (!resolution)
                return fail(QStringLiteral("resolution must be a whole number of dots per inch "
                                           "from 1 to 2400, not '%1'")
                                .arg(value));
            line.resolution = *resolution;
            break;
        }
        case Antialias:
            line.antialias = true;
            break;
        case Report:
            if (value.isEmpty())
                return fail(QStringLiteral("%1 needs %2").arg(written, ValueWanted(code)));
            line.reportFile = value;
            break;
        case Engine:
            if (value == QLatin1String("resident"))
                line.engine = EngineChoice::Resident;
            else if (value == QLatin1String("scripts"))
                line.engine = EngineChoice::Scripts;
            else
                return fail(
                    QStringLiteral("%1 needs %2, not '%3'").arg(written, ValueWanted(code), value));
            break;
        }
    }
    // What follows "--" is inputs only.
    for (int i = optind; i < argc; ++i)
        line.inputs.append({QFile::decodeName(argv[i]), false});

    if (line.mode == CommandLine::Mode::Window) {
        if (!conversionOption.isEmpty())
            return fail(QStringLiteral("%1 works only with --convert").arg(conversionOption));
        return parsed;
    }
    if (line.inputs.isEmpty())
        return fail(QStringLiteral("no input files"));
    if (output && line.beside)
        return fail(QStringLiteral("--output and --beside cannot be used together"));

    if (!output && !line.beside)
        line.beside = SavedBeside(settings);
    if (!line.beside) {
        QString error;
        if (output) {
            line.outputFolder = *output;
            if (!IsFolder(line.outputFolder))
                error = QStringLiteral("output folder does not exist: %1").arg(line.outputFolder);
        } else {
            line.outputFolder = SavedOutputFolder(settings, error);
        }
        if (!error.isEmpty())
            return fail(error);
        line.outputFolder = QDir(line.outputFolder).absolutePath();
    }
    line.quality = quality
                       ? *quality
                       : int(std::clamp<long long>(
                             NumberFromSetting(settings.ReadSetting(Setting::Quality)), 0, 100));
    line.extensions =
        extensions ? *extensions : ExtensionsFrom(settings.ReadSetting(Setting::Extension));
    if (line.extensions.isEmpty())
        line.extensions = ExtensionsFrom(Setting::Extension.defaultValue());
    return parsed;
}

QString ShortUsage()
{
    return QStringLiteral("Usage: quorvane [FILE...]\n"
                          "       quorvane --convert [OPTIONS] FILE_OR_FOLDER...\n"
                          "Try 'quorvane --help' for more information.");
}

QString UsageText()
{
    return QStringLiteral(
        "Usage: quorvane [FILE...]\n"
        "       quorvane --convert [OPTIONS] FILE_OR_FOLDER...\n"
        "\n"
        "Turns PostScript files into Windows bitmaps, one 300-dpi .bmp per page:\n"
        "report.ps gives report-001.bmp, report-002.bmp, ...\n"
        "Without --convert, opens the window with the given files in its list.\n"
        "\n"
        "Options for --convert (defaults: the choices saved by the window):\n"
        "  -o, --output=DIR         write the bitmaps into DIR\n"
        "      --beside             write the bitmaps beside each input file\n"
        "  -q, --quality=N          colour depth from 0 to 100: up to 25 black and white,\n"
        "                           up to 50 16 colours, up to 75 256 colours, above 24-bit\n"
        "      --ext=EXT[,EXT...]   extensions of the files taken from a folder, * for all\n"
        "      --files-from=FILE    also convert the paths listed in FILE, one per line\n"
        "                           (- reads standard input); a folder is searched\n"
        "  -0, --null               paths in a list end with NUL, not a line feed\n"
        "  -r, --resolution=DPI     dots per inch, 1 to 2400 (default 300)\n"
        "      --antialias          smooth text and graphics (4 bits of alpha each)\n"
        "  -j, --jobs=N             convert N files at once (default 1)\n"
        "      --timeout=SECONDS    stop a Ghostscript stage that shows no progress this long\n"
        "      --report=FILE        write one JSON object per input and a summary to FILE\n"
        "                           (- for standard output)\n"
        "      --engine=NAME        resident: one Ghostscript per job takes file after file\n"
        "                           (the default); scripts: the two scripts of ps/ for every\n"
        "                           file, as QUORVANE_ENGINE=scripts does\n"
        "      --quiet              print only the summary\n"
        "  -h, --help               show this help\n"
        "      --version            show the version\n"
        "\n"
        "A folder is searched with all its subfolders for files with the extensions.\n"
        "PDF files convert too (--ext pdf).\n"
        "Exit status: 0 all files converted (files a folder search passes over do not count),\n"
        "1 some file failed, 2 wrong arguments or a file list or report that cannot be used,\n"
        "128+N stopped by signal N (130 for Ctrl+C).");
}
