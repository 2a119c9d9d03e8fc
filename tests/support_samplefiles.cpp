/*
 * Tests recording the Samples folder's files in the settings as one scrambled Snapshot value, and
 * choosing which recorded files to load later. The Program fixture gives each test a fresh program
 * folder and its own settings file. Its toLoad helper passes a predicate telling which paths are
 * already listed. Recording skips folders and names containing '|', keeps hidden files, and sorts
 * names without regard to case. Loading keeps the record while any recorded file exists, and
 * records the current folder again once none do.
 */
#include "TestEnvironment.h"
#include "support/FileHelpers.h"
#include "support/SampleFiles.h"
#include "support/Scramble.h"
#include "support/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A program folder with a settings file of its own.
struct Program
{
    // root is declared first because C++ builds members in declaration order, and folder and
    // settings are built from root's path.
    QTemporaryDir root;
    QString folder = root.filePath(QStringLiteral("program"));
    std::unique_ptr<SettingsStore> settings =
        std::make_unique<SettingsStore>(root.filePath(QStringLiteral("Marendt.conf")));

    Program() { QDir().mkpath(folder); }

    QString sample(const QString &name) const
    {
        return folder + QStringLiteral("/Samples/") + name;
    }
    void addSamples(const QStringList &names) const
    {
        QDir().mkpath(folder + QStringLiteral("/Samples"));
        for (const QString &name : names) {
            QFile file(sample(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("%!PS\n");
        }
    }
    // "<absent>" tells a missing value apart from a stored empty one.
    QString stored() const { return settings->StoredValue(Setting::Snapshot).value_or("<absent>"); }
    QStringList toLoad(const QStringList &listed = {}) const
    {
        // The predicate answers whether a path is already listed; listed paths are left out of the
        // result.
        return SampleFilesToLoad(*settings, folder,
                                 [&listed](const QString &path) { return listed.contains(path); });
    }
};

} // namespace

class SampleFilesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void recordsTheFilesOfTheSamplesFolder();
    void recordWithoutSamplesIsEmpty_data();
    void recordWithoutSamplesIsEmpty();
    void keyComesFromTheStore();
    void loadsRecordedFilesThatExistAndAreNotListed();
    void movedProgramRecordsAgain();
    void recordStaysWhileOneRecordedFileExists();
};

void SampleFilesTest::recordsTheFilesOfTheSamplesFolder()
{
    Program program;
    program.addSamples({"b.ps", "A.ps", ".hidden.eps", "pipe|name.ps", "c d.ps"});
    // A folder named like a sample file is not recorded.
    QDir().mkpath(program.sample(QStringLiteral("sub.ps")));

    RecordSampleFiles(*program.settings, program.folder);

    // ".hidden.eps" comes first and "A.ps" sorts before "b.ps". "pipe|name.ps" is missing because
    // '|' joins the entries.
    const QStringList expected{program.sample(".hidden.eps"), program.sample("A.ps"),
                               program.sample("b.ps"), program.sample("c d.ps")};
    // The stored value is not the plain joined text, so it was scrambled.
    QVERIFY(program.stored() != expected.join('|'));
    QCOMPARE(UnscrambleText(program.stored(), "vornelip"), expected.join('|'));
    QCOMPARE(RecordedSampleFiles(*program.settings), expected);
}

void SampleFilesTest::recordWithoutSamplesIsEmpty_data()
{
    QTest::addColumn<bool>("folderExists");
    QTest::newRow("no Samples folder") << false;
    QTest::newRow("empty Samples folder") << true;
}

void SampleFilesTest::recordWithoutSamplesIsEmpty()
{
    QFETCH(bool, folderExists);
    Program program;
    if (folderExists)
        program.addSamples({});
    // A stale value is overwritten with an empty one when there is nothing to record, whether the
    // folder is missing or empty.
    program.settings->WriteSetting(Setting::Snapshot, "stale");

    RecordSampleFiles(*program.settings, program.folder);

    QCOMPARE(program.stored(), QString());
    QVERIFY(RecordedSampleFiles(*program.settings).isEmpty());
    QVERIFY(program.toLoad().isEmpty());
}

void SampleFilesTest::keyComesFromTheStore()
{
    Program program;
    program.addSamples({"a.ps"});
    RecordSampleFiles(*program.settings, program.folder);
    // With no SnapshotKey stored, the record is scrambled with the same key the other tests pass
    // explicitly.
    QVERIFY(!program.settings->StoredValue(Setting::SnapshotKey));
    QCOMPARE(program.stored(), ScrambleText(program.sample("a.ps"), "vornelip"));

    program.settings->WriteSetting(Setting::SnapshotKey, "other");
    RecordSampleFiles(*program.settings, program.folder);
    // Once SnapshotKey is set, the next record uses it. Loading at the next line reads the record
    // back with the same stored key.
    QCOMPARE(program.stored(), ScrambleText(program.sample("a.ps"), "other"));
    QCOMPARE(program.toLoad(), QStringList{program.sample("a.ps")});
}

void SampleFilesTest::loadsRecordedFilesThatExistAndAreNotListed()
{
    Program program;
    program.addSamples({"a.ps", "b.ps", "c.ps"});
    RecordSampleFiles(*program.settings, program.folder);
    // Deleting b.ps after recording leaves it out of the load list. The stored record is not
    // rewritten, as the last check shows.
    QFile::remove(program.sample("b.ps"));
    const QString recorded = program.stored();

    QCOMPARE(program.toLoad(), (QStringList{program.sample("a.ps"), program.sample("c.ps")}));
    QCOMPARE(program.toLoad({program.sample("c.ps")}), QStringList{program.sample("a.ps")});
    // Listed rows compare exactly, letter case included.
    QCOMPARE(program.toLoad({program.sample("A.ps")}),
             (QStringList{program.sample("a.ps"), program.sample("c.ps")}));
    QCOMPARE(program.stored(), recorded);
}

void SampleFilesTest::movedProgramRecordsAgain()
{
    Program before;
    before.addSamples({"a.ps", "b.ps"});
    RecordSampleFiles(*before.settings, before.folder);

    // The same settings, but the program now lives elsewhere and the old folder is gone.
    Program after;
    // The new settings get the old record, whose paths point into a folder that is then removed.
    // Since no recorded file exists, toLoad records the new folder and loads all three files.
    after.settings->WriteSetting(Setting::Snapshot, before.stored());
    after.addSamples({"a.ps", "b.ps", "new.ps"});
    QVERIFY(QDir(before.folder).removeRecursively());

    const QStringList expected{after.sample("a.ps"), after.sample("b.ps"), after.sample("new.ps")};
    QCOMPARE(after.toLoad(), expected);
    QCOMPARE(RecordedSampleFiles(*after.settings), expected);
}

void SampleFilesTest::recordStaysWhileOneRecordedFileExists()
{
    Program program;
    program.addSamples({"a.ps", "b.ps"});
    RecordSampleFiles(*program.settings, program.folder);
    QFile::remove(program.sample("a.ps"));
    program.addSamples({"later.ps"});
    const QString recorded = program.stored();

    // b.ps still exists, so the old record is kept unchanged. later.ps, added after recording, is
    // not loaded.
    QCOMPARE(program.toLoad(), QStringList{program.sample("b.ps")});
    QCOMPARE(program.stored(), recorded);
}

QTEST_APPLESS_MAIN(SampleFilesTest)
#include "support_samplefiles.moc"
