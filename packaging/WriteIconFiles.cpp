// Writes the program's drawn icon as the files of the hicolor icon theme:
// OUTPUT/hicolor/NxN/apps/NAME.png for each size the window uses, and
// OUTPUT/hicolor/scalable/apps/NAME.svg.

#include "app/ProgramIcon.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

namespace {

bool WriteSvg(const QString &file)
{
    QFile svg(file);
    const QByteArray text = ProgramIconSvg().toUtf8();
    // Every byte must be written and the flush must succeed, so a full disk counts as a failure
    // and does not pass as a short SVG.
    return svg.open(QIODevice::WriteOnly) && svg.write(text) == text.size() && svg.flush();
}

int CannotWrite(const QString &file)
{
    QTextStream(stderr) << "quorvane_iconfiles: cannot write " << file << '\n';
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Exactly two arguments are accepted. A wrong count exits with status 2; a file that cannot be
    // made exits with status 1 through CannotWrite.
    if (argc != 3) {
        QTextStream(stderr) << "Usage: quorvane_iconfiles OUTPUT_FOLDER ICON_NAME\n";
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (const int size : ProgramIconSizes) {
        // With the output "/out" and a size of 48, this gives "/out/hicolor/48x48/apps". mkpath
        // also creates missing parents and succeeds when the folder already exists.
        const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(output).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(folder, name);
        // The first size that fails ends the run, so the later sizes and the SVG are not written.
        if (!QDir().mkpath(folder) || !ProgramIconImage(size).save(file))
            return CannotWrite(file);
    }
    const QString folder = output + QStringLiteral("/hicolor/scalable/apps");
    const QString file = QStringLiteral("%1/%2.svg").arg(folder, name);
    if (!QDir().mkpath(folder) || !WriteSvg(file))
        return CannotWrite(file);
    return 0;
}
