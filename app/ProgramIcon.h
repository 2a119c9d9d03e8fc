#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

#include <array>

// The program's icon, drawn in code: a page whose upper half holds a smooth curve and whose lower
// half is made of coloured pixels, for PostScript turned into a bitmap.
QImage ProgramIconImage(int size);
// The sizes the icon is drawn at, for the window and for the installed icon theme files. The
// smallest is placed pixel by pixel, so that it stays sharp.
inline constexpr std::array<int, 6> ProgramIconSizes = {16, 32, 48, 64, 128, 256};
// The icon at each of those sizes.
QIcon ProgramIcon();
// The same drawing as a scalable SVG document.
QString ProgramIconSvg();
