/*
 * Implements the keyed byte shift and its inverse. The text wrappers scramble UTF-8 bytes and
 * carry the result as one Latin-1 character per byte.
 */
#include "Scramble.h"

namespace {

int KeyCode(const QByteArray &key, qsizetype position)
{
    return key.isEmpty() ? 0 : static_cast<unsigned char>(key[position % key.size()]);
}

} // namespace

QByteArray ScrambleBytes(const QByteArray &bytes, const QByteArray &key)
{
    QByteArray result(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        int code = static_cast<unsigned char>(bytes[i]) + KeyCode(key, i);
        // Example: byte 200 with key code 100 sums to 300 and is stored as 45; unscrambling gives
        // 45 - 100 = -55, and adding 255 gives 200.
        if (code > 255)
            code -= 255;
        result[i] = static_cast<char>(code);
    }
    return result;
}

QByteArray UnscrambleBytes(const QByteArray &bytes, const QByteArray &key)
{
    QByteArray result(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        int code = static_cast<unsigned char>(bytes[i]) - KeyCode(key, i);
        if (code < 1)
            code += 255;
        result[i] = static_cast<char>(code);
    }
    return result;
}

QString ScrambleText(const QString &text, const QString &key)
{
    return QString::fromLatin1(ScrambleBytes(text.toUtf8(), key.toUtf8()));
}

QString UnscrambleText(const QString &text, const QString &key)
{
    // Reading back with toLatin1 recovers exactly the bytes that ScrambleText stored.
    return QString::fromUtf8(UnscrambleBytes(text.toLatin1(), key.toUtf8()));
}
