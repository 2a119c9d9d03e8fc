/*
 * Maps a page format and a colour depth to the Ghostscript device that draws it, the depth the
 * file really gets, and any extra arguments, through one table that DeviceFor searches. Around it
 * are the names, extensions and bit counts of formats and depths, the choice of depth from a
 * quality value, and the note that tells the user when a format lacks the depth asked for. PNG
 * rows are drawn through PageDevice::drawn(), which swaps in the bitmap device of the written
 * depth.
 */
#include "PageFormat.h"

#include <array>

namespace {

struct DeviceRow
{
    PageFormat format;
    PageDepth asked;
    const char *device;
    PageDepth written;
    const char *option; // one Ghostscript argument, or none
    // Set on the PNG rows: Ghostscript draws a bitmap, and the program writes the final file.
    bool writtenByProgram = false;
};

using enum PageFormat;
using enum PageDepth;

// Bitmaps keep the devices they always had, so their pages stay byte for byte the same. PNG
// pages are drawn as bitmaps and compressed by the program, several times faster. TIFF
// skips Ghostscript's 12-bit colour, which common readers (Qt's among them) cannot open; its G4
// device would widen a page of nearly fax width to the fax width unless told not to.
const std::array<DeviceRow, 20> Devices = {{
    {Bmp, BlackAndWhite, "bmpmono", BlackAndWhite, nullptr},
    {Bmp, Colours16, "bmp16", Colours16, nullptr},
    {Bmp, Colours256, "bmp256", Colours256, nullptr},
    {Bmp, TrueColour, "bmp16m", TrueColour, nullptr},
    {Bmp, Grey, "bmpgray", Grey, nullptr},
    {Png, BlackAndWhite, "bmpmono", BlackAndWhite, nullptr, true},
    {Png, Colours16, "bmp16", Colours16, nullptr, true},
    {Png, Colours256, "bmp256", Colours256, nullptr, true},
    {Png, TrueColour, "bmp16m", TrueColour, nullptr, true},
    {Png, Grey, "bmpgray", Grey, nullptr, true},
    {Tiff, BlackAndWhite, "tiffg4", BlackAndWhite, "-dAdjustWidth=0"},
    {Tiff, Colours16, "tiff24nc", TrueColour, "-sCompression=lzw"},
    {Tiff, Colours256, "tiff24nc", TrueColour, "-sCompression=lzw"},
    {Tiff, TrueColour, "tiff24nc", TrueColour, "-sCompression=lzw"},
    {Tiff, Grey, "tiffgray", Grey, "-sCompression=lzw"},
    {Jpeg, BlackAndWhite, "jpeggray", Grey, nullptr},
    {Jpeg, Colours16, "jpeg", TrueColour, nullptr},
    {Jpeg, Colours256, "jpeg", TrueColour, nullptr},
    {Jpeg, TrueColour, "jpeg", TrueColour, nullptr},
    {Jpeg, Grey, "jpeggray", Grey, nullptr},
}};

} // namespace

// Grey overrides the value; otherwise above 75 gives true colour, above 50 256 colours, above 25
// 16 colours, else black and white. For example, 60 gives 256 colours, and 25 gives black and
// white.
PageDepth DepthForQuality(int value, bool grey)
{
    if (grey)
        return Grey;
    if (value > 75)
        return TrueColour;
    if (value > 50)
        return Colours256;
    if (value > 25)
        return Colours16;
    return BlackAndWhite;
}

int BitsPerPixel(PageDepth depth)
{
    switch (depth) {
    case BlackAndWhite:
        return 1;
    case Colours16:
        return 4;
    case Colours256:
    case Grey:
        return 8;
    case TrueColour:
        break;
    }
    return 24;
}

QString DepthName(PageDepth depth)
{
    switch (depth) {
    case BlackAndWhite:
        return QStringLiteral("black and white");
    case Colours16:
        return QStringLiteral("16 colours");
    case Colours256:
        return QStringLiteral("256 colours");
    case Grey:
        return QStringLiteral("8-bit grey");
    case TrueColour:
        break;
    }
    return QStringLiteral("24-bit colour");
}

QString FormatName(PageFormat format)
{
    switch (format) {
    case Png:
        return QStringLiteral("png");
    case Tiff:
        return QStringLiteral("tiff");
    case Jpeg:
        return QStringLiteral("jpeg");
    case Bmp:
        break;
    }
    return QStringLiteral("bmp");
}

std::optional<PageFormat> FormatNamed(const QString &name)
{
    // Matching is exact and case-sensitive against the lower-case names, so "PNG" finds no format.
    for (const PageFormat format : {Bmp, Png, Tiff, Jpeg})
        if (name == FormatName(format))
            return format;
    return std::nullopt;
}

QString FormatExtension(PageFormat format)
{
    switch (format) {
    case Png:
        return QStringLiteral(".png");
    case Tiff:
        return QStringLiteral(".tif");
    case Jpeg:
        return QStringLiteral(".jpg");
    case Bmp:
        break;
    }
    return QStringLiteral(".bmp");
}

bool HoldsManyPages(PageFormat format)
{
    return format == Tiff;
}

PageDevice DeviceFor(PageFormat format, PageDepth depth, int jpegQuality)
{
    PageDevice result;
    // If no row matches, result keeps PageDevice's defaults apart from a JPEG quality option.
    for (const DeviceRow &row : Devices) {
        if (row.format != format || row.asked != depth)
            continue;
        result.format = format;
        result.device = QString::fromLatin1(row.device);
        result.asked = depth;
        result.written = row.written;
        result.writtenByProgram = row.writtenByProgram;
        if (row.option)
            result.options.append(QString::fromLatin1(row.option));
    }
    // The quality is appended after the row's options, e.g. 85 gives -dJPEGQ=85; other formats
    // ignore jpegQuality.
    if (format == Jpeg)
        result.options.append(QStringLiteral("-dJPEGQ=") + QString::number(jpegQuality));
    return result;
}

PageDevice PageDevice::drawn() const
{
    // A PNG page in 16 colours is drawn by bmp16, since DeviceFor(Bmp, written) finds the bitmap
    // row for that depth, with its Bmp format and no options.
    return writtenByProgram ? DeviceFor(Bmp, written) : *this;
}

QString RaisedDepthNote(const PageDevice &device)
{
    // For example, a TIFF asked in 16 colours is written as true colour by its row; when raised,
    // the note reads "TIFF has no 16 colours: the pages are 24-bit colour."
    if (!device.raised())
        return QString();
    return QStringLiteral("%1 has no %2: the pages are %3.")
        .arg(FormatName(device.format).toUpper(), DepthName(device.asked),
             DepthName(device.written));
}
