/*
 * Checks that the "..." button copies the folder picked in a scripted picker into Text1 and into
 * the stored output folder, adding a trailing slash except for the root. A cancelled pick leaves
 * both as preset and stores no LastFolderDot. A second click shows that the next picker opens at
 * the folder last picked.
 */
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "app/MainWindow.h"
#include "support/Settings.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class OutputOptionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void browseButtonFillsTheOutputFolder_data();
    void browseButtonFillsTheOutputFolder();
};

void OutputOptionsTest::browseButtonFillsTheOutputFolder_data()
{
    QTest::addColumn<QString>("picked"); // empty: the picker is cancelled
    QTest::addColumn<QString>("text");   // empty: Text1 keeps what it had
    QTest::addColumn<QString>("lastFolderDot");

    QTest::newRow("folder gets a trailing slash") << "/data/out"
                                                  << "/data/out/"
                                                  << "/data/out";
    QTest::newRow("root keeps its single slash") << "/"
                                                 << "/"
                                                 << "/";
    // An empty answer stands for a cancelled picker.
    QTest::newRow("cancel changes nothing") << ""
                                            << ""
                                            << "<absent>";
}

void OutputOptionsTest::browseButtonFillsTheOutputFolder()
{
    QFETCH(QString, picked);
    QFETCH(QString, text);
    QFETCH(QString, lastFolderDot);

    QTemporaryDir folder;
    ScriptedDialogs dialogs;
    SettingsStore settings(folder.filePath(QStringLiteral("Marendt.conf")));
    // Preset so a cancelled pick can be seen to keep it.
    settings.WriteSetting(Setting::OutputFolder, QStringLiteral("/before/"));
    MainWindow window({dialogs, settings, folder.path(), [] { return 50; }});
    auto *browse = window.findChild<QPushButton *>(QStringLiteral("PushButton7"));
    auto *output = window.findChild<QLineEdit *>(QStringLiteral("Text1"));

    dialogs.folderAnswers.enqueue(picked);
    browse->click();

    // For example, "/" stays "/" rather than becoming "//", and an empty expected text falls back
    // to the preset.
    const QString shown = text.isEmpty() ? QStringLiteral("/before/") : text;
    QCOMPARE(output->text(), shown);
    QCOMPARE(settings.StoredValue(Setting::OutputFolder).value_or("<absent>"), shown);
    QCOMPARE(settings.StoredValue(Setting::LastFolderDot).value_or("<absent>"), lastFolderDot);

    // The next "..." opens where the last one ended.
    browse->click();
    const QList<ScriptedDialogs::Shown> pickers =
        dialogs.shownOf(ScriptedDialogs::Kind::FolderPicker);
    QCOMPARE(pickers.size(), 2);
    QCOMPARE(pickers[0].text, QStringLiteral("Please select folder:"));
    QCOMPARE(pickers[0].detail, QString());
    // The second picker starts at the folder picked first, or at an empty folder after a cancel.
    QCOMPARE(pickers[1].detail, picked);
    QCOMPARE(output->text(), shown);
    // Only the two pickers were shown, with no message or error alongside them.
    QCOMPARE(dialogs.shown.size(), 2);
}

QTEST_MAIN(OutputOptionsTest)
#include "app_outputoptions.moc"
