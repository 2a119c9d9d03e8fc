#pragma once

#include <QByteArrayView>
#include <QString>

// What Ghostscript's bitmap devices write: the checks that tell a whole page from a piece of
// one, and a page too large for the format from the first bytes Ghostscript writes.

// The largest file a bitmap can state: its size field has 32 bits.
inline constexpr qint64 MaxBitmapFileSize = 0xFFFFFFFFll;
// The file header and the information header that every page starts with.
inline constexpr qint64 BitmapHeaderSize = 54;

// The sizes a page states in its header.
struct PageLayout
{
    qint64 width = 0;
    qint64 height = 0;
    bool topDown = false; // rows stored from the top of the page, not, as usual, the bottom
    int bitCount = 0;
    qint64 dataOffset = 0;
    qint64 statedFileSize = 0;

    // Each row padded to whole 32-bit words.
    qint64 rowBytes() const;
    // The file size that the picture's width, height and depth call for, whatever the size field
    // can hold.
    qint64 wholeFileSize() const;
    // Depths of 8 bits and less carry a palette of every colour they can index.
    qint64 paletteColours() const;
};

// The layout a bitmap's first `BitmapHeaderSize` bytes state; false when they are not a
// bitmap header.
bool ParsePageLayout(QByteArrayView firstBytes, PageLayout &layout);

// The layout of the page file at `path` from its first bytes; false when they are not a bitmap
// header (or not yet: Ghostscript may not have written it).
bool ReadPageLayout(const QString &path, PageLayout &layout);

enum class PageState {
    Whole,      // the header is the device's and the file holds exactly what it states
    Incomplete, // missing, not a bitmap, cut short, or not what the device makes
    TooLarge,   // the picture needs more than a bitmap file can state
};

// Checks the page file at `path`, as written by a device of `bitDepth` bits per pixel, reading
// only its header.
PageState CheckPage(const QString &path, int bitDepth);
