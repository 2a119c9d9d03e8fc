/*
 * Table-driven tests of ParseCommandLine. Each row prepares a settings store, an optional time-out
 * environment variable and the arguments, then compares either the mode plus a one-line
 * description of the parsed options, or the error text with its exit status. The test folder is
 * written as "@" in the table, swapped in before parsing and swapped back when comparing, so the
 * rows do not depend on where the temporary folder lies. initTestCase makes two real folders and
 * one file because the parser checks output and watched folders on disk. A last test keeps every
 * usage line under 80 characters.
 */
#include "TestEnvironment.h"
#include "cli/CommandLine.h"
#include "support/Settings.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Needed so that the enum can be a column of the data table.
Q_DECLARE_METATYPE(CommandLine::Mode)

namespace {

// The setting that a "key=value" pair of the data table names.
const SettingEntry &SettingNamed(const QString &key)
{
    // Only these five settings can be named in the table.
    for (const SettingEntry *setting :
         {&Setting::OutputFolder, &Setting::Quality, &Setting::Option1, &Setting::Option2,
          &Setting::Extension}) {
        if (setting->key == key)
            return *setting;
    }
    // An unknown key stops the whole run, so a typo in the table cannot pass unnoticed.
    qFatal("no setting named %s", qPrintable(key));
}

} // namespace

class CommandLineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void parses_data();
    void parses();
    void helpFitsEightyColumns();

private:
    // Exists for the whole test case. The table refers to its saved, given and file.ps entries,
    // and @nowhere and @gone are deliberately never created.
    QTemporaryDir folder;
    QString savedOutput;
    QString givenOutput;
};

// Everything here is prepared once and shared by all rows of parses().
void CommandLineTest::initTestCase()
{
    IsolateUserFolders();
    QVERIFY(QDir(folder.path()).mkpath("saved"));
    QVERIFY(QDir(folder.path()).mkpath("given"));
    WriteFile(folder.filePath("file.ps"), "%!PS\n");
    savedOutput = folder.filePath("saved");
    givenOutput = folder.filePath("given");
}

// The parsed command line in one line of text, with the test folder written as "@".
QString Described(const CommandLine &line, const QString &root)
{
    // Inputs read from a file list get the prefix "list:", so file lists and plain inputs stay
    // apart.
    QStringList inputs;
    for (const InputSource &input : line.inputs)
        inputs << (input.isFileList ? QStringLiteral("list:") : QString()) + input.path;
    const QString output = line.beside ? QStringLiteral("beside") : line.outputFolder;
    // The engine, format, gray, jpeg quality and multipage parts appear only when they differ from
    // their defaults, so ordinary rows stay short.
    QString engine;
    if (line.engine)
        engine = *line.engine == EngineChoice::Scripts ? QStringLiteral(" engine=scripts")
                                                       : QStringLiteral(" engine=resident");
    if (line.format != PageFormat::Bmp)
        engine += QStringLiteral(" format=") + FormatName(line.format);
    if (line.grey)
        engine += QStringLiteral(" gray");
    if (line.jpegQuality != DefaultJpegQuality)
        engine += QStringLiteral(" jpeg-quality=%1").arg(line.jpegQuality);
    if (line.onePerDocument)
        engine += QStringLiteral(" multipage");
    // The engine part is inserted by replacing " report=", which places it after the switches and
    // before the report. An absent time-out shows as 0, and the watch part is appended only when
    // watching. For the saved settings and input a.ps the result is the defaults string followed
    // by a.ps.
    return QStringLiteral("out=%1 q=%2 ext=%3 jobs=%4 timeout=%5 r=%6%7%8%9%10 report=%11 in=%12")
        .arg(output)
        .arg(line.quality)
        .arg(line.extensions.join(','))
        .arg(line.jobs)
        .arg(line.timeout.value_or(0))
        .arg(line.resolution)
        .arg(line.antialias ? " antialias" : "", line.quiet ? " quiet" : "",
             line.nullSeparated ? " null" : "",
             line.pageNaming == PageNaming::WholeName ? " full-names" : "", line.reportFile,
             inputs.join('|'))
        .replace(" report=", engine + " report=")
        .append(line.watchFolder.isEmpty() ? QString()
                                           : QStringLiteral(" watch=%1 settle=%2 done=%3 failed=%4")
                                                 .arg(line.watchFolder)
                                                 .arg(line.settleSeconds)
                                                 .arg(line.doneFolder, line.failedFolder))
        .replace(root, "@");
}

void CommandLineTest::parses_data()
{
    // Values may contain "@", which becomes the test folder before they are written.
    QTest::addColumn<QStringList>("stored");         // key=value pairs of a prepared settings store
    QTest::addColumn<QByteArray>("timeoutVariable"); // QUORVANE_STAGE_TIMEOUT, unset when null
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<CommandLine::Mode>("mode");
    // An error is written "error N: text", where N is the expected exit status.
    QTest::addColumn<QString>("parsed"); // as Described(), or "error", its exit status and text

    using Mode = CommandLine::Mode;
    // The stored output folder ends with '/', but the expected descriptions show out=@saved
    // without it.
    const QStringList saved{"Output Folder=@saved/", "JPGQuality=40", "Extension=eps"};
    // The three saved choices show up as out, q and ext. Rows append their inputs after "in=".
    const QString defaults = "out=@saved q=40 ext=eps jobs=1 timeout=0 r=300 report= in=";
    auto row = [&](const char *name, const QStringList &arguments, Mode mode, const QString &parsed,
                   const QStringList &stored, const QByteArray &timeoutVariable = {}) {
        QTest::newRow(name) << stored << timeoutVariable << arguments << mode << parsed;
    };
    // good and bad both use the saved settings and Convert mode; bad prefixes the text with exit
    // status 2.
    auto good = [&](const char *name, const QStringList &arguments, const QString &parsed) {
        row(name, arguments, Mode::Convert, parsed, saved);
    };
    auto bad = [&](const char *name, const QStringList &arguments, const QString &error) {
        row(name, arguments, Mode::Convert, "error 2: " + error, saved);
    };

    // Files without --convert open the window. The description is left empty because it is
    // compared only in Convert and Watch modes.
    row("files open the window", {"a.ps", "b.ps"}, Mode::Window, "", saved);
    row("help", {"--convert", "--help"}, Mode::Help, "", saved);
    row("short help", {"-h"}, Mode::Help, "", saved);
    row("version", {"--version"}, Mode::Version, "", saved);
    good("defaults from the saved choices", {"--convert", "a.ps"}, defaults + "a.ps");
    // With only these two settings stored, the row expects output beside the input, quality 100
    // and extension ps.
    row("saved choice beside the input", {"--convert", "a.ps"}, Mode::Convert,
        "out=beside q=100 ext=ps jobs=1 timeout=0 r=300 report= in=a.ps",
        {"Option1=False", "Option2=True"});

    good("short options apart",
         {"--convert", "-o", "@given", "-q", "0", "-j", "2", "-r", "150", "a.ps"},
         "out=@given q=0 ext=eps jobs=2 timeout=0 r=150 report= in=a.ps");
    good("short options with their values attached",
         {"--convert", "-o@given", "-q100", "-j2", "-r600", "a.ps"},
         "out=@given q=100 ext=eps jobs=2 timeout=0 r=600 report= in=a.ps");
    good("long options with =",
         {"--convert", "--output=@given", "--quality=7", "--ext=PS", "--jobs=3", "--timeout=30",
          "--resolution=72", "--report=r.jsonl", "dir"},
         "out=@given q=7 ext=PS jobs=3 timeout=30 r=72 report=r.jsonl in=dir");
    good("long options apart",
         {"--convert", "--output", "@given", "--quality", "7", "--ext", "ps", "--jobs", "3",
          "--timeout", "30", "--resolution", "72", "--report", "-", "dir"},
         "out=@given q=7 ext=ps jobs=3 timeout=30 r=72 report=- in=dir");
    good("switches", {"--convert", "--beside", "--antialias", "--quiet", "-0", "a.ps"},
         "out=beside q=40 ext=eps jobs=1 timeout=0 r=300 antialias quiet null report= in=a.ps");
    good("the scripts chosen", {"--convert", "--engine", "scripts", "a.ps"},
         "out=@saved q=40 ext=eps jobs=1 timeout=0 r=300 engine=scripts report= in=a.ps");
    good("the resident Ghostscript named", {"--convert", "--engine=resident", "a.ps"},
         "out=@saved q=40 ext=eps jobs=1 timeout=0 r=300 engine=resident report= in=a.ps");
    good("long name of -0", {"--convert", "--null", "a.ps"},
         "out=@saved q=40 ext=eps jobs=1 timeout=0 r=300 null report= in=a.ps");
    good("an unambiguous abbreviation", {"--convert", "--qual=5", "--out", "@given", "a.ps"},
         "out=@given q=5 ext=eps jobs=1 timeout=0 r=300 report= in=a.ps");
    // A leading dot and spaces are dropped from each extension, but case is kept: "ps,.EPS, pdf"
    // becomes ps,EPS,pdf.
    good("several extensions", {"--convert", "--ext", "ps,.EPS, pdf", "a.ps"},
         "out=@saved q=40 ext=ps,EPS,pdf jobs=1 timeout=0 r=300 report= in=a.ps");
    // File lists keep their place among the inputs, and "-" as a list means standard input.
    good("file lists in their place among the inputs",
         {"--convert", "a.ps", "--files-from", "list.txt", "b.ps", "--files-from=-"},
         defaults + "a.ps|list:list.txt|b.ps|list:-");
    good("options after the inputs", {"--convert", "a.ps", "-q", "3"},
         "out=@saved q=3 ext=eps jobs=1 timeout=0 r=300 report= in=a.ps");
    // After "--" every word is an input, even ones that look like options.
    good("-- ends the options", {"--convert", "--", "-q", "--beside", "-"},
         defaults + "-q|--beside|-");
    good("a lone dash is an input", {"--convert", "-"}, defaults + "-");

    bad("unknown long option", {"--convert", "--frobnicate", "a.ps"},
        "unknown option '--frobnicate'");
    bad("unknown long option with a value", {"--convert", "--frobnicate=1", "a.ps"},
        "unknown option '--frobnicate'");
    bad("unknown short option", {"--convert", "-x", "a.ps"}, "unknown option '-x'");
    bad("a word with one dash", {"--convert", "-style", "a.ps"}, "unknown option '-style'");
    // Short options can be grouped. The error names the unknown letter and the whole group.
    bad("unknown among several short options", {"--convert", "-0x", "a.ps"},
        "unknown option '-x' in '-0x'");
    // "--re" starts both --report and --resolution, so it is ambiguous.
    bad("ambiguous abbreviation", {"--convert", "--re=1", "a.ps"}, "ambiguous option '--re'");
    bad("a switch given a value", {"--convert", "--quiet=yes", "a.ps"}, "--quiet takes no value");
    bad("quality above range", {"--convert", "-q", "101", "a.ps"},
        "quality must be a whole number from 0 to 100, not '101'");
    bad("quality not a number", {"--convert", "--quality=high", "a.ps"},
        "quality must be a whole number from 0 to 100, not 'high'");
    bad("short option missing its value", {"--convert", "a.ps", "-q"},
        "-q needs a number from 0 to 100");
    bad("long option missing its value", {"--convert", "a.ps", "--files-from"},
        "--files-from needs a file that lists paths, or - for standard input");
    bad("empty output folder", {"--convert", "--output=", "a.ps"}, "--output needs a folder");
    bad("empty extension in the list", {"--convert", "--ext", "ps,,eps", "a.ps"},
        "--ext needs extensions, such as ps or ps,eps or *");
    bad("missing output folder", {"--convert", "-o", "@nowhere", "a.ps"},
        "output folder does not exist: @nowhere");
    // Only the output folder is stored here, and it was never created.
    row("saved output folder gone", {"--convert", "a.ps"}, Mode::Convert,
        "error 2: the saved output folder does not exist: @gone/; name one with -o DIR, or use "
        "--beside",
        {"Output Folder=@gone/"});
    // Bytes that are not UTF-8 arrive as replacement characters.
    bad("output folder named in other bytes than UTF-8",
        {"--convert", "-o", QString::fromUtf8("@caf\xef\xbf\xbd"), "a.ps"},
        QString::fromUtf8("output folder name cannot be handled: @caf\xef\xbf\xbd"));
    // An output folder alone is not enough; at least one input is needed.
    bad("no inputs", {"--convert", "-o", "@given"}, "no input files");
    bad("output and beside", {"--convert", "-o", "@given", "--beside", "a.ps"},
        "--output and --beside cannot be used together");
    bad("zero jobs", {"--convert", "-j", "0", "a.ps"},
        "jobs must be a whole number from 1 to 256, not '0'");
    bad("timeout not a number", {"--convert", "--timeout", "soon", "a.ps"},
        "timeout must be a whole number of seconds from 1 to 86400, not 'soon'");
    bad("resolution above range", {"--convert", "-r", "2401", "a.ps"},
        "resolution must be a whole number of dots per inch from 2 to 2400, not '2401'");
    bad("an engine of another name", {"--convert", "--engine", "fast", "a.ps"},
        "--engine needs resident or scripts, not 'fast'");
    bad("resolution of nothing", {"--convert", "-r0", "a.ps"},
        "resolution must be a whole number of dots per inch from 2 to 2400, not '0'");
    bad("resolution Ghostscript fails at", {"--convert", "-r1", "a.ps"},
        "resolution must be a whole number of dots per inch from 2 to 2400, not '1'");
    // The later -r wins, and both 2 and 2400 are accepted.
    good("resolution at both ends", {"--convert", "-r2", "-r", "2400", "a.ps"},
         "out=@saved q=40 ext=eps jobs=1 timeout=0 r=2400 report= in=a.ps");
    good("pages named after the whole name", {"--convert", "--name-from", "full", "a.b.ps"},
         "out=@saved q=40 ext=eps jobs=1 timeout=0 r=300 full-names report= in=a.b.ps");
    good("pages named as the window names them", {"--convert", "--name-from=first-dot", "a.ps"},
         defaults + "a.ps");
    bad("unknown naming rule", {"--convert", "--name-from", "last-dot", "a.ps"},
        "--name-from needs first-dot or full, not 'last-dot'");
    good("pages of another format",
         {"--convert", "--format", "TIFF", "--multipage", "--gray", "a.ps"},
         "out=@saved q=40 ext=eps jobs=1 timeout=0 r=300 format=tiff gray multipage report= "
         "in=a.ps");
    good("jpeg quality at both ends",
         {"--convert", "--format=jpeg", "--jpeg-quality=1", "--jpeg-quality", "100", "a.ps"},
         "out=@saved q=40 ext=eps jobs=1 timeout=0 r=300 format=jpeg jpeg-quality=100 report= "
         "in=a.ps");
    bad("a format of another name", {"--convert", "--format", "gif", "a.ps"},
        "--format needs bmp, png, tiff or jpeg, not 'gif'");
    bad("jpeg quality of nothing", {"--convert", "--jpeg-quality", "0", "a.ps"},
        "jpeg-quality must be a whole number from 1 to 100, not '0'");
    bad("jpeg quality above range", {"--convert", "--jpeg-quality", "101", "a.ps"},
        "jpeg-quality must be a whole number from 1 to 100, not '101'");
    bad("one file of every page in png", {"--convert", "--multipage", "--format", "png", "a.ps"},
        "--multipage works only with --format tiff");
    // Watching uses the default BMP format, so --multipage is refused there too.
    bad("one file of every page in the default format", {"--watch", "@given", "--multipage"},
        "--multipage works only with --format tiff");
    bad("a JPEG quality for PNG pages",
        {"--convert", "--jpeg-quality", "50", "--format", "png", "a.ps"},
        "--jpeg-quality works only with --format jpeg");
    // The mode column is not checked for error rows, only the text and status.
    row("a format without convert", {"--format", "png", "a.ps"}, Mode::Window,
        "error 2: --format works only with --convert", saved);
    bad("empty input", {"--convert", "a.ps", ""}, "an input cannot be an empty name ('')");
    bad("empty input after --", {"--convert", "--", "a.ps", ""},
        "an input cannot be an empty name ('')");
    bad("output folder is a file", {"--convert", "-o", "@file.ps", "a.ps"},
        "output is not a folder: @file.ps");
    row("saved output folder is a file", {"--convert", "a.ps"}, Mode::Convert,
        "error 2: the saved output is not a folder: @file.ps; name one with -o DIR, or use "
        "--beside",
        {"Output Folder=@file.ps"});
    row("unusable time-out in the environment", {"--convert", "a.ps"}, Mode::Convert,
        "error 2: QUORVANE_STAGE_TIMEOUT must be a number of seconds above 0 and below 1000000, "
        "not 'soon'",
        saved, "soon");
    row("time-out of nothing in the environment", {"--convert", "a.ps"}, Mode::Convert,
        "error 2: QUORVANE_STAGE_TIMEOUT must be a number of seconds above 0 and below 1000000, "
        "not '0'",
        saved, "0");
    // "2.5" is accepted, but it leaves the parsed time-out unset, so the description shows
    // timeout=0.
    row("usable time-out in the environment", {"--convert", "a.ps"}, Mode::Convert,
        defaults + "a.ps", saved, "2.5");
    // When --timeout is given, the unusable environment value causes no error.
    row("--timeout overrides the environment", {"--convert", "--timeout=9", "a.ps"}, Mode::Convert,
        "out=@saved q=40 ext=eps jobs=1 timeout=9 r=300 report= in=a.ps", saved, "soon");
    row("conversion option without convert", {"-q", "50", "a.ps"}, Mode::Window,
        "error 2: -q works only with --convert", saved);
    row("attached conversion option without convert", {"-q50", "a.ps"}, Mode::Window,
        "error 2: -q works only with --convert", saved);
    row("file list without convert", {"--files-from=list", "a.ps"}, Mode::Window,
        "error 2: --files-from works only with --convert", saved);
    // In "-0q5" the first letter is the one reported.
    row("switch among several short options without convert", {"-0q5", "a.ps"}, Mode::Window,
        "error 2: -0 works only with --convert", saved);

    auto watch = [&](const char *name, const QStringList &arguments, const QString &parsed) {
        row(name, arguments, Mode::Watch, parsed, saved);
    };
    // By default, settle is 2 and the done and failed folders lie inside the watched folder.
    watch("watch with the saved choices", {"--watch", "@given"},
          "out=@saved q=40 ext=eps jobs=1 timeout=0 r=300 report= in= watch=@given settle=2 "
          "done=@given/done failed=@given/failed");
    watch("watch with its own options",
          {"--watch=@given", "--beside", "-j2", "--settle", "0", "--done", "@saved",
           "--failed=@saved/failed", "--report", "r.jsonl"},
          "out=beside q=40 ext=eps jobs=2 timeout=0 r=300 report=r.jsonl in= watch=@given "
          "settle=0 done=@saved failed=@saved/failed");
    bad("watch with inputs", {"--watch", "@given", "a.ps"},
        "--watch takes no inputs besides its folder: a.ps");
    // A folder not there yet may come (a share mounted later): a service tries again.
    watch("watch of a missing folder", {"--watch", "@nowhere"},
          "error 1: watched folder does not exist: @nowhere");
    watch("watch into a missing output folder", {"--watch", "@given", "-o", "@nowhere"},
          "error 1: output folder does not exist: @nowhere");
    watch("watch of a folder named in other bytes than UTF-8",
          {"--watch", QString::fromUtf8("@caf\xef\xbf\xbd")},
          QString::fromUtf8("error 2: watched folder name cannot be handled: @caf\xef\xbf\xbd"));
    // A file given as the watched folder gets status 2 and the same "does not exist" wording.
    watch("watch of a file", {"--watch", "@file.ps"},
          "error 2: watched folder does not exist: @file.ps");
    watch("watch into a file", {"--watch", "@given", "-o", "@file.ps"},
          "error 2: output is not a folder: @file.ps");
    bad("watch with a file list", {"--watch", "@given", "--files-from", "-"},
        "--files-from works only with --convert");
    bad("watch and convert", {"--convert", "--watch", "@given"},
        "--convert and --watch cannot be used together");
    bad("convert twice", {"--convert", "--convert", "a.ps"}, "--convert is given twice");
    bad("two watched folders", {"--watch", "@given", "--watch", "@saved"},
        "--watch is given twice");
    bad("settle out of range", {"--watch", "@given", "--settle", "3601"},
        "settle must be a whole number of seconds from 0 to 3600, not '3601'");
    bad("settle without watch", {"--convert", "--settle", "1", "a.ps"},
        "--settle works only with --watch");
    row("done folder without watch", {"--done", "d", "a.ps"}, Mode::Window,
        "error 2: --done works only with --watch", saved);
}

void CommandLineTest::parses()
{
    QFETCH(QStringList, stored);
    QFETCH(QByteArray, timeoutVariable);
    QFETCH(QStringList, arguments);
    QFETCH(CommandLine::Mode, mode);
    QFETCH(QString, parsed);

    // The root ends with '/', so "@saved" becomes <root>saved with no doubled slash.
    const QString root = folder.path() + QLatin1Char('/');
    QTemporaryDir configuration;
    SettingsStore settings(configuration.filePath("Marendt.conf"));
    // Each pair is split at its first '='; the rest, with "@" swapped for the root, is the stored
    // value.
    for (const QString &pair : stored)
        settings.WriteSetting(SettingNamed(pair.section('=', 0, 0)),
                              pair.section('=', 1).replace("@", root));
    // Every "@" is replaced, including attached ones such as "-o@given".
    arguments.replaceInStrings("@", root);

    // The variable is set only around the parse and unset after it, so no row's value reaches
    // another.
    if (timeoutVariable.isNull())
        qunsetenv("QUORVANE_STAGE_TIMEOUT");
    else
        qputenv("QUORVANE_STAGE_TIMEOUT", timeoutVariable);
    const ParsedCommandLine result = ParseCommandLine(arguments, settings);
    qunsetenv("QUORVANE_STAGE_TIMEOUT");

    // In "error 2: no input files", mid(6, 1) is the status "2" and mid(9) is the text after the
    // nine-character prefix.
    if (parsed.startsWith("error ")) {
        QCOMPARE(result.error, parsed.mid(9).replace("@", root));
        QCOMPARE(result.errorStatus, parsed.mid(6, 1).toInt());
        return;
    }
    QCOMPARE(result.error, QString());
    QCOMPARE(result.commandLine.mode, mode);
    if (mode == CommandLine::Mode::Convert || mode == CommandLine::Mode::Watch)
        QCOMPARE(Described(result.commandLine, root), parsed.replace("@", root).replace(root, "@"));
}

void CommandLineTest::helpFitsEightyColumns()
{
    // size() < 80 allows at most 79 characters on each line of the usage text.
    for (const QString &line : UsageText().split('\n'))
        QVERIFY2(line.size() < 80, qPrintable(line));
}

// The parser needs no GUI, so the test starts without one.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "cli_commandline.moc"
