#include "BitmapHeader.h"

#include <QFile>
#include <QtEndian>

BitmapHeader ReadBitmapHeader(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.read(30);
    if (bytes.size() < 30 || !bytes.startsWith("BM"))
        return {};
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    BitmapHeader header;
    header.valid = true;
    header.width = qFromLittleEndian<qint32>(data + 18);
    // A bottom-up bitmap states a positive height, a top-down one a negative height.
    header.height = qAbs(qFromLittleEndian<qint32>(data + 22));
    header.bitCount = qFromLittleEndian<quint16>(data + 28);
    return header;
}
