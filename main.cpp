#include "app/MainWindow.h"
#include "app/QtDialogs.h"
#include "support/Settings.h"

#include <QApplication>
#include <QRandomGenerator>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(MainWindow::ProductName);
    QApplication::setOrganizationName(QStringLiteral("Marendt"));

    QtDialogs dialogs;
    dialogs.setApplicationTitle(ApplicationTitleFor(MainWindow::ProductName));
    SettingsStore settings;
    MainWindow window({dialogs, settings, QApplication::applicationDirPath(),
                       [] { return QRandomGenerator::global()->bounded(1, 101); }});
    dialogs.setOwner(&window);
    window.show();
    return application.exec();
}
