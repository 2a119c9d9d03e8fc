/*
 * Reads a page file's 54-byte bitmap header into a PageLayout and judges whether Ghostscript has
 * finished the page, left only a piece of one, or made one too large for the format.
 * ParsePageLayout decodes the bytes, and ReadLayout adds the file's size. CheckPage compares that
 * size with both the size the header states and the size its width, height and depth call for.
 */
#include "PageCheck.h"

#include <QFile>
#include <QtEndian>

#include <limits>

namespace {

// The layout, and the file's size at the moment its header was read.
bool ReadLayout(const QString &path, PageLayout &layout, qint64 &fileSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    fileSize = file.size();
    return ParsePageLayout(file.read(BitmapHeaderSize), layout);
}

} // namespace

qint64 PageLayout::rowBytes() const
{
    // Bits per row are rounded up to whole words: width 10 at 24 bits is 240 bits, (240+31)/32 = 8
    // words, 32 bytes.
    return (width * bitCount + 31) / 32 * 4;
}

qint64 PageLayout::wholeFileSize() const
{
    // A header may state sizes no file could have: they count as the largest size, not as a
    // number that wrapped around.
    qint64 size = 0;
    if (__builtin_mul_overflow(rowBytes(), height, &size) ||
        __builtin_add_overflow(size, dataOffset, &size))
        return std::numeric_limits<qint64>::max();
    return size;
}

qint64 PageLayout::paletteColours() const
{
    // 1 bit gives 2 colours and 8 bits gives 256; 24 bits gives 0, meaning no palette.
    return bitCount <= 8 ? qint64(1) << bitCount : 0;
}

bool ParsePageLayout(QByteArrayView firstBytes, PageLayout &layout)
{
    if (firstBytes.size() < BitmapHeaderSize || !firstBytes.startsWith("BM"))
        return false;
    const auto *bytes = reinterpret_cast<const uchar *>(firstBytes.constData());
    const quint32 infoSize = qFromLittleEndian<quint32>(bytes + 14);
    const quint16 planes = qFromLittleEndian<quint16>(bytes + 26);
    const quint32 compression = qFromLittleEndian<quint32>(bytes + 30);
    const qint32 width = qFromLittleEndian<qint32>(bytes + 18);
    const qint32 height = qFromLittleEndian<qint32>(bytes + 22);
    // Only uncompressed, single-plane bitmaps with an information header of at least 40 bytes
    // pass; the width must be positive, and the height may have either sign but not be zero.
    if (infoSize < 40 || planes != 1 || compression != 0 || width <= 0 || height == 0)
        return false;
    layout.width = width;
    // A bottom-up bitmap states a positive height, a top-down one a negative height.
    layout.height = qAbs(qint64(height));
    layout.topDown = height < 0;
    layout.bitCount = qFromLittleEndian<quint16>(bytes + 28);
    layout.dataOffset = qFromLittleEndian<quint32>(bytes + 10);
    layout.statedFileSize = qFromLittleEndian<quint32>(bytes + 2);
    return true;
}

bool ReadPageLayout(const QString &path, PageLayout &layout)
{
    qint64 fileSize = 0;
    return ReadLayout(path, layout, fileSize);
}

PageState CheckPage(const QString &path, int bitDepth)
{
    qint64 fileSize = 0;
    PageLayout layout;
    if (!ReadLayout(path, layout, fileSize))
        return PageState::Incomplete;
    if (layout.wholeFileSize() > MaxBitmapFileSize)
        return PageState::TooLarge;
    // The palette must follow the headers directly: an 8-bit page's data starts at 54 + 4×256 =
    // 1078.
    const bool devicesOwn = layout.bitCount == bitDepth &&
                            layout.dataOffset == BitmapHeaderSize + 4 * layout.paletteColours();
    const bool whole = fileSize == layout.statedFileSize && fileSize == layout.wholeFileSize();
    return devicesOwn && whole ? PageState::Whole : PageState::Incomplete;
}
