#pragma once

#include "PageFormat.h"

#include <QString>

// PNG pages are drawn by Ghostscript as bitmaps and compressed here: Ghostscript's own PNG
// writer spends about ten times as long compressing a colour page as drawing it.

// How a PNG page of a depth is stored.
struct PngEncoding
{
    int bitDepth;
    int colourType; // 0 grey, 2 red-green-blue, 3 palette
};

// 1-bit and 8-bit grey, 4-bit and 8-bit palette, 8 bits for each of red, green and blue.
PngEncoding PngEncodingOf(PageDepth depth);

// The most bytes of rows held at once while compressing a page: a poster-sized page is never
// held twice in memory.
inline constexpr qint64 PngBandLimit = 16ll << 20;

// Writes the whole bitmap page at `bitmapPath`, drawn for `depth`, as the PNG `pngPath` of the
// same pixels and resolution, replacing a file of that name. A palette page keeps the bitmap's
// palette. Throws a Failure when a file cannot be read or written.
void WriteBitmapAsPng(const QString &bitmapPath, const QString &pngPath, PageDepth depth,
                      qint64 bandLimit = PngBandLimit);
