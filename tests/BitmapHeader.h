#pragma once

#include <QString>

// The picture size and colour depth that a .bmp file states in its header.
struct BitmapHeader
{
    bool valid = false;
    int width = 0;
    int height = 0;
    int bitCount = 0;
};

BitmapHeader ReadBitmapHeader(const QString &path);
