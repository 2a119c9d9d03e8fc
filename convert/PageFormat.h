#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The image formats pages can be written in. The window always writes bitmaps; the command line
// may choose.
enum class PageFormat { Bmp, Png, Tiff, Jpeg };

// The colours a page is drawn with, as the quality slider or the choice of grey asks for them.
enum class PageDepth { BlackAndWhite, Colours16, Colours256, TrueColour, Grey };

inline constexpr int DefaultJpegQuality = 90;

// The depth of the slider's `value`: up to 25 black and white, up to 50 16 colours, up to 75 256
// colours, above 24-bit colour; 8-bit grey whatever the value when `grey` is asked for.
PageDepth DepthForQuality(int value, bool grey = false);

// The bits each pixel of a page of `depth` takes.
int BitsPerPixel(PageDepth depth);

// "black and white", "16 colours", "256 colours", "24-bit colour", "8-bit grey".
QString DepthName(PageDepth depth);

// The name a format is chosen by and reported with: "bmp", "png", "tiff", "jpeg".
QString FormatName(PageFormat format);
std::optional<PageFormat> FormatNamed(const QString &name);

// The extension of a format's files: ".bmp", ".png", ".tif", ".jpg".
QString FormatExtension(PageFormat format);

// Only TIFF can hold all the pages of a document in one file.
bool HoldsManyPages(PageFormat format);

// How Ghostscript draws pages of a format and depth.
struct PageDevice
{
    PageFormat format = PageFormat::Bmp;
    QString device;      // the -sDEVICE name: a bitmap's where the program writes the format
    QStringList options; // what else the device needs, one Ghostscript argument each
    PageDepth asked = PageDepth::TrueColour;
    PageDepth written = PageDepth::TrueColour; // what the files hold
    // Every page of a document in one file, which only a format that holds many pages can do.
    bool onePerDocument = false;
    // Ghostscript draws a bitmap of the depth written, which the program turns into a page of
    // the format (PNG, see PngWriter.h).
    bool writtenByProgram = false;

    // The format has no such depth, so the next greater one it has is used.
    bool raised() const { return written != asked; }
    // What Ghostscript writes: this device, or the bitmap the program turns into the format.
    PageDevice drawn() const;
};

// The one table of devices: `jpegQuality` (1 to 100) matters to JPEG alone.
PageDevice DeviceFor(PageFormat format, PageDepth depth, int jpegQuality = DefaultJpegQuality);

// The line that tells, once per run, that pages are written in a greater depth than asked for;
// empty when the format has the depth.
QString RaisedDepthNote(const PageDevice &device);
