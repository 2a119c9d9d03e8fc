#pragma once

#include <QIcon>
#include <QImage>

// The program's icon, drawn in code: a page whose upper half holds a smooth curve and whose lower
// half is made of coloured pixels, for PostScript turned into a bitmap.
QImage ProgramIconImage(int size);
// The icon at 32, 48, 128 and 256 pixels.
QIcon ProgramIcon();
