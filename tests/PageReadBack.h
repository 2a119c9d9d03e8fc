#pragma once

#include <QString>
#include <QStringList>

// What ImageMagick's identify reads of the page file at `path`: a line per page, its width and
// height, then what the header of its format (told by the extension) states of its depth, not
// what identify makes of it: "PNG 8 3" (bit depth, colour type), "TIFF 1 min-is-white Group4"
// (bits per sample, photometric, compression), "JPEG 8 sRGB quality 90", "BMP3 24".
QStringList IdentifiedPages(const QString &path);
