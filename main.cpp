#include "app/MainWindow.h"
#include "app/QtDialogs.h"
#include "app/WindowDisplay.h"
#include "cli/BatchConversion.h"
#include "cli/CommandLine.h"
#include "cli/ConsoleOutput.h"
#include "cli/HotFolder.h"
#include "convert/WorkFolder.h"
#include "support/FileHelpers.h"
#include "support/ProgramFolder.h"
#include "support/Settings.h"
#include "support/StopOnSignal.h"
#include "support/SystemLimits.h"

#include <QApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

// A packager may build without the home-page visit; the window then gets no draw.
constexpr bool VisitHomePage = QUORVANE_HOME_PAGE_VISIT;

// Which of standard input and output the program was started without.
struct ClosedStreams
{
    bool input = false;
    bool output = false;
};

// Opens each closed standard stream on /dev/null, so that no file the program opens later takes
// its number and receives what was meant for the stream.
ClosedStreams ReopenClosedStreams()
{
    ClosedStreams closed;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1)
            continue;
        closed.input = closed.input || fd == STDIN_FILENO;
        closed.output = closed.output || fd == STDOUT_FILENO;
        // The lowest free number is this one.
        ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
    return closed;
}

// Wrong arguments, help and the version are answered without any application object.
std::optional<int> Answer(const ParsedCommandLine &parsed)
{
    if (!parsed.error.isEmpty()) {
        QTextStream messages(stderr);
        messages << "quorvane: " << parsed.error << '\n';
        if (parsed.errorStatus == 2)
            messages << ShortUsage() << '\n';
        return parsed.errorStatus;
    }
    if (parsed.commandLine.mode == CommandLine::Mode::Help) {
        QTextStream(stdout) << UsageText() << '\n';
        return 0;
    }
    if (parsed.commandLine.mode == CommandLine::Mode::Version) {
        QTextStream(stdout) << "quorvane " << QUORVANE_VERSION << '\n';
        return 0;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    const ClosedStreams closed = ReopenClosedStreams();
    SystemLimits::RaiseOpenFileLimit();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // The command line is read before any window exists: a conversion needs no display.
    SettingsStore settings;
    ParsedCommandLine parsed = ParseCommandLine(arguments, settings);
    // An option we do not know may be one of Qt's own (-platform, -style, ...), which only the
    // window takes.
    const bool windowed =
        parsed.error.isEmpty()
            ? parsed.commandLine.mode == CommandLine::Mode::Window
            : std::none_of(arguments.cbegin(), arguments.cend(), [](const QString &argument) {
                  // --convert or --watch, or an abbreviation of either.
                  const QString name = argument.section(QLatin1Char('='), 0, 0);
                  return name.size() > 2 && (QStringLiteral("--convert").startsWith(name) ||
                                             QStringLiteral("--watch").startsWith(name));
              });
    if (!windowed) {
        if (const std::optional<int> status = Answer(parsed))
            return *status;
        RemoveLeftoverWorkFolders(TemporaryFolder());
        QCoreApplication application(argc, argv);
        // A reader that went away shows as a failed write, not as the end of the program.
        ::signal(SIGPIPE, SIG_IGN);
        // On descriptors, not stdio's streams, so that every line leaves at once.
        QFile messages;
        messages.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
        QFile input;
        input.open(STDIN_FILENO, QIODevice::ReadOnly);
        QFile output;
        output.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
        const BatchStreams streams{messages, ConsoleOutput::CanRewriteLines(STDERR_FILENO),
                                   closed.input ? nullptr : &input,
                                   closed.output ? nullptr : &output};
        const QString programFolder = ProgramFolderFor(QCoreApplication::applicationDirPath());
        if (parsed.commandLine.mode == CommandLine::Mode::Watch)
            return RunHotFolder(parsed.commandLine, programFolder, TemporaryFolder(), streams);
        return RunBatchConversion(parsed.commandLine, programFolder, TemporaryFolder(), streams);
    }

    if (const QString problem = WindowDisplayProblem(arguments); !problem.isEmpty()) {
        QTextStream(stderr) << "quorvane: " << problem << '\n';
        return 2;
    }
    QApplication application(argc, argv);
    // Qt has taken its own options out of the arguments by now.
    parsed = ParseCommandLine(QCoreApplication::arguments().mid(1), settings);
    if (const std::optional<int> status = Answer(parsed))
        return *status;
    RemoveLeftoverWorkFolders(TemporaryFolder());
    QApplication::setApplicationName(MainWindow::ProductName);
    QApplication::setOrganizationName(QStringLiteral("Marendt"));
    QApplication::setDesktopFileName(QStringLiteral(QUORVANE_APP_ID));

    QtDialogs dialogs;
    dialogs.setApplicationTitle(ApplicationTitleFor(MainWindow::ProductName));
    std::function<int()> drawPercent;
    if (VisitHomePage)
        drawPercent = [] { return QRandomGenerator::global()->bounded(1, 101); };
    MainWindow window(
        {dialogs, settings, ProgramFolderFor(QApplication::applicationDirPath()), drawPercent});
    dialogs.setOwner(&window);
    // The end of a desktop session stops a run the way closing the window does.
    const StopOnSignal stopOnSignal([&window] {
        window.close();
        QCoreApplication::quit();
    });
    window.addOpenedFiles(parsed.commandLine.paths());
    window.show();
    return application.exec();
}
