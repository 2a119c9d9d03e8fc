/*
 * Turns the program's arguments into a CommandLine that says which mode to run (window, --convert,
 * --watch, help or version) and with what settings. ReadArguments walks the arguments with
 * getopt_long and hands each one to TakeOption or TakeValue, stopping at the first error.
 * ParseCommandLine then checks which options suit the chosen mode, and CompleteConversion fills
 * what was not given from the saved settings. GivenOptions holds what only this checking needs and
 * is dropped once the CommandLine is complete. getopt keeps its position in globals, so each parse
 * resets them before it starts.
 */
#include "CommandLine.h"

#include "convert/ScriptRunner.h"
#include "support/Failure.h"
#include "support/FileHelpers.h"
#include "support/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <getopt.h>
#include <vector>

namespace {

// Codes of the options that have no short form.
enum LongOnly {
    // Every code starts above 255, so none can clash with a short option's character or with the
    // 1, ':' and '?' that getopt also returns.
    Convert = 256,
    Beside,
    Extensions,
    Timeout,
    Quiet,
    FilesFrom,
    Antialias,
    Report,
    NameFrom,
    Engine,
    Version,
    Watch,
    Settle,
    Done,
    Failed,
    Format,
    Grey,
    JpegQuality,
    Multipage,
};

// The long options for getopt_long. Each has a null flag, so getopt returns its code; Rejected
// also walks this table to explain a refusal. The all-null entry ends the table.
const option Options[] = {
    {"convert", no_argument, nullptr, Convert},
    {"output", required_argument, nullptr, 'o'},
    {"beside", no_argument, nullptr, Beside},
    {"quality", required_argument, nullptr, 'q'},
    {"format", required_argument, nullptr, Format},
    {"gray", no_argument, nullptr, Grey},
    {"jpeg-quality", required_argument, nullptr, JpegQuality},
    {"multipage", no_argument, nullptr, Multipage},
    {"ext", required_argument, nullptr, Extensions},
    {"jobs", required_argument, nullptr, 'j'},
    {"timeout", required_argument, nullptr, Timeout},
    {"quiet", no_argument, nullptr, Quiet},
    {"files-from", required_argument, nullptr, FilesFrom},
    {"null", no_argument, nullptr, '0'},
    {"resolution", required_argument, nullptr, 'r'},
    {"antialias", no_argument, nullptr, Antialias},
    {"report", required_argument, nullptr, Report},
    {"name-from", required_argument, nullptr, NameFrom},
    {"engine", required_argument, nullptr, Engine},
    {"watch", required_argument, nullptr, Watch},
    {"settle", required_argument, nullptr, Settle},
    {"done", required_argument, nullptr, Done},
    {"failed", required_argument, nullptr, Failed},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, Version},
    {nullptr, 0, nullptr, 0},
};

// "-" first: every argument comes back in order, inputs as code 1. ":" next: a missing value
// comes back as ':' and nothing is printed.
const char ShortOptions[] = "-:o:q:j:r:0h";

// Read by CheckTimeoutVariable only when --timeout is not given; the same name appears in its
// error message.
const QString TimeoutVariable = QStringLiteral("QUORVANE_STAGE_TIMEOUT");

// What the options gave before the saved choices fill in the rest.
struct GivenOptions
{
    // Optional, so that an option never given can be told apart from one given with an empty
    // value; ChooseOutput and CompleteConversion use the saved settings only when it is absent.
    std::optional<QString> output;
    std::optional<int> quality;
    std::optional<QStringList> extensions;
    // Set even when the value is out of range, so that CompleteConversion can refuse
    // --jpeg-quality without --format jpeg.
    bool jpegQuality = false;
    // Each of the three texts keeps only the first such option, so that the error names the first
    // one the user wrote.
    QString conversionOption;  // the first option that only a conversion takes, as written
    QString watchOnlyOption;   // the first option that only --watch takes
    QString convertOnlyOption; // the first option that only --convert takes
};

// One option or input as getopt returned it, with how the user wrote it.
struct ReadOption
{
    // What getopt returned: 1 for an input, ':' for a missing value, '?' for an option it refused,
    // otherwise the option's character or LongOnly code.
    int code = 0;
    QString written; // the option without any "=value"
    QString value;
    bool isShort = false;
    // Points into an ArgumentVector's storage, so it is valid only while that vector lives, that
    // is within ReadArguments.
    const char *element = nullptr; // the argument that holds the option
};

// The arguments as getopt wants them: encoded, after a program name, ending with a null.
class ArgumentVector
{
public:
    // The program name comes first because getopt begins scanning at element 1. The pointers are
    // gathered only after every argument is encoded, and a null pointer is added after the last
    // one, where argv ends by convention.
    explicit ArgumentVector(const QStringList &arguments)
    {
        encoded.push_back(QByteArrayLiteral("quorvane"));
        for (const QString &argument : arguments)
            encoded.push_back(QFile::encodeName(argument));
        for (QByteArray &argument : encoded)
            pointers.push_back(argument.data());
        pointers.push_back(nullptr);
    }
    // Counts the program name too, so it is the argc that getopt_long expects; the final null is
    // not counted.
    int count() const { return int(encoded.size()); }
    char **data() { return pointers.data(); }

private:
    std::vector<QByteArray> encoded;
    std::vector<char *> pointers;
};

// Empty for text that is not a whole number or that lies outside the range: with 1 and 256, "4"
// gives 4, while "0" and "four" give nothing.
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
    // "--jobs=4" gives "--jobs". A short option keeps everything after it, so "-j4" stays "-j4".
    return QString::fromLocal8Bit(argument).section(QLatin1Char('='), 0, 0);
}

// Tells what the option with this code expects, for the messages about missing and unusable
// values. Codes not listed get the general "a value".
QString ValueWanted(int code)
{
    switch (code) {
    case 'o':
        return QStringLiteral("a folder");
    case 'q':
        return QStringLiteral("a number from 0 to 100");
    case Format:
        return QStringLiteral("bmp, png, tiff or jpeg");
    case JpegQuality:
        return QStringLiteral("a number from 1 to 100");
    case 'j':
        return QStringLiteral("a number from 1 to 256");
    case 'r':
        return QStringLiteral("a number of dots per inch from %1 to %2")
            .arg(CommandLine::MinResolution)
            .arg(CommandLine::MaxResolution);
    case Extensions:
        return QStringLiteral("extensions, such as ps or ps,eps or *");
    case Timeout:
        return QStringLiteral("a number of seconds");
    case FilesFrom:
        return QStringLiteral("a file that lists paths, or - for standard input");
    case Report:
        return QStringLiteral("a file, or - for standard output");
    case NameFrom:
        return QStringLiteral("first-dot or full");
    case Engine:
        return QStringLiteral("resident or scripts");
    case Watch:
    case Done:
    case Failed:
        return QStringLiteral("a folder");
    case Settle:
        return QStringLiteral("a number of seconds");
    }
    return QStringLiteral("a value");
}

// The message for an option getopt did not take.
QString Rejected(const char *argument)
{
    // With opterr cleared, getopt returns '?' alike for an unknown name, an ambiguous abbreviation
    // and a value given to an option that takes none. The table is searched again to tell these
    // apart: "--re" starts both --resolution and --report and is ambiguous, while "--quiet=yes"
    // matches --quiet exactly and takes no value.
    const QString written = Written(argument);
    if (written.startsWith(QLatin1String("--"))) {
        int matches = 0;
        bool takesValue = true;
        for (const option *known = Options; known->name; ++known) {
            const QString name = QLatin1String("--") + QLatin1String(known->name);
            // An exact name ends the search, so a name that is also the beginning of a longer one
            // still counts as a single match.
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

// For a short option, getopt leaves the refused character in optopt. When it sits later in a
// cluster, the message shows both: "-0x" gives "unknown option '-x' in '-0x'".
QString Unknown(const ReadOption &option)
{
    if (!option.isShort)
        return Rejected(option.element);
    if (option.written.size() > 2 && option.written.at(1) != QChar(optopt))
        return QStringLiteral("unknown option '-%1' in '%2'").arg(QChar(optopt), option.written);
    return QStringLiteral("unknown option '%1'").arg(option.written);
}

// Splits on commas, trims each piece and drops one leading dot: ".ps, eps" gives ps and eps. If
// any piece is empty, as in "ps,,eps" or an empty text, the whole list comes back empty, which
// callers take as unusable.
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

QString EmptyInput()
{
    return QStringLiteral("an input cannot be an empty name ('')");
}

// Sets `target` from a whole number (of `unit`) within its range, or says why it cannot.
QString Ranged(int &target, const ReadOption &option, const char *what, int minimum, int maximum,
               const char *unit = "")
{
    // On failure `target` is left untouched and the message tells the range; `unit` must end with
    // a space. For example, "--timeout abc" gives "timeout must be a whole number of seconds from
    // 1 to 86400, not 'abc'".
    const std::optional<int> number = WholeNumber(option.value, minimum, maximum);
    if (!number)
        return QStringLiteral("%1 must be a whole number %2from %3 to %4, not '%5'")
            .arg(QLatin1String(what), QLatin1String(unit))
            .arg(minimum)
            .arg(maximum)
            .arg(option.value);
    target = *number;
    return QString();
}

// The message for an option whose value is missing or unusable, such as "--engine needs resident
// or scripts".
QString Needs(const ReadOption &option)
{
    return QStringLiteral("%1 needs %2").arg(option.written, ValueWanted(option.code));
}

// Takes one option that carries a value into `line`, or says why it cannot.
QString TakeValue(const ReadOption &option, CommandLine &line, GivenOptions &given)
{
    // Prepared in advance for the options that take any non-empty text, such as folders and files.
    // For those the value is stored first and this message, if any, is returned.
    const QString empty = option.value.isEmpty() ? Needs(option) : QString();
    switch (option.code) {
    case 'o':
        given.output = option.value;
        return empty;
    case 'q': {
        int quality = 0;
        // The value is stored even when Ranged refuses it, but ReadArguments stops at the returned
        // error and ParseCommandLine returns, so the stored value is never used.
        const QString error = Ranged(quality, option, "quality", 0, 100);
        given.quality = quality;
        return error;
    }
    case Format:
        // Lower-cased first, so that "PNG" is accepted as well as "png".
        if (const std::optional<PageFormat> format = FormatNamed(option.value.toLower()))
            line.format = *format;
        else
            return Needs(option) + QStringLiteral(", not '%1'").arg(option.value);
        return QString();
    case JpegQuality:
        given.jpegQuality = true;
        return Ranged(line.jpegQuality, option, "jpeg-quality", 1, 100);
    case Extensions:
        // ExtensionsFrom returns an empty list for any empty piece, so "--ext ps," is refused.
        given.extensions = ExtensionsFrom(option.value);
        return given.extensions->isEmpty() ? Needs(option) : QString();
    case 'j':
        return Ranged(line.jobs, option, "jobs", 1, 256);
    case Timeout: {
        int seconds = 0;
        // At most one day: 24 * 60 * 60 = 86400 seconds.
        const QString error = Ranged(seconds, option, "timeout", 1, 24 * 60 * 60, "of seconds ");
        line.timeout = seconds;
        return error;
    }
    case FilesFrom:
        // Kept among the plain inputs in the order given, and marked as a list to be read, not as
        // a file to be converted.
        line.inputs.append({option.value, true});
        return empty;
    case 'r':
        return Ranged(line.resolution, option, "resolution", CommandLine::MinResolution,
                      CommandLine::MaxResolution, "of dots per inch ");
    case Report:
        line.reportFile = option.value;
        return empty;
    case Settle:
        return Ranged(line.settleSeconds, option, "settle", 0, 3600, "of seconds ");
    case Done:
        line.doneFolder = option.value;
        return empty;
    case Failed:
        line.failedFolder = option.value;
        return empty;
    case Engine:
        // The value must match exactly: "Resident" is refused.
        if (option.value == QLatin1String("resident"))
            line.engine = EngineChoice::Resident;
        else if (option.value == QLatin1String("scripts"))
            line.engine = EngineChoice::Scripts;
        else
            return Needs(option) + QStringLiteral(", not '%1'").arg(option.value);
        return QString();
    case NameFrom:
        // "first-dot" is accepted but changes nothing, leaving pageNaming as the CommandLine
        // starts it.
        if (option.value == QLatin1String("full"))
            line.pageNaming = PageNaming::WholeName;
        else if (option.value != QLatin1String("first-dot"))
            return Needs(option) + QStringLiteral(", not '%1'").arg(option.value);
        return QString();
    }
    // Reached for codes that no case takes.
    return QString();
}

// Takes one option or input into `line`, or says why it cannot.
QString TakeOption(const ReadOption &option, CommandLine &line, GivenOptions &given)
{
    switch (option.code) {
    // With "-" leading ShortOptions, every input reaches this case in order. An empty one is still
    // appended, but the returned error stops the parse.
    case 1:
        line.inputs.append({option.value, false});
        return option.value.isEmpty() ? EmptyInput() : QString();
    case ':':
        // optopt names the option that lacks its value, so the message tells what that option
        // wants.
        return QStringLiteral("%1 needs %2").arg(option.written, ValueWanted(optopt));
    case '?':
        return Unknown(option);
    case 'h':
        // ReadArguments stops right after help or version, so the arguments after it are not read
        // and cannot cause an error.
        line.mode = CommandLine::Mode::Help;
        return QString();
    case Version:
        line.mode = CommandLine::Mode::Version;
        return QString();
    case Convert:
    // Mode stays Window until --convert or --watch comes, so a second one is refused, whether it
    // repeats the first or differs from it. --convert takes no value, so its watchFolder is set
    // empty.
    case Watch: {
        const CommandLine::Mode mode =
            option.code == Watch ? CommandLine::Mode::Watch : CommandLine::Mode::Convert;
        if (line.mode == mode)
            return mode == CommandLine::Mode::Watch ? QStringLiteral("--watch is given twice")
                                                    : QStringLiteral("--convert is given twice");
        if (line.mode != CommandLine::Mode::Window)
            return QStringLiteral("--convert and --watch cannot be used together");
        if (option.code == Watch && option.value.isEmpty())
            return Needs(option);
        line.mode = mode;
        line.watchFolder = option.value;
        return QString();
    }
    case Beside:
        line.beside = true;
        return QString();
    case Quiet:
        line.quiet = true;
        return QString();
    case '0':
        line.nullSeparated = true;
        return QString();
    case Antialias:
        line.antialias = true;
        return QString();
    case Grey:
        line.grey = true;
        return QString();
    case Multipage:
        line.onePerDocument = true;
        return QString();
    }
    // Everything else carries a value.
    return TakeValue(option, line, given);
}

// The option getopt returned last, as the user wrote it.
ReadOption Returned(int code, int before, ArgumentVector &argv)
{
    // Finds the argument that holds the option, for messages in the user's own words. After "-o
    // out", optind is past "out", and optarg is exactly that element, so the option is two back.
    // With "-0h", getopt stays on the same element while it returns '0', so optind still equals
    // `before` and the element is at optind. Otherwise the option is the element just passed.
    char **arguments = argv.data();
    // A value given apart is the argument after its option.
    const bool valueApart = code != 1 && optarg && optarg == arguments[optind - 1];
    ReadOption option;
    option.code = code;
    option.element = arguments[valueApart ? optind - 2 : (optind == before ? optind : optind - 1)];
    option.written = Written(option.element);
    // decodeName undoes the encodeName of ArgumentVector, so a path that is not valid in the local
    // encoding keeps its bytes.
    option.value = optarg ? QFile::decodeName(optarg) : QString();
    // An input also counts as short here; isShort is used only for codes that are options.
    option.isShort = !option.written.startsWith(QLatin1String("--"));
    return option;
}

// Whether an option belongs to --watch alone, or to --convert alone.
bool IsWatchOnly(int code)
{
    return code == Settle || code == Done || code == Failed;
}

bool IsConvertOnly(int code)
{
    return code == FilesFrom || code == '0';
}

// Every option but the mode options, help, version and the watch-only ones; an input is allowed in
// window mode, which opens with the given files. --files-from and -0 are both convert-only and
// conversion options.
bool OnlyForConversion(int code)
{
    return code != 1 && code != ':' && code != '?' && code != Convert && code != Watch &&
           code != 'h' && code != Version && !IsWatchOnly(code);
}

// Notes the first option of each kind that only some modes take, as the user wrote it.
void NoteModeOption(const ReadOption &option, GivenOptions &given)
{
    // A short option is named by its own character, so "-0h" is reported as "-0" or "-h", not as
    // the whole cluster.
    const QString written = option.isShort ? QLatin1Char('-') + QChar(option.code) : option.written;
    if (OnlyForConversion(option.code) && given.conversionOption.isEmpty())
        given.conversionOption = written;
    if (IsWatchOnly(option.code) && given.watchOnlyOption.isEmpty())
        given.watchOnlyOption = written;
    if (IsConvertOnly(option.code) && given.convertOnlyOption.isEmpty())
        given.convertOnlyOption = written;
}

// Reads every argument into `line` and `given`, or says what is wrong with the first bad one.
QString ReadArguments(const QStringList &arguments, CommandLine &line, GivenOptions &given)
{
    // Must outlive each ReadOption, whose element points into it.
    ArgumentVector argv(arguments);
    // Starts getopt afresh: it keeps its place between calls.
    optind = 0;
    // getopt_long prints nothing itself; TakeOption and Unknown word every message.
    opterr = 0;
    for (;;) {
        // getopt stays on an argument of several short options until its last one.
        const int before = std::max(optind, 1);
        const int code = getopt_long(argv.count(), argv.data(), ShortOptions, Options, nullptr);
        if (code == -1)
            break;
        const ReadOption option = Returned(code, before, argv);
        // Noted before the option is taken, so the first option of each kind is recorded even if
        // its value turns out to be unusable.
        NoteModeOption(option, given);
        const QString error = TakeOption(option, line, given);
        if (!error.isEmpty() || line.mode == CommandLine::Mode::Help ||
            line.mode == CommandLine::Mode::Version)
            return error;
    }
    // What follows "--" is inputs only.
    for (int i = optind; i < argv.count(); ++i) {
        // Decoded like the values in Returned; an empty name is refused here too.
        const QString input = QFile::decodeName(argv.data()[i]);
        if (input.isEmpty())
            return EmptyInput();
        line.inputs.append({input, false});
    }
    return QString();
}

// Any Failure while reading the saved choice counts as not beside.
bool SavedBeside(const SettingsStore &settings)
{
    try {
        return BooleanFromSetting(settings.ReadSetting(Setting::Option2));
    } catch (const Failure &) {
        return false;
    }
}

// What keeps `path` from being an output folder, as "`subject` ...: path"; empty when nothing
// does.
QString FolderProblem(const QString &subject, const QString &path)
{
    // An existing folder has no problem. A name that cannot be handled is reported before asking
    // whether the path exists, e.g. "output folder does not exist: out/".
    if (IsFolder(path))
        return QString();
    if (NameCannotBeHandled(path))
        return QStringLiteral("%1 folder name cannot be handled: %2").arg(subject, path);
    return (QFileInfo::exists(path) ? QStringLiteral("%1 is not a folder: %2")
                                    : QStringLiteral("%1 folder does not exist: %2"))
        .arg(subject, path);
}

// The saved output folder, or the error that tells the user how to choose one.
QString SavedOutputFolder(const SettingsStore &settings, QString &error)
{
    // The hint is added to every failure here, since the user did not name a folder and needs to
    // know how to.
    const QString hint = QStringLiteral("; name one with -o DIR, or use --beside");
    try {
        // The subject tells whether the folder came from a stored value or from the default: "the
        // saved output is not a folder: ...".
        const QString folder = settings.ReadSetting(Setting::OutputFolder);
        const QString problem = FolderProblem(settings.StoredValue(Setting::OutputFolder)
                                                  ? QStringLiteral("the saved output")
                                                  : QStringLiteral("the default output"),
                                              folder);
        if (!problem.isEmpty())
            error = problem + hint;
        // The folder is returned even with `error` set, and the caller still makes it absolute.
        return folder;
    } catch (const Failure &) {
        error = QStringLiteral("no output folder is saved, and there is no desktop or home "
                               "folder") +
                hint;
        return QString();
    }
}

// Where the bitmaps go: the folder given, beside the inputs, or the window's saved choice.
QString ChooseOutput(CommandLine &line, const GivenOptions &given, const SettingsStore &settings)
{
    // Checked before anything else; the saved beside choice is used only when the user gave
    // neither --output nor --beside.
    if (given.output && line.beside)
        return QStringLiteral("--output and --beside cannot be used together");
    if (!given.output && !line.beside)
        line.beside = SavedBeside(settings);
    if (line.beside)
        return QString();
    QString error;
    if (given.output) {
        line.outputFolder = *given.output;
        error = FolderProblem(QStringLiteral("output"), line.outputFolder);
    } else {
        line.outputFolder = SavedOutputFolder(settings, error);
    }
    // Made absolute against the current folder as parsing ends, so the result does not depend on a
    // later change of folder.
    line.outputFolder = QDir(line.outputFolder).absolutePath();
    return error;
}

// The stage time-out from the environment must be usable when no --timeout overrides it: a
// conversion that silently waits two minutes instead of the seconds asked for is no help.
QString CheckTimeoutVariable(const CommandLine &line)
{
    // Checked only when --timeout is not given; an unset or empty variable is accepted. Any value
    // that StageTimeoutFrom refuses stops the parse here, not later during the conversion.
    const QString value = qEnvironmentVariable(qPrintable(TimeoutVariable));
    if (line.timeout || value.isEmpty() || ScriptRunner::StageTimeoutFrom(value))
        return QString();
    return QStringLiteral("%1 must be a number of seconds above 0 and below 1000000, not '%2'")
        .arg(TimeoutVariable, value);
}

// ParseCommandLine rebuilds this same text to recognise the error, so both places must get it from
// here.
QString MissingWatchedFolder(const QString &path)
{
    return QStringLiteral("watched folder does not exist: %1").arg(path);
}

// Completes a --watch command line: its folders made absolute, done/ and failed/ inside the
// watched folder unless named. Returns what it does not take, or an empty text.
QString CompleteWatch(CommandLine &line, const GivenOptions &given)
{
    // The checks run in order, and the first failure is returned.
    if (!given.convertOnlyOption.isEmpty())
        return QStringLiteral("%1 works only with --convert").arg(given.convertOnlyOption);
    if (!line.inputs.isEmpty())
        return QStringLiteral("--watch takes no inputs besides its folder: %1")
            .arg(line.inputs.first().path);
    // A name that cannot be handled gets FolderProblem's message, and one that is not a folder
    // gets MissingWatchedFolder's; that difference decides the exit status in ParseCommandLine.
    if (NameCannotBeHandled(line.watchFolder))
        return FolderProblem(QStringLiteral("watched"), line.watchFolder);
    if (!IsFolder(line.watchFolder))
        return MissingWatchedFolder(line.watchFolder);
    line.watchFolder = QDir(line.watchFolder).absolutePath();
    // An empty name becomes a folder inside the watched one, and a given name is made absolute
    // against the current folder. For example, --watch=in with cwd /home/u gives /home/u/in/done
    // and /home/u/in/failed.
    const auto folderOr = [&line](const QString &given, const QString &inside) {
        return QDir(given.isEmpty() ? line.watchFolder + QLatin1Char('/') + inside : given)
            .absolutePath();
    };
    line.doneFolder = folderOr(line.doneFolder, QStringLiteral("done"));
    line.failedFolder = folderOr(line.failedFolder, QStringLiteral("failed"));
    return QString();
}

// Fills in what a conversion takes from the saved choices, or says why it cannot start.
QString CompleteConversion(CommandLine &line, const GivenOptions &given,
                           const SettingsStore &settings)
{
    // In watch mode, CompleteWatch has already refused any inputs; --convert needs at least one.
    if (line.mode == CommandLine::Mode::Watch) {
        if (const QString error = CompleteWatch(line, given); !error.isEmpty())
            return error;
    } else if (line.inputs.isEmpty()) {
        return QStringLiteral("no input files");
    }
    // Format checks come before ChooseOutput, so a wrong combination is reported even when the
    // output folder is unusable.
    if (line.onePerDocument && !HoldsManyPages(line.format))
        return QStringLiteral("--multipage works only with --format tiff");
    // A quality that would silently change nothing is a mistake in the command.
    if (given.jpegQuality && line.format != PageFormat::Jpeg)
        return QStringLiteral("--jpeg-quality works only with --format jpeg");
    if (const QString error = ChooseOutput(line, given, settings); !error.isEmpty())
        return error;
    if (const QString error = CheckTimeoutVariable(line); !error.isEmpty())
        return error;
    // Saved quality is clamped: a saved 250 becomes 100 and -5 becomes 0. A quality given by the
    // user is already within 0..100.
    line.quality = given.quality
                       ? *given.quality
                       : int(std::clamp<long long>(
                             NumberFromSetting(settings.ReadSetting(Setting::Quality)), 0, 100));
    // Given extensions are never empty, since TakeValue refuses them. If the saved text yields
    // none, for example "ps,,eps", the setting's default is used instead.
    line.extensions = given.extensions ? *given.extensions
                                       : ExtensionsFrom(settings.ReadSetting(Setting::Extension));
    if (line.extensions.isEmpty())
        line.extensions = ExtensionsFrom(Setting::Extension.defaultValue());
    return QString();
}

} // namespace

// Only the plain inputs: paths named through --files-from are not included, nor is the list file.
QStringList CommandLine::paths() const
{
    QStringList given;
    for (const InputSource &input : inputs) {
        if (!input.isFileList)
            given.append(input.path);
    }
    return given;
}

// The order is: read the arguments, refuse watch-only options outside --watch, then check or
// complete by mode. Help and version need nothing more.
ParsedCommandLine ParseCommandLine(const QStringList &arguments, const SettingsStore &settings)
{
    ParsedCommandLine parsed;
    CommandLine &line = parsed.commandLine;
    GivenOptions given;
    parsed.error = ReadArguments(arguments, line, given);
    if (!parsed.error.isEmpty())
        return parsed;
    // Checked before the switch, so "--settle 5" with --convert or with no mode fails here.
    if (line.mode != CommandLine::Mode::Watch && !given.watchOnlyOption.isEmpty()) {
        parsed.error = QStringLiteral("%1 works only with --watch").arg(given.watchOnlyOption);
        return parsed;
    }
    switch (line.mode) {
    case CommandLine::Mode::Help:
    case CommandLine::Mode::Version:
        break;
    case CommandLine::Mode::Window:
        // In window mode, inputs are allowed but any conversion option is refused.
        if (!given.conversionOption.isEmpty())
            parsed.error =
                QStringLiteral("%1 works only with --convert").arg(given.conversionOption);
        break;
    case CommandLine::Mode::Convert:
        parsed.error = CompleteConversion(line, given, settings);
        break;
    case CommandLine::Mode::Watch: {
        // Copied first, since CompleteConversion makes line.watchFolder absolute.
        const QString watched = line.watchFolder;
        parsed.error = CompleteConversion(line, given, settings);
        // Tells the two errors from the others by rebuilding their exact text: a watched folder,
        // or a given output folder, that does not exist at all. Only those two set errorStatus to
        // 1, the status the usage gives for a watch that cannot go on. Every other error keeps the
        // status that ParsedCommandLine starts with.
        const bool notThere =
            (parsed.error == MissingWatchedFolder(watched) && !QFileInfo::exists(watched)) ||
            (given.output &&
             parsed.error == FolderProblem(QStringLiteral("output"), *given.output) &&
             !QFileInfo::exists(*given.output));
        if (notThere)
            parsed.errorStatus = 1;
        break;
    }
    }
    return parsed;
}

// Depth comes from quality together with --gray. onePerDocument is set on the device DeviceFor
// returns, since it is not one of DeviceFor's inputs.
PageDevice PageDeviceOf(const CommandLine &line)
{
    PageDevice device =
        DeviceFor(line.format, DepthForQuality(line.quality, line.grey), line.jpegQuality);
    device.onePerDocument = line.onePerDocument;
    return device;
}

// Shown with an argument error; it points to --help for the rest.
QString ShortUsage()
{
    return QStringLiteral("Usage: quorvane [FILE...]\n"
                          "       quorvane --convert [OPTIONS] FILE_OR_FOLDER...\n"
                          "       quorvane --watch=IN [OPTIONS]\n"
                          "Try 'quorvane --help' for more information.");
}

// Its ranges and defaults are written as plain text, apart from ValueWanted and the checks above,
// so they must be changed along with them.
QString UsageText()
{
    return QStringLiteral(
        "Usage: quorvane [FILE...]\n"
        "       quorvane --convert [OPTIONS] FILE_OR_FOLDER...\n"
        "       quorvane --watch=IN [OPTIONS]\n"
        "\n"
        "Turns PostScript files into page images, one 300-dpi file per page: Windows\n"
        "bitmaps unless --format says otherwise. report.ps gives report-001.bmp,\n"
        "report-002.bmp, ... (report-001.png, report-001.tif or report-001.jpg).\n"
        "Without --convert or --watch, opens the window with the given files in its\n"
        "list; the window writes bitmaps.\n"
        "\n"
        "Options for --convert; what is not given is as the window last saved it:\n"
        "  -o, --output=DIR       write the pages into DIR (default: the window's\n"
        "                         output folder, at first the desktop or home folder)\n"
        "      --beside           write the pages beside each input file\n"
        "  -q, --quality=N        colour depth from 0 to 100: up to 25 black and white,\n"
        "                         up to 50 16 colours, up to 75 256 colours, above\n"
        "                         24-bit (default: the window's, at first 100)\n"
        "      --gray             8-bit grey whatever the quality\n"
        "      --format=FORMAT    bmp (the default), png, tiff or jpeg; a depth the\n"
        "                         format lacks becomes the next greater one it has:\n"
        "                         TIFF is black and white (Group 4), grey or 24-bit\n"
        "                         (LZW), JPEG grey or 24-bit\n"
        "      --jpeg-quality=N   JPEG quality from 1 to 100 (default 90)\n"
        "      --multipage        with --format tiff: one file holds every page of a\n"
        "                         document, report.ps gives report.tif\n"
        "      --ext=EXT[,EXT...] extensions of the files taken from a folder, * for\n"
        "                         all (default: the window's, at first ps)\n"
        "      --files-from=FILE  also convert the paths listed in FILE, one per line;\n"
        "                         - reads standard input and converts as paths come;\n"
        "                         a folder in the list is searched\n"
        "  -0, --null             paths in a list end with NUL, not a line feed\n"
        "  -r, --resolution=DPI   dots per inch, 2 to 2400 (default 300)\n"
        "      --antialias        smooth text and graphics (4 bits of alpha each)\n"
        "      --name-from=RULE   first-dot (the default): pages named after the input's\n"
        "                         name up to its first dot, a.b.ps gives a-001.bmp;\n"
        "                         full: its whole name but the extension, a.b-001.bmp\n"
        "  -j, --jobs=N           convert N files at once (default 1)\n"
        "      --engine=NAME      resident: one Ghostscript per job takes file after\n"
        "                         file (the default); scripts: the two scripts of ps/\n"
        "                         for every file, as QUORVANE_ENGINE=scripts does\n"
        "      --timeout=SECONDS  stop a Ghostscript stage that shows no progress this\n"
        "                         long (default QUORVANE_STAGE_TIMEOUT, else 120)\n"
        "      --report=FILE      write one JSON object per input and a summary to\n"
        "                         FILE (- for standard output), as told below\n"
        "      --quiet            print only the summary\n"
        "  -h, --help             show this help\n"
        "      --version          show the version\n"
        "\n"
        "Options for --watch, with those above but --files-from and --null:\n"
        "      --watch=IN         convert each file that arrives in the folder IN, until\n"
        "                         stopped; --report then adds one line per file\n"
        "      --settle=SECONDS   take a file closed after writing once it has not\n"
        "                         changed for this long (default 2)\n"
        "      --done=DIR         move converted inputs into DIR (default IN/done)\n"
        "      --failed=DIR       move failed inputs into DIR, each with NAME.reason.txt\n"
        "                         (default IN/failed)\n"
        "\n"
        "A folder is searched with all its subfolders for files with the extensions;\n"
        "what the search passes over (names beginning with ~, hidden files, names\n"
        "that cannot be handled, links that lead nowhere, FIFOs) is listed as skipped.\n"
        "PDF files convert too (--ext pdf), and gzip-compressed ones (--ext ps.gz).\n"
        "\n"
        "Examples:\n"
        "  quorvane --convert -o out/ report.ps\n"
        "  quorvane --convert --format png -q 60 -r 150 -o web/ manual.ps\n"
        "  quorvane --convert --format tiff --multipage -q0 -o archive/ scans/\n"
        "  quorvane --convert --format jpeg --jpeg-quality 75 -r 72 -o previews/ in/\n"
        "\n"
        "The report has a line per input, in input order, with the keys input,\n"
        "input_bytes (a name that is not UTF-8, other bytes as \\xHH), status\n"
        "(converted, failed, replaced, skipped or not_started), reason, ghostscript\n"
        "(its last lines), format (bmp, png, tiff or jpeg), bitmaps (the page files,\n"
        "whatever their format), pages, older_page (older pages of the name that\n"
        "remain), replaced_by (the later input that took the pages' names) and\n"
        "seconds; then one line with summary (true), inputs, converted, failed,\n"
        "replaced, skipped, not_started, pages and seconds.\n"
        "\n"
        "Exit status: 0 all files converted (what a folder search passes over does\n"
        "not count), 1 some file not converted or replaced by a later one of the same\n"
        "page names, 2 wrong arguments or a file list or report that cannot be used,\n"
        "128+N stopped by signal N (130 for Ctrl+C). --watch runs until a signal stops\n"
        "it, or ends with 1 when it cannot go on (the reason is printed).");
}
