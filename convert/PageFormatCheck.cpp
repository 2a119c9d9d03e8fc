#include "PageFormatCheck.h"

#include "PngWriter.h"

#include <QFile>
#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

using enum PageDepth;

// A page file read in small pieces at given offsets; unbuffered, so that reading a few header
// bytes never pulls in the pictures behind them.
class PageFile
{
public:
    explicit PageFile(const QString &path) : file(path)
    {
        if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            fileSize = file.size();
    }

    bool isOpen() const { return file.isOpen(); }
    qint64 size() const { return fileSize; }
    bool reachedTheCap() const { return fileSize >= MaxPageFileSize; }

    // The `length` bytes at `offset`; empty unless all of them lie inside the file.
    QByteArray read(qint64 offset, qint64 length)
    {
        if (offset < 0 || length <= 0 || length > fileSize - offset || !file.seek(offset))
            return QByteArray();
        const QByteArray bytes = file.read(length);
        return bytes.size() == length ? bytes : QByteArray();
    }

private:
    QFile file;
    qint64 fileSize = 0;
};

const uchar *Bytes(const QByteArray &bytes)
{
    return reinterpret_cast<const uchar *>(bytes.constData());
}

bool SidesFit(PageFormat format, qint64 width, qint64 height)
{
    return width <= MaxPageSide(format) && height <= MaxPageSide(format);
}

// What a file of the format states of itself: its sides, and whether it is made the way the
// device makes it.
struct Header
{
    qint64 width = 0;
    qint64 height = 0;
    bool devicesOwn = false;
};

PageState Judged(PageFormat format, const std::optional<Header> &header, bool whole)
{
    if (!header)
        return PageState::Incomplete;
    if (!SidesFit(format, header->width, header->height))
        return PageState::TooLarge;
    const bool stated = header->width > 0 && header->height > 0 && header->devicesOwn;
    return stated && whole ? PageState::Whole : PageState::Incomplete;
}

// PNG: the signature, then the header chunk; the file ends with the end chunk.
namespace Png {

const QByteArray Signature = QByteArrayLiteral("\x89PNG\r\n\x1a\n");
constexpr qint64 HeadSize = 33; // signature, and the header chunk with its length and check sum
const QByteArray EndChunk = QByteArrayLiteral("\0\0\0\0IEND\xae\x42\x60\x82");

std::optional<Header> ReadHeader(PageFile &file, PageDepth depth)
{
    const QByteArray head = file.read(0, HeadSize);
    if (!head.startsWith(Signature) || head.mid(8, 8) != QByteArrayLiteral("\0\0\0\x0dIHDR"))
        return std::nullopt;
    const uchar *bytes = Bytes(head);
    const PngEncoding expected = PngEncodingOf(depth);
    return Header{qFromBigEndian<quint32>(bytes + 16), qFromBigEndian<quint32>(bytes + 20),
                  bytes[24] == expected.bitDepth && bytes[25] == expected.colourType};
}

PageState Check(PageFile &file, PageDepth depth)
{
    const std::optional<Header> header = ReadHeader(file, depth);
    const bool ends = file.size() >= HeadSize + EndChunk.size() &&
                      file.read(file.size() - EndChunk.size(), EndChunk.size()) == EndChunk;
    return Judged(PageFormat::Png, header, ends);
}

} // namespace Png

// JPEG: the start marker, segments up to the frame header, the picture, the end marker.
namespace Jpeg {

constexpr uchar Marker = 0xFF;
constexpr uchar StartOfImage = 0xD8;
constexpr uchar EndOfImage = 0xD9;
constexpr uchar StartOfScan = 0xDA;

// Frame headers are C0 to CF, save the table markers C4, C8 and CC.
bool IsFrameHeader(uchar marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers without a length: restarts and the temporary marker.
bool StandsAlone(uchar marker)
{
    return (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01;
}

std::optional<Header> ReadHeader(PageFile &file, PageDepth depth)
{
    const QByteArray start = file.read(0, 2);
    if (start.size() != 2 || uchar(start[0]) != Marker || uchar(start[1]) != StartOfImage)
        return std::nullopt;
    qint64 offset = 2;
    for (;;) {
        const QByteArray next = file.read(offset, 4);
        if (next.isEmpty() || uchar(next[0]) != Marker)
            return std::nullopt;
        const uchar marker = uchar(next[1]);
        if (marker == Marker) { // a fill byte before the marker
            ++offset;
            continue;
        }
        if (marker == StartOfScan || marker == EndOfImage || marker == StartOfImage)
            return std::nullopt;
        if (StandsAlone(marker)) {
            offset += 2;
            continue;
        }
        const quint16 length = qFromBigEndian<quint16>(Bytes(next) + 2);
        if (length < 2)
            return std::nullopt;
        if (IsFrameHeader(marker)) {
            const QByteArray frame = file.read(offset + 4, 6);
            if (frame.isEmpty())
                return std::nullopt;
            const uchar *bytes = Bytes(frame);
            const int components = depth == Grey ? 1 : 3;
            return Header{qFromBigEndian<quint16>(bytes + 3), qFromBigEndian<quint16>(bytes + 1),
                          bytes[0] == 8 && bytes[5] == components};
        }
        offset += 2 + length;
    }
}

PageState Check(PageFile &file, PageDepth depth)
{
    const std::optional<Header> header = ReadHeader(file, depth);
    const QByteArray end = file.read(file.size() - 2, 2);
    const bool ends = end.size() == 2 && uchar(end[0]) == Marker && uchar(end[1]) == EndOfImage;
    return Judged(PageFormat::Jpeg, header, ends);
}

} // namespace Jpeg

// TIFF: a header naming the first directory; each directory lists a page's fields, its strips
// and the next directory.
namespace Tiff {

constexpr qint64 HeaderSize = 8;
constexpr qint64 EntrySize = 12;

enum Tag : quint16 {
    ImageWidth = 256,
    ImageLength = 257,
    BitsPerSample = 258,
    Photometric = 262,
    StripOffsets = 273,
    SamplesPerPixel = 277,
    RowsPerStrip = 278,
    StripByteCounts = 279,
    PlanarConfiguration = 284,
};

enum Type : quint16 { Short = 3, Long = 4 };

struct Encoding
{
    quint32 bitsPerSample;
    quint32 samplesPerPixel;
    quint32 photometric; // 0 white is zero, 1 black is zero, 2 red-green-blue
};

std::optional<Encoding> EncodingOf(PageDepth depth)
{
    switch (depth) {
    case BlackAndWhite:
        return Encoding{1, 1, 0};
    case Grey:
        return Encoding{8, 1, 1};
    case TrueColour:
        return Encoding{8, 3, 2};
    case Colours16:
    case Colours256:
        break;
    }
    return std::nullopt;
}

struct Entry
{
    quint16 type = 0;
    quint32 count = 0;
    QByteArray value; // the four bytes that hold the values or where they lie
};

class Reader
{
public:
    explicit Reader(PageFile &file) : file(file) {}

    // The offset of the first directory; nullopt when the file is not a classic TIFF.
    std::optional<qint64> readHeader()
    {
        const QByteArray header = file.read(0, HeaderSize);
        if (header.startsWith("II*\0"))
            bigEndian = false;
        else if (header.startsWith("MM\0*"))
            bigEndian = true;
        else
            return std::nullopt;
        return number(Bytes(header) + 4, Long);
    }

    // The fields of the directory at `offset`, and where the next one lies (0 after the last);
    // empty when it does not lie inside the file.
    QHash<quint16, Entry> readDirectory(qint64 offset, qint64 &next)
    {
        QHash<quint16, Entry> entries;
        const QByteArray count = offset < HeaderSize ? QByteArray() : file.read(offset, 2);
        if (count.isEmpty())
            return entries;
        const quint32 n = number(Bytes(count), Short);
        const QByteArray table = file.read(offset + 2, n * EntrySize + 4);
        if (n == 0 || table.isEmpty())
            return entries;
        for (quint32 i = 0; i < n; ++i) {
            const uchar *entry = Bytes(table) + i * EntrySize;
            entries.insert(quint16(number(entry, Short)),
                           {quint16(number(entry + 2, Short)), number(entry + 4, Long),
                            table.mid(i * EntrySize + 8, 4)});
        }
        next = number(Bytes(table) + n * EntrySize, Long);
        return entries;
    }

    // The values of a field of whole numbers; empty when it has none or they lie outside the
    // file.
    QList<quint32> values(const QHash<quint16, Entry> &entries, Tag tag)
    {
        const Entry entry = entries.value(tag);
        const qint64 width = entry.type == Short ? 2 : entry.type == Long ? 4 : 0;
        if (width == 0 || entry.count == 0)
            return {};
        const qint64 length = width * entry.count;
        const QByteArray bytes =
            length <= 4 ? entry.value : file.read(number(Bytes(entry.value), Long), length);
        QList<quint32> result;
        if (bytes.size() < length)
            return result;
        result.reserve(entry.count);
        for (qint64 at = 0; at < length; at += width)
            result.append(number(Bytes(bytes) + at, Type(entry.type)));
        return result;
    }

    // The one value of a field, or `absent` when the directory lacks it.
    std::optional<quint32> value(const QHash<quint16, Entry> &entries, Tag tag,
                                 std::optional<quint32> absent = std::nullopt)
    {
        if (!entries.contains(tag))
            return absent;
        const QList<quint32> all = values(entries, tag);
        return all.size() == 1 ? std::optional<quint32>(all.first()) : std::nullopt;
    }

private:
    quint32 number(const uchar *bytes, Type type) const
    {
        if (type == Short)
            return bigEndian ? qFromBigEndian<quint16>(bytes) : qFromLittleEndian<quint16>(bytes);
        return bigEndian ? qFromBigEndian<quint32>(bytes) : qFromLittleEndian<quint32>(bytes);
    }

    PageFile &file;
    bool bigEndian = false;
};

// Every strip of a page lies inside the file, and there are as many as its rows call for.
bool StripsInside(Reader &reader, const QHash<quint16, Entry> &entries, quint32 height,
                  qint64 fileSize)
{
    const std::optional<quint32> rowsPerStrip =
        reader.value(entries, RowsPerStrip, std::numeric_limits<quint32>::max());
    if (!rowsPerStrip || *rowsPerStrip == 0)
        return false;
    const qint64 strips = (qint64(height) + *rowsPerStrip - 1) / *rowsPerStrip;
    const QList<quint32> offsets = reader.values(entries, StripOffsets);
    const QList<quint32> counts = reader.values(entries, StripByteCounts);
    if (offsets.size() != strips || counts.size() != strips)
        return false;
    for (qsizetype i = 0; i < strips; ++i)
        if (offsets[i] < HeaderSize || counts[i] == 0 || offsets[i] + qint64(counts[i]) > fileSize)
            return false;
    return true;
}

// The sides a directory states, and whether its page is the device's and lies inside the file.
std::optional<Header> ReadPage(Reader &reader, const QHash<quint16, Entry> &entries,
                               const Encoding &expected, qint64 fileSize)
{
    const std::optional<quint32> width = reader.value(entries, ImageWidth);
    const std::optional<quint32> height = reader.value(entries, ImageLength);
    if (!width || !height)
        return std::nullopt;
    const std::optional<quint32> samples = reader.value(entries, SamplesPerPixel, 1);
    const QList<quint32> bits =
        entries.contains(BitsPerSample) ? reader.values(entries, BitsPerSample) : QList<quint32>{1};
    const bool devicesOwn = samples == expected.samplesPerPixel &&
                            bits.size() == qsizetype(*samples) &&
                            std::all_of(bits.begin(), bits.end(),
                                        [&](quint32 b) { return b == expected.bitsPerSample; }) &&
                            reader.value(entries, Photometric) == expected.photometric &&
                            reader.value(entries, PlanarConfiguration, 1) == 1u &&
                            StripsInside(reader, entries, *height, fileSize);
    return Header{*width, *height, devicesOwn};
}

// The sides the first directory states; nullopt until Ghostscript has finished its page.
std::optional<Header> ReadFirstHeader(PageFile &file)
{
    Reader reader(file);
    const std::optional<qint64> first = reader.readHeader();
    if (!first)
        return std::nullopt;
    qint64 next = 0;
    const QHash<quint16, Entry> entries = reader.readDirectory(*first, next);
    const std::optional<quint32> width = reader.value(entries, ImageWidth);
    const std::optional<quint32> height = reader.value(entries, ImageLength);
    if (!width || !height)
        return std::nullopt;
    return Header{*width, *height, true};
}

PageState Check(PageFile &file, PageDepth depth, int pages)
{
    const std::optional<Encoding> expected = EncodingOf(depth);
    Reader reader(file);
    std::optional<qint64> offset = reader.readHeader();
    if (!expected || !offset)
        return PageState::Incomplete;
    // Counting up to `pages` also ends a chain of directories that loops.
    for (int page = 0; page < pages; ++page) {
        qint64 next = 0;
        const QHash<quint16, Entry> entries = reader.readDirectory(*offset, next);
        const PageState state =
            Judged(PageFormat::Tiff, ReadPage(reader, entries, *expected, file.size()), true);
        if (state != PageState::Whole)
            return state;
        offset = next;
    }
    return *offset == 0 ? PageState::Whole : PageState::Incomplete;
}

} // namespace Tiff

} // namespace

qint64 MaxPageSide(PageFormat format)
{
    switch (format) {
    case PageFormat::Jpeg:
        return 65500;
    case PageFormat::Tiff:
        return 0xFFFFFFFFll;
    case PageFormat::Bmp:
    case PageFormat::Png:
        break;
    }
    return 0x7FFFFFFFll;
}

PageStart JudgePageStart(const QString &path, const PageDevice &device)
{
    if (device.format == PageFormat::Bmp) {
        PageLayout layout;
        if (!ReadPageLayout(path, layout))
            return PageStart::Unknown;
        return layout.wholeFileSize() > MaxBitmapFileSize ? PageStart::TooLarge : PageStart::Fits;
    }
    PageFile file(path);
    if (!file.isOpen())
        return PageStart::Unknown;
    if (file.reachedTheCap())
        return PageStart::TooLarge;
    std::optional<Header> header;
    if (device.format == PageFormat::Png)
        header = Png::ReadHeader(file, device.written);
    else if (device.format == PageFormat::Jpeg)
        header = Jpeg::ReadHeader(file, device.written);
    else
        header = Tiff::ReadFirstHeader(file);
    if (!header)
        return PageStart::Unknown;
    return SidesFit(device.format, header->width, header->height) ? PageStart::Fits
                                                                  : PageStart::TooLarge;
}

PageState CheckPageFile(const QString &path, const PageDevice &device, int pages)
{
    if (pages != 1 && !HoldsManyPages(device.format))
        return PageState::Incomplete;
    if (device.format == PageFormat::Bmp)
        return CheckPage(path, BitsPerPixel(device.written));
    PageFile file(path);
    if (!file.isOpen())
        return PageState::Incomplete;
    if (file.reachedTheCap())
        return PageState::TooLarge;
    switch (device.format) {
    case PageFormat::Png:
        return Png::Check(file, device.written);
    case PageFormat::Jpeg:
        return Jpeg::Check(file, device.written);
    case PageFormat::Tiff:
    case PageFormat::Bmp:
        break;
    }
    return Tiff::Check(file, device.written, pages);
}
