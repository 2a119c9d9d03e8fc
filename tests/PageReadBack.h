#pragma once

#include "convert/PageFormat.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

// A document of one page for each of `sizes`, in points, each with a red, a blue and a grey band
// at its left, so that the pages read back are told apart by their sizes and show their colours.
QByteArray BandedPages(const QList<QSize> &sizes);

// What ImageMagick's identify reads of the page file at `path`: a line per page, its width and
// height, then what the header of its format (told by the extension) states of its depth, not
// what identify makes of it: "PNG 8 3" (bit depth, colour type), "TIFF 1 min-is-white Group4"
// (bits per sample, photometric, compression), "JPEG 8 sRGB quality 90", "BMP3 24".
QStringList IdentifiedPages(const QString &path);

// Ghostscript's own PNG device for pages of `depth`, whose pixels the program's PNG pages match.
QString GhostscriptsPngDevice(PageDepth depth);
