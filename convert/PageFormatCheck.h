#pragma once

#include "PageCheck.h"
#include "PageFormat.h"

#include <QString>

// The checks of PageCheck for the page files of every format: a whole page told from a piece of
// one, reading headers and ends only, and a page too large for its format told as early as the
// format lets it be.

// Every file Ghostscript writes is capped below 4 GiB, the most a bitmap can state and a classic
// TIFF can address. A page file that reached the cap was cut there.
inline constexpr qint64 MaxPageFileSize = MaxBitmapFileSize;

// The longest side, in pixels, that a format's pages can have: what a bitmap or PNG header can
// state, what a JPEG encoder writes, and what a TIFF can address.
qint64 MaxPageSide(PageFormat format);

enum class PageStart {
    Unknown,  // the header that tells is not written yet
    Fits,     // the format can hold the page
    TooLarge, // it cannot: the page will never be whole
};

// What the first bytes of the page file at `path` tell while `device` is still writing it. TIFF
// pages tell nothing before they are done, and JPEG pages too wide for the encoder stay empty.
PageStart JudgePageStart(const QString &path, const PageDevice &device);

// Checks the page file at `path`, written by `device` and to hold `pages` pages (only a TIFF
// holds more than one): the format's own header and depth, and its end where the format has one
// (a PNG's end chunk, a JPEG's end marker, a TIFF's every directory and strip inside the file).
PageState CheckPageFile(const QString &path, const PageDevice &device, int pages = 1);
