#pragma once

#include <QByteArray>
#include <QString>

// A keyed shift that keeps the sample record from being plain text in the settings file. Each
// byte moves up by the code of the key byte at its position, the key starting over after its
// last byte; a sum above 255 loses 255. Unscrambling moves down and adds 255 below 1, so every
// byte from 1 to 255 comes back. An empty key shifts nothing.
QByteArray ScrambleBytes(const QByteArray &bytes, const QByteArray &key);
QByteArray UnscrambleBytes(const QByteArray &bytes, const QByteArray &key);

// The shift over the UTF-8 encoding of `text`, one Latin-1 character per byte, so that the
// result survives the settings file as it is.
QString ScrambleText(const QString &text, const QString &key);
QString UnscrambleText(const QString &text, const QString &key);
