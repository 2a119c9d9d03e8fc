#include "convert/PngRowStream.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <zlib.h>

namespace {

// Rows after the pattern `rows`: counts of rows of each kind, "3t 200z 1r": t a row of text
// (zeros with a few marks), z a row repeating the one above (all zeros), u the same row told to
// be a repeat, n a row of zeros not filtered "Up", which repeats nothing, r a row of noise,
// which does not compress. `kinds` gets the kind of each row.
QByteArray RowsAfter(const QString &rows, qint64 rowSize, QByteArray &kinds)
{
    QRandomGenerator random(7);
    QByteArray bytes;
    static const QRegularExpression part(QStringLiteral("(\\d+)([tzunr])"));
    for (const QRegularExpressionMatch &match : part.globalMatch(rows)) {
        const int count = match.captured(1).toInt();
        const QChar kind = match.captured(2).at(0);
        kinds += QByteArray(count, char(kind.unicode()));
        for (int k = 0; k < count; ++k) {
            QByteArray row(rowSize, '\0');
            row[0] = kind == 'n' ? '\0' : '\2';
            for (qint64 x = 1; x < rowSize; ++x) {
                if (kind == 'r')
                    row[x] = char(random.bounded(256));
                else if (kind == 't' && random.bounded(40) == 0)
                    row[x] = char(random.bounded(1, 256));
            }
            bytes += row;
        }
    }
    return bytes;
}

QByteArray Inflated(const QByteArray &stream, qint64 size)
{
    QByteArray bytes(size, '\0');
    uLongf length = uLongf(size);
    if (uncompress(reinterpret_cast<Bytef *>(bytes.data()), &length,
                   reinterpret_cast<const Bytef *>(stream.constData()),
                   uLong(stream.size())) != Z_OK ||
        length != uLongf(size))
        return {};
    return bytes;
}

} // namespace

class PngRowStreamTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsComeBackWhole_data();
    void rowsComeBackWhole();
};

void PngRowStreamTest::rowsComeBackWhole_data()
{
    QTest::addColumn<qint64>("rowSize");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<qint64>("bandLimit");
    // A colour row of 2480 pixels; a match window is 5 such rows.
    const qint64 colour = 7441;
    QTest::newRow("text between blank stretches")
        << colour << "300z 20t 3z 25t 40z 30t 1z 2t 200z" << qint64(16 << 20);
    QTest::newRow("rows of zeros not filtered Up between repeated rows")
        << colour << "9z 20n 9z 1t 20n" << qint64(16 << 20);
    QTest::newRow("no row repeats") << colour << "40t" << qint64(16 << 20);
    QTest::newRow("every row repeats") << colour << "60z" << qint64(16 << 20);
    QTest::newRow("repeats told as such, in runs shorter and longer than a match window")
        << colour << "3t 2u 1t 4u 1t 5u 6z 1u 300u 2t 1u" << qint64(16 << 20);
    QTest::newRow("every repeat told") << colour << "60u" << qint64(16 << 20);
    QTest::newRow("noise, stored as it is, before and after blank stretches")
        << colour << "2r 9z 3r 9z 1t" << qint64(16 << 20);
    QTest::newRow("a band of one row") << colour << "3t 9z 4r 2z 5t 6z" << qint64(0);
    QTest::newRow("bands of three rows") << colour << "10t 9z 7t 12z" << 3 * colour;
    // The zeros of a row after the first: none, 1, 2, 3 past full matches, and one short of a
    // full match.
    for (const qint64 rowSize : {2, 3, 4, 5, 260, 261, 262, 263, 517}) {
        const QByteArray name = "rows of " + QByteArray::number(rowSize) + " bytes";
        QTest::newRow(name.constData())
            << rowSize << "3t 20000z 2t 30u 1t 20000u" << qint64(1 << 20);
    }
}

// Whatever the rows, the stream holds exactly them, to zlib's own reading and its sum, and is
// no larger than zlib makes it.
void PngRowStreamTest::rowsComeBackWhole()
{
    QFETCH(qint64, rowSize);
    QFETCH(QString, rows);
    QFETCH(qint64, bandLimit);
    QByteArray kinds;
    const QByteArray bytes = RowsAfter(rows, rowSize, kinds);
    PngRowStream stream(rowSize, bandLimit, QStringLiteral("page.png"));
    for (qint64 row = 0; row < kinds.size(); ++row) {
        if (kinds[row] == 'u') {
            stream.addRepeatedRow();
            continue;
        }
        std::memcpy(stream.nextRow(), bytes.constData() + row * rowSize, size_t(rowSize));
        stream.addRow();
    }
    const QByteArray compressed = stream.finish();
    QVERIFY(Inflated(compressed, bytes.size()) == bytes);
    // No larger than zlib makes it, for rows as wide as a page's.
    if (rowSize > 1000)
        QVERIFY2(compressed.size() <= qCompress(bytes, 6).size() * 21 / 20,
                 qPrintable(QString::number(compressed.size())));
}

QTEST_GUILESS_MAIN(PngRowStreamTest)
#include "convert_pngrowstream.moc"
