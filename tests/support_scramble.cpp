/*
 * Tests the reversible scrambling used for stored values, for both text and bytes. Known vectors
 * fix the arithmetic: each UTF-8 byte is added to the matching key byte, the key repeats, and sums
 * above 255 wrap. Round trips cover accented paths, every character from 1 to 255, a key with a
 * non-ASCII letter and an empty key. Output characters stay between 1 and 255, and a scrambled
 * value read back through a settings file is unchanged.
 */
#include "TestEnvironment.h"
#include "support/Scramble.h"
#include "support/Settings.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Key = QStringLiteral("vornelip");

QString EveryCharacterUpTo255()
{
    QString text;
    for (int code = 1; code <= 255; ++code)
        text.append(QChar(code));
    return text;
}

} // namespace

class ScrambleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void knownVectors_data();
    void knownVectors();
    void textRoundTrips_data();
    void textRoundTrips();
    void everyByteRoundTrips();
    void scrambledTextSurvivesTheSettingsFile();
};

void ScrambleTest::knownVectors_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("scrambled");

    // a+v = 97+118 = 215, b+o = 98+111 = 209, c+r = 99+114 = 213
    QTest::newRow("abc") << "abc" << QString::fromLatin1("\xD7\xD1\xD5");
    // The UTF-8 bytes C3 A9 of an e acute: 195+118-255 = 58, 169+111-255 = 25
    QTest::newRow("sum above 255 wraps")
        << QString::fromUtf8("\xC3\xA9") << QString::fromLatin1(":\x19");
    QTest::newRow("key starts again after its eighth letter")
        << "aaaaaaaaa" << QString::fromLatin1("\xD7\xD0\xD3\xCF\xC6\xCD\xCA\xD1\xD7");
    QTest::newRow("empty") << ""
                           << "";
}

void ScrambleTest::knownVectors()
{
    QFETCH(QString, plain);
    QFETCH(QString, scrambled);
    QCOMPARE(ScrambleText(plain, Key), scrambled);
    QCOMPARE(UnscrambleText(scrambled, Key), plain);
}

void ScrambleTest::textRoundTrips_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");

    QTest::newRow("ascii path") << "/opt/quorvane/Samples/Type Specimen.ps|/opt/q/b.ps" << Key;
    QTest::newRow("accented UTF-8 path")
        << QString::fromUtf8("/home/zo\xC3\xAB/\xC3\x89t\xC3\xA9/r\xC3\xA9sum\xC3\xA9 "
                             "\xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x84.ps")
        << Key;
    // Every character from 1 to 255 is used; those above 127 are two bytes in UTF-8.
    QTest::newRow("every character 1 to 255") << EveryCharacterUpTo255() << Key;
    QTest::newRow("key with a non-ASCII letter")
        << "/opt/q/a.ps" << QString::fromUtf8("cl\xC3\xA9");
    QTest::newRow("empty key") << EveryCharacterUpTo255() << "";
}

void ScrambleTest::textRoundTrips()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    const QString scrambled = ScrambleText(text, key);
    for (const QChar c : scrambled)
        QVERIFY(c.unicode() >= 1 && c.unicode() <= 255);
    // An empty key only has to round-trip; the text may come out unchanged.
    if (!key.isEmpty())
        QVERIFY(scrambled != text);
    QCOMPARE(UnscrambleText(scrambled, key), text);
}

void ScrambleTest::everyByteRoundTrips()
{
    QByteArray bytes;
    for (int code = 1; code <= 255; ++code)
        bytes.append(static_cast<char>(code));
    const QByteArray scrambled = ScrambleBytes(bytes, Key.toUtf8());
    // Even input byte 255 gives no zero: with key byte k, 255 + k wraps to k, and the key has no
    // zero bytes.
    QVERIFY(!scrambled.contains('\0'));
    QCOMPARE(UnscrambleBytes(scrambled, Key.toUtf8()), bytes);
}

void ScrambleTest::scrambledTextSurvivesTheSettingsFile()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Marendt.conf"));
    const QString scrambled = ScrambleText(EveryCharacterUpTo255(), Key);
    SettingsStore(path).WriteSetting(Setting::Snapshot, scrambled);

    // A fresh store reading the same file returns the value unchanged, control characters
    // included.
    QCOMPARE(SettingsStore(path).ReadSetting(Setting::Snapshot), scrambled);
}

QTEST_APPLESS_MAIN(ScrambleTest)
#include "support_scramble.moc"
