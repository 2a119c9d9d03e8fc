/*
 * Tests SettingsStore and its value parsers. The store's default file sits in the user
 * configuration folder. Each write reaches the file at once under a [Quorvane] group. A path that
 * cannot be written makes the write throw Failure. A corrupt file is replaced silently. With a
 * write-failure handler set, failed writes go to the handler instead of throwing, and the value
 * stays for the session. NumberFromSetting and BooleanFromSetting turn stored text into numbers
 * and booleans.
 */
#include "Permissions.h"
#include "TestEnvironment.h"
#include "support/Failure.h"
#include "support/Settings.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

class SettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void storeLivesInTheUserConfigurationFolder();
    void writesReachTheFileAtOnce();
    void unwritableStoreFails();
    void corruptFileIsRewrittenWithoutComplaint_data();
    void corruptFileIsRewrittenWithoutComplaint();
    void readOnlyFileIsToldToTheHandler();
    void readsNumbers_data();
    void readsNumbers();
    void readsBooleans_data();
    void readsBooleans();
};

void SettingsTest::storeLivesInTheUserConfigurationFolder()
{
    QCOMPARE(SettingsStore::DefaultFilePath(),
             qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Marendt.conf"));
}

void SettingsTest::writesReachTheFileAtOnce()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Marendt.conf"));
    SettingsStore store(path);
    // Before any write, Extension reads as "ps".
    QCOMPARE(store.ReadSetting(Setting::Extension), QStringLiteral("ps"));

    // Spaces at both ends are kept, as the reread below shows.
    store.WriteSetting(Setting::OutputFolder, QStringLiteral(" /data/out/ "));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.startsWith("[Quorvane]"), text.constData());
    // A second store on the same path sees the value, so the write reached the file without the
    // first store being destroyed.
    QCOMPARE(SettingsStore(path).ReadSetting(Setting::OutputFolder),
             QStringLiteral(" /data/out/ "));
}

void SettingsTest::unwritableStoreFails()
{
    QTemporaryDir folder;
    // A folder where the file should be cannot be replaced by a file, even by root.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("Marendt.conf")));
    // The path is a folder, so the write must throw Failure.
    SettingsStore store(folder.filePath(QStringLiteral("Marendt.conf")));
    QVERIFY_THROWS_EXCEPTION(Failure, store.WriteSetting(Setting::Quality, QStringLiteral("5")));
}

// The same seed always gives the same 4096 bytes, so each row sees the same corrupt file every
// run.
QByteArray RandomBytes(quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(4096, '\0');
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

void SettingsTest::corruptFileIsRewrittenWithoutComplaint_data()
{
    QTest::addColumn<quint32>("seed");
    // QSettings finds both draws unparseable: the first on opening, the second only when the
    // first write reads the file again.
    QTest::newRow("random bytes, unparseable on opening") << 0u;
    QTest::newRow("random bytes, unparseable on the first write") << 1u;
}

void SettingsTest::corruptFileIsRewrittenWithoutComplaint()
{
    QFETCH(quint32, seed);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Marendt.conf"));
    WriteFile(path, RandomBytes(seed));
    SettingsStore store(path);

    // Both writes succeed and replace the garbage, and a fresh store reads back the values.
    store.WriteSetting(Setting::Quality, QStringLiteral("40"));
    store.WriteSetting(Setting::Extension, QStringLiteral("eps"));

    SettingsStore reread(path);
    QCOMPARE(reread.ReadSetting(Setting::Quality), QStringLiteral("40"));
    QCOMPARE(reread.ReadSetting(Setting::Extension), QStringLiteral("eps"));

    // A write that really fails after the corrupt file is still told.
    if (!MakePermissionsBind())
        QSKIP("file permissions do not bind here");
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    // With no handler set, the failed write throws. Write permission is given back afterwards.
    QVERIFY_THROWS_EXCEPTION(Failure, store.WriteSetting(Setting::Quality, QStringLiteral("5")));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

void SettingsTest::readOnlyFileIsToldToTheHandler()
{
    if (!MakePermissionsBind())
        QSKIP("file permissions do not bind here");
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Marendt.conf"));
    WriteFile(path, "[Quorvane]\nJPGQuality=75\n");
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    SettingsStore store(path);
    QStringList told;
    // With a handler set, the failed writes below do not throw; each one calls the handler.
    store.setWriteFailureHandler([&](const Failure &failure) { told << failure.description(); });

    store.WriteSetting(Setting::Quality, QStringLiteral("20"));
    store.WriteSetting(Setting::Extension, QStringLiteral("eps"));

    // Each of the two writes is reported once, with the file's path in the message.
    QCOMPARE(told,
             QStringList(2, QStringLiteral("The settings file %1 cannot be written.").arg(path)));
    // The session goes on with what was written; the file keeps what it had.
    QCOMPARE(store.ReadSetting(Setting::Quality), QStringLiteral("20"));
    QCOMPARE(FileContents(path), QByteArray("[Quorvane]\nJPGQuality=75\n"));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

void SettingsTest::readsNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<long long>("number");
    QTest::newRow("plain") << "75" << 75LL;
    QTest::newRow("no number") << "abc" << 0LL;
    QTest::newRow("empty") << "" << 0LL;
    // Halves round to the even neighbour: 62.5 gives 62 and 63.5 gives 64. Other fractions round
    // to nearest, so -3.6 gives -4.
    QTest::newRow("half rounds to even below") << "62.5" << 62LL;
    QTest::newRow("half rounds to even above") << "63.5" << 64LL;
    // Leading spaces are skipped and text after the number is ignored. Text with no leading number
    // gives 0.
    QTest::newRow("leading part only") << " 42abc" << 42LL;
    QTest::newRow("negative") << "-3.6" << -4LL;
    // No range limit is applied.
    QTest::newRow("out of range stays a number") << "250" << 250LL;
}

void SettingsTest::readsNumbers()
{
    QFETCH(QString, text);
    QFETCH(long long, number);
    QCOMPARE(NumberFromSetting(text), number);
}

void SettingsTest::readsBooleans_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("value");
    // true and false are matched without regard to case. A number is false only when it is zero.
    // Any other word, or empty text, throws Failure.
    QTest::newRow("True") << "True" << true << true;
    QTest::newRow("false in lower case") << "false" << true << false;
    QTest::newRow("TRUE in upper case") << "TRUE" << true << true;
    QTest::newRow("one") << "1" << true << true;
    QTest::newRow("zero") << "0" << true << false;
    QTest::newRow("other number") << "-2.5" << true << true;
    QTest::newRow("word") << "maybe" << false << false;
    QTest::newRow("empty") << "" << false << false;
}

void SettingsTest::readsBooleans()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(bool, value);
    if (!valid) {
        QVERIFY_THROWS_EXCEPTION(Failure, BooleanFromSetting(text));
        return;
    }
    QCOMPARE(BooleanFromSetting(text), value);
    // Text written by SettingFromBoolean reads back as the same value.
    QCOMPARE(BooleanFromSetting(SettingFromBoolean(value)), value);
}

QTEST_GUILESS_MAIN(SettingsTest)
#include "support_settings.moc"
