#include "app/MainWindow.h"
#include "app/QtDialogs.h"
#include "cli/BatchConversion.h"
#include "cli/CommandLine.h"
#include "convert/WorkFolder.h"
#include "support/FileHelpers.h"
#include "support/Settings.h"
#include "support/StopOnSignal.h"

#include <QApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>

#include <unistd.h>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // The command line is read before any window exists: a conversion needs no display.
    SettingsStore settings;
    const ParsedCommandLine parsed = ParseCommandLine(arguments, settings);
    const CommandLine &commandLine = parsed.commandLine;
    if (!parsed.error.isEmpty()) {
        QTextStream(stderr) << "quorvane: " << parsed.error << '\n' << ShortUsage() << '\n';
        return 2;
    }
    if (commandLine.mode == CommandLine::Mode::Help) {
        QTextStream(stdout) << UsageText() << '\n';
        return 0;
    }
    if (commandLine.mode == CommandLine::Mode::Version) {
        QTextStream(stdout) << "quorvane " << QUORVANE_VERSION << '\n';
        return 0;
    }
    RemoveLeftoverWorkFolders(TemporaryFolder());
    if (commandLine.mode == CommandLine::Mode::Convert) {
        QCoreApplication application(argc, argv);
        QFile messages;
        messages.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
        QFile input;
        input.open(stdin, QIODevice::ReadOnly);
        QFile output;
        output.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
        return RunBatchConversion(commandLine, QCoreApplication::applicationDirPath(),
                                  TemporaryFolder(),
                                  {messages, ::isatty(STDERR_FILENO) == 1, &input, &output});
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(MainWindow::ProductName);
    QApplication::setOrganizationName(QStringLiteral("Marendt"));

    QtDialogs dialogs;
    dialogs.setApplicationTitle(ApplicationTitleFor(MainWindow::ProductName));
    MainWindow window({dialogs, settings, QApplication::applicationDirPath(),
                       [] { return QRandomGenerator::global()->bounded(1, 101); }});
    dialogs.setOwner(&window);
    // The end of a desktop session stops a run the way closing the window does.
    const StopOnSignal stopOnSignal([&window] {
        window.close();
        QCoreApplication::quit();
    });
    window.addOpenedFiles(commandLine.paths());
    window.show();
    return application.exec();
}
