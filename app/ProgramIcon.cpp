#include "ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// The drawing is laid out on a 256-unit square and scaled to each size.
constexpr double DesignSize = 256.0;

const QColor Ink(0x1b, 0x2f, 0x5e);
const QColor Fold(0xc9, 0xd6, 0xee);
const QColor Curve(0x2f, 0x6f, 0xd0);

} // namespace

QImage ProgramIconImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / DesignSize, size / DesignSize);

    QPainterPath page;
    page.moveTo(44, 12);
    page.lineTo(168, 12);
    page.lineTo(212, 56);
    page.lineTo(212, 244);
    page.lineTo(44, 244);
    page.closeSubpath();
    painter.setPen(QPen(Ink, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::white);
    painter.drawPath(page);

    QPainterPath corner;
    corner.moveTo(168, 12);
    corner.lineTo(168, 56);
    corner.lineTo(212, 56);
    corner.closeSubpath();
    painter.setBrush(Fold);
    painter.drawPath(corner);

    QPainterPath wave;
    wave.moveTo(70, 112);
    wave.cubicTo(100, 36, 140, 156, 186, 78);
    painter.setPen(QPen(Curve, 16, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(wave);

    painter.setPen(Qt::NoPen);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            painter.setBrush(QColor::fromHsv((row * 3 + column) * 55, 190, 235));
            painter.drawRect(QRectF(70 + column * 40, 150 + row * 40, 34, 34));
        }
    }
    return image;
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (const int size : ProgramIconSizes)
        icon.addPixmap(QPixmap::fromImage(ProgramIconImage(size)));
    return icon;
}
