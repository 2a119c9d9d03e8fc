// Writes the program's drawn icon as the PNG files of the hicolor icon theme:
// OUTPUT/hicolor/NxN/apps/NAME.png for each size the window uses.

#include "app/ProgramIcon.h"

#include <QDir>
#include <QTextStream>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        QTextStream(stderr) << "Usage: quorvane_iconfiles OUTPUT_FOLDER ICON_NAME\n";
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (const int size : ProgramIconSizes) {
        const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(output).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(folder, name);
        if (!QDir().mkpath(folder) || !ProgramIconImage(size).save(file)) {
            QTextStream(stderr) << "quorvane_iconfiles: cannot write " << file << '\n';
            return 1;
        }
    }
    return 0;
}
