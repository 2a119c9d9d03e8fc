#include "app/MainWindow.h"
#include "app/QtDialogs.h"
#include "cli/BatchConversion.h"
#include "cli/CommandLine.h"
#include "cli/HotFolder.h"
#include "convert/WorkFolder.h"
#include "support/FileHelpers.h"
#include "support/ProgramFolder.h"
#include "support/Settings.h"
#include "support/StopOnSignal.h"

#include <QApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>
#include <csignal>
#include <optional>
#include <unistd.h>

namespace {

// A packager may build without the home-page visit; the window then gets no draw.
constexpr bool VisitHomePage = QUORVANE_HOME_PAGE_VISIT;

// Wrong arguments, help and the version are answered without any application object.
std::optional<int> Answer(const ParsedCommandLine &parsed)
{
    if (!parsed.error.isEmpty()) {
        QTextStream(stderr) << "quorvane: " << parsed.error << '\n' << ShortUsage() << '\n';
        return 2;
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

// Without any of these Qt aborts when the window starts; a platform that is named is Qt's to
// check.
bool DisplayNamed(const QStringList &arguments)
{
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    }
    return arguments.contains(QStringLiteral("-platform")) ||
           arguments.contains(QStringLiteral("--platform"));
}

} // namespace

int main(int argc, char *argv[])
{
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
            : !arguments.contains(QStringLiteral("--convert")) &&
                  !std::any_of(arguments.cbegin(), arguments.cend(), [](const QString &argument) {
                      return argument.startsWith(QStringLiteral("--watch"));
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
        const BatchStreams streams{messages, ::isatty(STDERR_FILENO) == 1, &input, &output};
        const QString programFolder = ProgramFolderFor(QCoreApplication::applicationDirPath());
        if (parsed.commandLine.mode == CommandLine::Mode::Watch)
            return RunHotFolder(parsed.commandLine, programFolder, TemporaryFolder(), streams);
        return RunBatchConversion(parsed.commandLine, programFolder, TemporaryFolder(), streams);
    }

    if (!DisplayNamed(arguments)) {
        QTextStream(stderr)
            << "quorvane: the window needs a display; quorvane --convert works without one\n";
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
