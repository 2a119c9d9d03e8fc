#include "CommandLine.h"

#include "support/Failure.h"
#include "support/FileHelpers.h"
#include "support/Settings.h"

#include <QDir>
#include <QFileInfo>

namespace {

std::optional<int> WholeNumber(const QString &text, int minimum, int maximum)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

QString SavedOutputFolder(const SettingsStore &settings)
{
    try {
        return settings.ReadSetting(Setting::OutputFolder);
    } catch (const Failure &) {
        // No saved folder and no desktop or home folder: the output folder is missing.
        return QString();
    }
}

bool SavedBeside(const SettingsStore &settings)
{
    try {
        return BooleanFromSetting(settings.ReadSetting(Setting::Option2));
    } catch (const Failure &) {
        return false;
    }
}

} // namespace

ParsedCommandLine ParseCommandLine(const QStringList &arguments, const SettingsStore &settings)
{
    ParsedCommandLine parsed;
    CommandLine &line = parsed.commandLine;
    auto fail = [&parsed](const QString &error) {
        parsed.error = error;
        return parsed;
    };

    std::optional<QString> output;
    std::optional<int> quality;
    std::optional<QString> extension;
    bool optionsEnded = false;
    QStringList conversionOptions;

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString argument = arguments[i];
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) ||
            argument == QLatin1String("-")) {
            line.inputs << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // "--name=value" carries its value inside.
        std::optional<QString> inlineValue;
        if (argument.startsWith(QLatin1String("--")) && argument.contains(QLatin1Char('='))) {
            inlineValue = argument.section(QLatin1Char('='), 1);
            argument = argument.section(QLatin1Char('='), 0, 0);
        }
        auto value = [&](QString &into) {
            if (inlineValue) {
                into = *inlineValue;
                return true;
            }
            if (i + 1 >= arguments.size())
                return false;
            into = arguments[++i];
            return true;
        };
        auto takesNoValue = [&] { return !inlineValue.has_value(); };

        QString text;
        if ((argument == QLatin1String("-h") || argument == QLatin1String("--help")) &&
            takesNoValue()) {
            line.mode = CommandLine::Mode::Help;
            return parsed;
        }
        if (argument == QLatin1String("--version") && takesNoValue()) {
            line.mode = CommandLine::Mode::Version;
            return parsed;
        }
        if (argument == QLatin1String("--convert") && takesNoValue()) {
            line.mode = CommandLine::Mode::Convert;
        } else if (argument == QLatin1String("-o") || argument == QLatin1String("--output")) {
            if (!value(text) || text.isEmpty())
                return fail(QStringLiteral("%1 needs a folder").arg(argument));
            output = text;
            conversionOptions << argument;
        } else if (argument == QLatin1String("--beside") && takesNoValue()) {
            line.beside = true;
            conversionOptions << argument;
        } else if (argument == QLatin1String("-q") || argument == QLatin1String("--quality")) {
            if (!value(text))
                return fail(QStringLiteral("%1 needs a number from 0 to 100").arg(argument));
            quality = WholeNumber(text, 0, 100);
            if (!quality)
                return fail(QStringLiteral("quality must be a whole number from 0 to 100, not '%1'")
                                .arg(text));
            conversionOptions << argument;
        } else if (argument == QLatin1String("--ext")) {
            if (!value(text) || text.isEmpty())
                return fail(QStringLiteral("--ext needs an extension, such as ps or *"));
            extension = text.startsWith(QLatin1Char('.')) ? text.mid(1) : text;
            conversionOptions << argument;
        } else if (argument == QLatin1String("-j") || argument == QLatin1String("--jobs")) {
            std::optional<int> jobs;
            if (value(text))
                jobs = WholeNumber(text, 1, 256);
            if (!jobs)
                return fail(QStringLiteral("jobs must be a whole number from 1 to 256, not '%1'")
                                .arg(text));
            line.jobs = *jobs;
            conversionOptions << argument;
        } else if (argument == QLatin1String("--timeout")) {
            if (value(text))
                line.timeout = WholeNumber(text, 1, 24 * 60 * 60);
            if (!line.timeout)
                return fail(QStringLiteral("timeout must be a whole number of seconds from 1 to "
                                           "86400, not '%1'")
                                .arg(text));
            conversionOptions << argument;
        } else if (argument == QLatin1String("--quiet") && takesNoValue()) {
            line.quiet = true;
            conversionOptions << argument;
        } else {
            return fail(QStringLiteral("unknown option '%1'").arg(arguments[i]));
        }
    }

    if (line.mode == CommandLine::Mode::Window) {
        if (!conversionOptions.isEmpty())
            return fail(
                QStringLiteral("%1 works only with --convert").arg(conversionOptions.first()));
        return parsed;
    }
    if (line.inputs.isEmpty())
        return fail(QStringLiteral("no input files"));
    if (output && line.beside)
        return fail(QStringLiteral("--output and --beside cannot be used together"));

    if (!output && !line.beside)
        line.beside = SavedBeside(settings);
    if (!line.beside) {
        line.outputFolder = output ? *output : SavedOutputFolder(settings);
        if (!IsFolder(line.outputFolder))
            return fail(QStringLiteral("output folder does not exist: %1").arg(line.outputFolder));
        line.outputFolder = QDir(line.outputFolder).absolutePath();
    }
    line.quality = quality
                       ? *quality
                       : int(std::clamp<long long>(
                             NumberFromSetting(settings.ReadSetting(Setting::Quality)), 0, 100));
    line.extension = extension ? *extension : settings.ReadSetting(Setting::Extension);
    return parsed;
}

QString AbsoluteCommandLinePath(const QString &path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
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
        "  -o, --output DIR       write the bitmaps into DIR\n"
        "      --beside           write the bitmaps beside each input file\n"
        "  -q, --quality N        colour depth from 0 to 100: up to 25 black and white,\n"
        "                         up to 50 16 colours, up to 75 256 colours, above 24-bit\n"
        "      --ext EXT          extension of the files taken from a folder, * for all\n"
        "  -j, --jobs N           convert N files at once (default 1)\n"
        "      --timeout SECONDS  stop a Ghostscript stage that shows no progress this long\n"
        "      --quiet            print only the summary\n"
        "  -h, --help             show this help\n"
        "      --version          show the version\n"
        "\n"
        "A folder is searched with all its subfolders for files with the extension.\n"
        "Exit status: 0 all files converted, 1 some file failed, 2 wrong arguments.");
}
