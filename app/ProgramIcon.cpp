/*
 * Draws the program's icon from one list of shapes laid out on a 256-unit square: a page with a
 * folded corner, a blue curve and six coloured squares. The same shapes are painted, scaled, into
 * images of any size and written out as SVG path data, so the raster and vector icons match. The
 * 16-pixel size alone is taken from a hand-placed pixel grid instead. ProgramIcon gathers one
 * pixmap for each size listed in ProgramIconSizes.
 */
#include "ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <vector>

namespace {

// The drawing is laid out on a 256-unit square and scaled to each size.
constexpr int DesignSize = 256;

const QColor Ink(0x1b, 0x2f, 0x5e);
const QColor Fold(0xc9, 0xd6, 0xee);
const QColor Curve(0x2f, 0x6f, 0xd0);

// One filled or outlined path; outlines have round ends and corners.
struct Shape
{
    QPainterPath path;
    QColor fill;   // invalid: not filled
    QColor stroke; // invalid: no outline
    double strokeWidth = 0;
};

// Evenly spread hues for the squares: indexes 0 to 5 give 0, 55, 110, 165, 220 and 275 degrees,
// all at the same saturation and value.
QColor PixelColour(int index)
{
    return QColor::fromHsv(index * 55, 190, 235);
}

// The shapes are painted in this order, so the fold lies over the page and the squares over the
// page's white.
std::vector<Shape> Design()
{
    // closeSubpath adds a line back to the start, which SvgPathData writes as Z.
    QPainterPath page;
    page.moveTo(44, 12);
    page.lineTo(168, 12);
    page.lineTo(212, 56);
    page.lineTo(212, 244);
    page.lineTo(44, 244);
    page.closeSubpath();

    QPainterPath corner;
    corner.moveTo(168, 12);
    corner.lineTo(168, 56);
    corner.lineTo(212, 56);
    corner.closeSubpath();

    QPainterPath wave;
    wave.moveTo(70, 112);
    wave.cubicTo(100, 36, 140, 156, 186, 78);

    std::vector<Shape> shapes{
        {page, Qt::white, Ink, 10}, {corner, Fold, Ink, 10}, {wave, QColor(), Curve, 16}};
    // A 2 by 3 grid of 34-unit squares on a 40-unit pitch, coloured in reading order 0 to 5 to
    // match the small icon's digits.
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            QPainterPath pixel;
            pixel.addRect(QRectF(70 + column * 40, 150 + row * 40, 34, 34));
            shapes.push_back({pixel, PixelColour(row * 3 + column), QColor(), 0});
        }
    }
    return shapes;
}

// The 16-pixel icon, placed pixel by pixel: scaled down, the drawing's lines would fall between
// pixels and blur. k ink, w page, f fold, c curve, 0 to 5 the coloured pixels.
const std::array<const char *, 16> SmallIcon = {
    "..kkkkkkkkk.....", "..kwwwwwwwkk....", "..kwwwwwwwkfk...", "..kwwwwwwwkkkk..",
    "..kwwwwwwwwwwk..", "..kwwwccwwwcwk..", "..kwwcwwcwcwwk..", "..kwcwwwwcwwwk..",
    "..kwwwwwwwwwwk..", "..kw00w11w22wk..", "..kw00w11w22wk..", "..kwwwwwwwwwwk..",
    "..kw33w44w55wk..", "..kw33w44w55wk..", "..kwwwwwwwwwwk..", "..kkkkkkkkkkkk.."};

QColor SmallIconColour(char code)
{
    switch (code) {
    case 'k':
        return Ink;
    case 'w':
        return Qt::white;
    case 'f':
        return Fold;
    case 'c':
        return Curve;
    case '.':
        return Qt::transparent;
    default:
        // Any other character is taken as a digit index into PixelColour.
        return PixelColour(code - '0');
    }
}

QImage SmallIconImage()
{
    // 16 by 16, from the number of grid rows; each row string must have 16 characters.
    QImage image(int(SmallIcon.size()), int(SmallIcon.size()), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, SmallIconColour(SmallIcon[y][x]));
    }
    return image;
}

QString Number(double value)
{
    // Six significant digits without trailing zeros, so 12.0 is written as 12.
    return QString::number(value, 'g', 6);
}

// SVG path data of a path of straight lines and cubic curves; a subpath that ends where it began
// is closed.
QString SvgPathData(const QPainterPath &path)
{
    QStringList commands;
    QPointF start;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        const QString point = Number(element.x) + QLatin1Char(' ') + Number(element.y);
        if (element.isMoveTo()) {
            start = element;
            commands << QStringLiteral("M ") + point;
        } else if (element.isLineTo()) {
            // A line back to the subpath's start counts as closing only when it is the last
            // element or the next element starts a new subpath.
            const bool closing = QPointF(element) == start &&
                                 (i + 1 == path.elementCount() || path.elementAt(i + 1).isMoveTo());
            commands << (closing ? QStringLiteral("Z") : QStringLiteral("L ") + point);
        } else if (element.isCurveTo()) {
            // A cubic is stored as its first control point followed by two data elements, the
            // second control point and the end; the loop then skips both.
            const QPainterPath::Element second = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            commands << QStringLiteral("C %1 %2 %3 %4 %5 %6")
                            .arg(Number(element.x), Number(element.y), Number(second.x),
                                 Number(second.y), Number(end.x), Number(end.y));
            i += 2;
        }
    }
    return commands.join(QLatin1Char(' '));
}

QString SvgPaint(const QColor &colour)
{
    // An invalid colour becomes none; if the attribute were left out, SVG would fill the curve
    // black by default.
    return colour.isValid() ? colour.name() : QStringLiteral("none");
}

} // namespace

QImage ProgramIconImage(int size)
{
    // The 16-pixel size skips the drawing.
    if (size == int(SmallIcon.size()))
        return SmallIconImage();
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // At 48 pixels the factor is 48 / 256 = 0.1875, so every coordinate and line width shrinks
    // together.
    painter.scale(double(size) / DesignSize, double(size) / DesignSize);
    for (const Shape &shape : Design()) {
        painter.setPen(shape.stroke.isValid() ? QPen(shape.stroke, shape.strokeWidth, Qt::SolidLine,
                                                     Qt::RoundCap, Qt::RoundJoin)
                                              : QPen(Qt::NoPen));
        painter.setBrush(shape.fill.isValid() ? QBrush(shape.fill) : QBrush(Qt::NoBrush));
        painter.drawPath(shape.path);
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

QString ProgramIconSvg()
{
    // The view box keeps design units, so the SVG needs no scaling.
    QString svg = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" "
                                 "height=\"%1\" viewBox=\"0 0 %1 %1\">\n")
                      .arg(DesignSize);
    for (const Shape &shape : Design()) {
        svg += QStringLiteral("  <path d=\"%1\" fill=\"%2\"")
                   .arg(SvgPathData(shape.path), SvgPaint(shape.fill));
        // The squares have no outline, so they get no stroke attributes.
        if (shape.stroke.isValid())
            svg += QStringLiteral(" stroke=\"%1\" stroke-width=\"%2\" stroke-linecap=\"round\" "
                                  "stroke-linejoin=\"round\"")
                       .arg(shape.stroke.name(), Number(shape.strokeWidth));
        svg += QStringLiteral("/>\n");
    }
    return svg + QStringLiteral("</svg>\n");
}
