#pragma once

#include <QCursor>
#include <QString>

#include <optional>

// A pointer from a Windows cursor file (.cur), with the hot spot that the file names; nothing
// when the file cannot be read or holds no cursor image that can be decoded.
std::optional<QCursor> LoadCursorFile(const QString &path);
