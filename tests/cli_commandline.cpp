#include "TestEnvironment.h"
#include "cli/CommandLine.h"
#include "support/Settings.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(CommandLine::Mode)

namespace {

// The setting that a "key=value" pair of the data table names.
const SettingEntry &SettingNamed(const QString &key)
{
    for (const SettingEntry *setting :
         {&Setting::OutputFolder, &Setting::Quality, &Setting::Option1, &Setting::Option2,
          &Setting::Extension}) {
        if (setting->key == key)
            return *setting;
    }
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

private:
    QTemporaryDir folder;
    QString savedOutput;
    QString givenOutput;
};

void CommandLineTest::initTestCase()
{
    IsolateUserFolders();
    QVERIFY(QDir(folder.path()).mkpath("saved"));
    QVERIFY(QDir(folder.path()).mkpath("given"));
    savedOutput = folder.filePath("saved");
    givenOutput = folder.filePath("given");
}

void CommandLineTest::parses_data()
{
    QTest::addColumn<QStringList>("stored"); // key=value pairs of a prepared settings store
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::addColumn<CommandLine::Mode>("mode");
    QTest::addColumn<QString>("output"); // "beside" or a folder name under the test folder
    QTest::addColumn<int>("quality");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("timeout"); // 0: none given

    using Mode = CommandLine::Mode;
    const QStringList saved{"Output Folder=@saved/", "JPGQuality=40", "Extension=eps"};

    QTest::newRow("files open the window") << saved << QStringList{"a.ps", "b.ps"} << ""
                                           << Mode::Window << "saved" << 40 << "eps" << 1 << 0;
    QTest::newRow("defaults from the saved choices")
        << saved << QStringList{"--convert", "a.ps"} << "" << Mode::Convert << "saved" << 40
        << "eps" << 1 << 0;
    QTest::newRow("saved choice beside the input")
        << QStringList{"Option1=False", "Option2=True"} << QStringList{"--convert", "a.ps"} << ""
        << Mode::Convert << "beside" << 100 << "ps" << 1 << 0;
    QTest::newRow("every option, short forms")
        << saved << QStringList{"--convert", "-o", "@given", "-q", "0", "-j", "2", "a.ps"} << ""
        << Mode::Convert << "given" << 0 << "eps" << 2 << 0;
    QTest::newRow("every option, long forms")
        << saved
        << QStringList{"--convert", "--output=@given", "--quality", "100",     "--ext", "PS",
                       "--jobs=3",  "--timeout",       "30",        "--quiet", "dir"}
        << "" << Mode::Convert << "given" << 100 << "PS" << 3 << 30;
    QTest::newRow("beside overrides the saved folder")
        << saved << QStringList{"--convert", "--beside", "a.ps"} << "" << Mode::Convert << "beside"
        << 40 << "eps" << 1 << 0;
    QTest::newRow("help") << saved << QStringList{"--convert", "--help"} << "" << Mode::Help
                          << "saved" << 40 << "eps" << 1 << 0;
    QTest::newRow("version") << saved << QStringList{"--version"} << "" << Mode::Version << "saved"
                             << 40 << "eps" << 1 << 0;

    auto bad = [&](const char *name, const QStringList &arguments, const QString &error) {
        QTest::newRow(name) << saved << arguments << error << Mode::Convert << "" << 0 << "" << 0
                            << 0;
    };
    bad("unknown option", {"--convert", "--frobnicate", "a.ps"}, "unknown option '--frobnicate'");
    bad("quality above range", {"--convert", "-q", "101", "a.ps"},
        "quality must be a whole number from 0 to 100, not '101'");
    bad("quality not a number", {"--convert", "--quality=high", "a.ps"},
        "quality must be a whole number from 0 to 100, not 'high'");
    bad("quality missing its value", {"--convert", "a.ps", "-q"},
        "-q needs a number from 0 to 100");
    bad("missing output folder", {"--convert", "-o", "@nowhere", "a.ps"},
        "output folder does not exist: @nowhere");
    bad("no inputs", {"--convert", "-o", "@given"}, "no input files");
    bad("output and beside", {"--convert", "-o", "@given", "--beside", "a.ps"},
        "--output and --beside cannot be used together");
    bad("zero jobs", {"--convert", "-j", "0", "a.ps"},
        "jobs must be a whole number from 1 to 256, not '0'");
    bad("timeout not a number", {"--convert", "--timeout", "soon", "a.ps"},
        "timeout must be a whole number of seconds from 1 to 86400, not 'soon'");
    bad("conversion option without convert", {"-q", "50", "a.ps"}, "-q works only with --convert");
}

void CommandLineTest::parses()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(CommandLine::Mode, mode);
    QFETCH(QString, output);
    QFETCH(int, quality);
    QFETCH(QString, extension);
    QFETCH(int, jobs);
    QFETCH(int, timeout);

    const QString root = folder.path() + QLatin1Char('/');
    QTemporaryDir configuration;
    SettingsStore settings(configuration.filePath("Marendt.conf"));
    for (const QString &pair : stored)
        settings.WriteSetting(SettingNamed(pair.section('=', 0, 0)),
                              pair.section('=', 1).replace("@", root));
    arguments.replaceInStrings("@", root);

    const ParsedCommandLine parsed = ParseCommandLine(arguments, settings);

    QCOMPARE(parsed.error, QString(error).replace("@", root));
    if (!error.isEmpty())
        return;
    const CommandLine &line = parsed.commandLine;
    QCOMPARE(line.mode, mode);
    if (mode != CommandLine::Mode::Convert)
        return;
    QCOMPARE(line.beside, output == "beside");
    if (!line.beside)
        QCOMPARE(line.outputFolder, folder.filePath(output));
    QCOMPARE(line.quality, quality);
    QCOMPARE(line.extension, extension);
    QCOMPARE(line.jobs, jobs);
    QCOMPARE(line.timeout.value_or(0), timeout);
    QCOMPARE(line.inputs.size(), 1);
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "cli_commandline.moc"
