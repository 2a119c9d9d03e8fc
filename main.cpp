#include "app/MainWindow.h"
#include "app/QtDialogs.h"
#include "cli/BatchConversion.h"
#include "cli/CommandLine.h"
#include "support/PathHelpers.h"
#include "support/ProgramFolder.h"
#include "support/Settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>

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
    if (commandLine.mode == CommandLine::Mode::Convert) {
        QCoreApplication application(argc, argv);
        QFile report;
        report.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
        return RunBatchConversion(commandLine,
                                  ProgramFolderFor(QCoreApplication::applicationDirPath()),
                                  CleanPath(QDir::tempPath()), report);
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(MainWindow::ProductName);
    QApplication::setOrganizationName(QStringLiteral("Marendt"));

    QtDialogs dialogs;
    dialogs.setApplicationTitle(ApplicationTitleFor(MainWindow::ProductName));
    MainWindow window({dialogs, settings, ProgramFolderFor(QApplication::applicationDirPath()),
                       [] { return QRandomGenerator::global()->bounded(1, 101); }});
    dialogs.setOwner(&window);
    window.addOpenedFiles(commandLine.inputs);
    window.show();
    return application.exec();
}
