#include "CursorFile.h"

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QtEndian>

#include <algorithm>

namespace {

// A pointer image takes a few kilobytes; a far larger file is no pointer.
constexpr qint64 SizeLimit = 1 << 20;

// The file starts with a directory: reserved 0, type 2 for cursors, the image count, then for
// each image its width, height, colour count, a reserved byte and the hot spot's x and y.
constexpr qsizetype HeaderSize = 6 + 16;

quint16 Word(const QByteArray &data, qsizetype offset)
{
    return qFromLittleEndian<quint16>(data.constData() + offset);
}

} // namespace

std::optional<QCursor> LoadCursorFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > SizeLimit)
        return std::nullopt;
    const QByteArray data = file.readAll();
    if (data.size() < HeaderSize || Word(data, 0) != 0 || Word(data, 2) != 2 || Word(data, 4) == 0)
        return std::nullopt;
    const QImage image = QImage::fromData(data, "cur");
    if (image.isNull())
        return std::nullopt;
    const int x = std::min<int>(Word(data, 10), image.width() - 1);
    const int y = std::min<int>(Word(data, 12), image.height() - 1);
    return QCursor(QPixmap::fromImage(image), x, y);
}
