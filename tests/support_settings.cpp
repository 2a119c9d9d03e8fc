#include "TestEnvironment.h"
#include "support/Failure.h"
#include "support/Settings.h"

#include <QDir>
#include <QFile>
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
    QCOMPARE(store.ReadSetting(Setting::Extension), QStringLiteral("ps"));

    store.WriteSetting(Setting::OutputFolder, QStringLiteral(" /data/out/ "));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.startsWith("[Quorvane]"), text.constData());
    QCOMPARE(SettingsStore(path).ReadSetting(Setting::OutputFolder),
             QStringLiteral(" /data/out/ "));
}

void SettingsTest::unwritableStoreFails()
{
    QTemporaryDir folder;
    // A folder where the file should be cannot be replaced by a file, even by root.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("Marendt.conf")));
    SettingsStore store(folder.filePath(QStringLiteral("Marendt.conf")));
    QVERIFY_THROWS_EXCEPTION(Failure, store.WriteSetting(Setting::Quality, QStringLiteral("5")));
}

void SettingsTest::readsNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<long long>("number");
    QTest::newRow("plain") << "75" << 75LL;
    QTest::newRow("no number") << "abc" << 0LL;
    QTest::newRow("empty") << "" << 0LL;
    QTest::newRow("half rounds to even below") << "62.5" << 62LL;
    QTest::newRow("half rounds to even above") << "63.5" << 64LL;
    QTest::newRow("leading part only") << " 42abc" << 42LL;
    QTest::newRow("negative") << "-3.6" << -4LL;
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
    QCOMPARE(BooleanFromSetting(SettingFromBoolean(value)), value);
}

QTEST_GUILESS_MAIN(SettingsTest)
#include "support_settings.moc"
