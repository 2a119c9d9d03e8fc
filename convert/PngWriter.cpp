#include "PngWriter.h"

#include "PageCheck.h"
#include "PngRowStream.h"

#include "support/Failure.h"
#include "support/FileTransfer.h"

#include <QFile>
#include <QtEndian>

#include <libdeflate.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// A chunk states its length in 31 bits.
constexpr qint64 MaxChunkData = qint64(1) << 30;

struct Colour
{
    uchar red, green, blue;

    int lightness() const { return red + green + blue; }
};

// The bitmap as Ghostscript wrote it, mapped.
struct Bitmap
{
    const uchar *bytes = nullptr;
    PageLayout layout;
    std::vector<Colour> palette;
    quint32 xPerMetre = 0;
    quint32 yPerMetre = 0;

    // Row `y` counted from the top of the page.
    const uchar *row(qint64 y) const
    {
        const qint64 stored = layout.topDown ? y : layout.height - 1 - y;
        return bytes + layout.dataOffset + stored * layout.rowBytes();
    }
};

[[noreturn]] void Unreadable(const QString &path)
{
    FailFromErrno(EINVAL, QStringLiteral("Cannot read"), path);
}

Bitmap ReadBitmap(const uchar *bytes, qint64 size, const QString &path)
{
    Bitmap bitmap;
    bitmap.bytes = bytes;
    if (size < BitmapHeaderSize ||
        !ParsePageLayout(QByteArrayView(bytes, BitmapHeaderSize), bitmap.layout) ||
        bitmap.layout.wholeFileSize() != size)
        Unreadable(path);
    bitmap.xPerMetre = qFromLittleEndian<quint32>(bytes + 38);
    bitmap.yPerMetre = qFromLittleEndian<quint32>(bytes + 42);
    const qint64 paletteStart = 14 + qint64(qFromLittleEndian<quint32>(bytes + 14));
    const qint64 colours = bitmap.layout.paletteColours();
    if (paletteStart + 4 * colours > bitmap.layout.dataOffset)
        Unreadable(path);
    for (qint64 k = 0; k < colours; ++k) {
        const uchar *entry = bytes + paletteStart + 4 * k;
        bitmap.palette.push_back({entry[2], entry[1], entry[0]});
    }
    return bitmap;
}

// Turns the bitmap's rows into PNG rows of `depth`, top first.
class RowConverter
{
public:
    RowConverter(const Bitmap &bitmap, PageDepth depth) : bitmap(bitmap), depth(depth)
    {
        const PngEncoding encoding = PngEncodingOf(depth);
        const int bitsPerPixel = encoding.bitDepth * (encoding.colourType == 2 ? 3 : 1);
        rowBytes = (bitmap.layout.width * bitsPerPixel + 7) / 8;
        if (depth == PageDepth::BlackAndWhite)
            // PNG's grey 0 is black; the bitmap's palette says which index is.
            invert = bitmap.palette.size() == 2 &&
                     bitmap.palette[0].lightness() > bitmap.palette[1].lightness();
        // A grey page's palette holds greys: its red is the grey.
        if (depth == PageDepth::Grey)
            for (size_t k = 0; k < bitmap.palette.size() && k < 256; ++k)
                grey[k] = bitmap.palette[k].red;
        const int usedBits = int(bitmap.layout.width * bitsPerPixel % 8);
        lastByteMask = usedBits == 0 ? 0xFF : uchar(0xFF << (8 - usedBits));
        filter = encoding.colourType == 3 ? NoFilter : UpFilter;
    }

    qint64 bytesPerRow() const { return rowBytes; }
    PngFilter rowFilter() const { return filter; }

    // Row `y` is drawn as the row above it: most rows of a page, and found far faster than
    // converted.
    bool repeatsRowAbove(qint64 y) const
    {
        return y > 0 &&
               std::memcmp(bitmap.row(y), bitmap.row(y - 1), size_t(bitmap.layout.rowBytes())) == 0;
    }

    void convert(qint64 y, uchar *out) const
    {
        const uchar *in = bitmap.row(y);
        const qint64 width = bitmap.layout.width;
        switch (depth) {
        case PageDepth::TrueColour:
            for (qint64 x = 0; x < width; ++x) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
            return;
        case PageDepth::Grey:
            for (qint64 x = 0; x < width; ++x)
                out[x] = grey[in[x]];
            return;
        case PageDepth::BlackAndWhite:
            if (invert) {
                for (qint64 k = 0; k < rowBytes; ++k)
                    out[k] = uchar(~in[k]);
                break;
            }
            [[fallthrough]];
        case PageDepth::Colours16:
        case PageDepth::Colours256:
            std::memcpy(out, in, size_t(rowBytes));
            break;
        }
        // The bits past the last pixel are whatever the drawing left there: cleared, so that a
        // page never carries anything but its own pixels.
        out[rowBytes - 1] &= lastByteMask;
    }

private:
    const Bitmap &bitmap;
    PageDepth depth;
    qint64 rowBytes = 0;
    bool invert = false;
    uchar grey[256] = {};
    uchar lastByteMask = 0xFF;
    PngFilter filter = UpFilter;
};

// The rows of `converter`, top first, each converted, filtered after its filter byte and
// compressed as it comes.
QByteArray CompressRows(const RowConverter &converter, qint64 height, qint64 bandLimit,
                        const QString &path)
{
    PngRowStream stream(converter.bytesPerRow() + 1, bandLimit, path);
    const auto rowBytes = static_cast<size_t>(converter.bytesPerRow());
    std::vector<uchar> above(rowBytes, 0);
    std::vector<uchar> row(rowBytes);
    for (qint64 y = 0; y < height; ++y) {
        // A repeated row is all zeros under "Up", whatever the page's filter.
        if (converter.repeatsRowAbove(y)) {
            stream.addRepeatedRow();
            continue;
        }
        uchar *out = stream.nextRow();
        if (converter.rowFilter() == UpFilter) {
            out[0] = UpFilter;
            converter.convert(y, row.data());
            for (size_t k = 0; k < rowBytes; ++k)
                out[k + 1] = uchar(row[k] - above[k]);
            row.swap(above);
        } else {
            out[0] = converter.rowFilter();
            converter.convert(y, out + 1);
        }
        stream.addRow();
    }
    return stream.finish();
}

void AppendChunk(QByteArray &png, const char *type, const char *data, qint64 size)
{
    uchar number[4];
    qToBigEndian<quint32>(quint32(size), number);
    png.append(reinterpret_cast<const char *>(number), 4);
    const qsizetype start = png.size();
    png.append(type, 4);
    png.append(data, qsizetype(size));
    const quint32 sum = libdeflate_crc32(0, png.constData() + start, size_t(png.size() - start));
    qToBigEndian<quint32>(sum, number);
    png.append(reinterpret_cast<const char *>(number), 4);
}

void AppendChunk(QByteArray &png, const char *type, const QByteArray &data)
{
    AppendChunk(png, type, data.constData(), data.size());
}

QByteArray BigEndian32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian<quint32>(value, bytes.data());
    return bytes;
}

} // namespace

PngEncoding PngEncodingOf(PageDepth depth)
{
    switch (depth) {
    case PageDepth::BlackAndWhite:
        return {1, 0};
    case PageDepth::Colours16:
        return {4, 3};
    case PageDepth::Colours256:
        return {8, 3};
    case PageDepth::Grey:
        return {8, 0};
    case PageDepth::TrueColour:
        break;
    }
    return {8, 2};
}

namespace {

void WritePng(const QString &bitmapPath, const QString &pngPath, PageDepth depth, qint64 bandLimit)
{
    QFile file(bitmapPath);
    if (!file.open(QIODevice::ReadOnly))
        FailFromErrno(errno ? errno : ENOENT, QStringLiteral("Cannot read"), bitmapPath);
    const qint64 size = file.size();
    const uchar *bytes = size > 0 ? file.map(0, size) : nullptr;
    if (!bytes && file.error() == QFileDevice::ResourceError)
        FailFromErrno(ENOMEM, QStringLiteral("Cannot read"), bitmapPath);
    if (!bytes)
        Unreadable(bitmapPath);
    const Bitmap bitmap = ReadBitmap(bytes, size, bitmapPath);
    // The rows are read as the depth says they are.
    if (bitmap.layout.bitCount != BitsPerPixel(depth))
        Unreadable(bitmapPath);
    const RowConverter converter(bitmap, depth);
    const PngEncoding encoding = PngEncodingOf(depth);

    QByteArray header =
        BigEndian32(quint32(bitmap.layout.width)) + BigEndian32(quint32(bitmap.layout.height));
    header.append(char(encoding.bitDepth));
    header.append(char(encoding.colourType));
    header.append(3, '\0'); // deflate, adaptive filtering, not interlaced
    QByteArray resolution = BigEndian32(bitmap.xPerMetre) + BigEndian32(bitmap.yPerMetre);
    resolution.append('\1'); // per metre

    const QByteArray compressed = CompressRows(converter, bitmap.layout.height, bandLimit, pngPath);
    file.close();

    QByteArray png = QByteArrayLiteral("\x89PNG\r\n\x1a\n");
    AppendChunk(png, "IHDR", header);
    if (bitmap.xPerMetre > 0 && bitmap.yPerMetre > 0)
        AppendChunk(png, "pHYs", resolution);
    // Colours are sRGB, as Ghostscript's own PNG pages state in a profile.
    if (encoding.colourType != 0)
        AppendChunk(png, "sRGB", QByteArray(1, '\0'));
    if (encoding.colourType == 3) {
        QByteArray palette;
        for (const Colour &colour : bitmap.palette) {
            palette.append(char(colour.red));
            palette.append(char(colour.green));
            palette.append(char(colour.blue));
        }
        AppendChunk(png, "PLTE", palette);
    }
    for (qint64 start = 0; start < compressed.size(); start += MaxChunkData)
        AppendChunk(png, "IDAT", compressed.constData() + start,
                    qMin(MaxChunkData, compressed.size() - start));
    AppendChunk(png, "IEND", nullptr, 0);
    WriteFileReplacing(pngPath, png);
}

} // namespace

void WriteBitmapAsPng(const QString &bitmapPath, const QString &pngPath, PageDepth depth,
                      qint64 bandLimit)
{
    // Pages are written on threads of their own, where an exception left uncaught would end
    // the program.
    try {
        WritePng(bitmapPath, pngPath, depth, bandLimit);
    } catch (const std::bad_alloc &) {
        FailFromErrno(ENOMEM, QStringLiteral("Cannot write"), pngPath);
    }
}
