/*
 * Drives the main window's three ways of adding rows and checks the rows that result: the Add
 * File(s) dialog, the folder walk behind PushButton4, and drag and drop onto the list. Before each
 * test, init builds a fresh temporary folder, a ScriptedDialogs whose queued answers are returned
 * as the user's choices, a settings file inside that folder, and a new MainWindow built from them.
 * cleanup destroys the window before the next init replaces the rest. Each test queues answers,
 * clicks a button by object name or sends drag events, then compares rows(), stored settings, the
 * dialogs shown and the busy state.
 */
#include "Permissions.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "app/MainWindow.h"
#include "support/Settings.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <memory>

class AddFilesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void addFilesDialogAddsTheChosenFiles_data();
    void addFilesDialogAddsTheChosenFiles();
    void folderAddListsMatchingFiles_data();
    void folderAddListsMatchingFiles();
    void cancellingThePickerKeepsTheExtension();
    void folderAddDuringARunKeepsTheWindowBusy();
    void closingTheWindowEndsTheFolderWalk();
    void dropAddsFilesAndFolderTrees_data();
    void dropAddsFilesAndFolderTrees();
    void dragOverAcceptsOnlyLocalFiles_data();
    void dragOverAcceptsOnlyLocalFiles();

private:
    // Every path a test uses lies in that test's own temporary folder, so no test sees another
    // test's files.
    QString path(const QString &relative) const { return folder->filePath(relative); }
    void makeFiles(const QStringList &relativePaths) const;
    void click(const char *button) const;
    QStringList rows() const;
    // Drags `data` over the list and lets go, as a file manager does; the events' answers.
    struct DragAnswers
    {
        // Whether the list's viewport accepted the enter, move and drop events, in that order.
        bool enterAccepted, moveAccepted, dropAccepted;
        Qt::DropAction dropAction;
    };
    DragAnswers dragAndDrop(const QMimeData &data, Qt::DropActions possible) const;
    QString stored(const SettingEntry &setting) const
    {
        // A missing setting reads as "<absent>", so a comparison can tell an unset value from an
        // empty one.
        return settings->StoredValue(setting).value_or("<absent>");
    }

    // False when permission bits do not stop this process, in which case the read-only dot-file
    // test is skipped.
    bool permissionsBind = false;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<MainWindow> window;
};

void AddFilesTest::initTestCase()
{
    IsolateUserFolders();
    permissionsBind = MakePermissionsBind();
}

void AddFilesTest::init()
{
    folder = std::make_unique<QTemporaryDir>();
    dialogs = std::make_unique<ScriptedDialogs>();
    // Settings live in the per-test folder, so a stored extension or last folder never carries
    // over to the next test.
    settings = std::make_unique<SettingsStore>(path(QStringLiteral("Marendt.conf")));
    window = std::make_unique<MainWindow>(
        MainWindowContext{*dialogs, *settings, folder->path(), [] { return 50; }});
}

void AddFilesTest::cleanup()
{
    // The window is destroyed before init replaces the dialogs and settings it was built with.
    window.reset();
}

void AddFilesTest::makeFiles(const QStringList &relativePaths) const
{
    for (const QString &relative : relativePaths) {
        // Parent folders are made first, so nested paths such as data/sub/c.ps can be written.
        QVERIFY(QDir().mkpath(QFileInfo(path(relative)).path()));
        QFile file(path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%!PS\n");
    }
}

void AddFilesTest::click(const char *button) const
{
    // Finds the button by its object name and clicks it, which runs the same slot a user's click
    // would.
    window->findChild<QPushButton *>(QLatin1String(button))->click();
}

QStringList AddFilesTest::rows() const
{
    QStringList texts;
    // Rows are numbered from 1 up to rowCount, inclusive.
    for (int row = 1; row <= window->rowCount(); ++row)
        texts << window->rowText(row);
    return texts;
}

AddFilesTest::DragAnswers AddFilesTest::dragAndDrop(const QMimeData &data,
                                                    Qt::DropActions possible) const
{
    // The drag events go to the viewport, the widget that receives a QTreeWidget's drag events.
    QWidget *viewport = window->findChild<QTreeWidget *>("ListView1")->viewport();
    QDragEnterEvent enter(QPoint(5, 5), possible, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(QPoint(6, 6), possible, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    // All three events carry the same data and offered actions, sent in the order a real drag
    // sends them.
    QDropEvent drop(QPointF(6, 6), possible, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    // dropAction holds the action the window chose, which tells a copy from a link or a move.
    return {enter.isAccepted(), move.isAccepted(), drop.isAccepted(), drop.dropAction()};
}

void AddFilesTest::addFilesDialogAddsTheChosenFiles_data()
{
    QTest::addColumn<QStringList>("chosen");

    QTest::newRow("one file") << QStringList{"in/report.ps"};
    QTest::newRow("three files in the dialog's order")
        << QStringList{"in/c.ps", "in/a.ps", "in/b.ps"};
    // An empty answer is a cancelled dialog, so no file is added and the earlier row stays.
    QTest::newRow("cancel") << QStringList{};
}

void AddFilesTest::addFilesDialogAddsTheChosenFiles()
{
    QFETCH(QStringList, chosen);
    makeFiles(chosen);
    QStringList paths;
    for (const QString &relative : chosen)
        paths << path(relative);
    // A row added first shows that the chosen files are appended after existing rows, in the
    // dialog's order.
    window->appendRow(QStringLiteral("/earlier.ps"));

    dialogs->fileAnswers.enqueue(paths);
    click("PushButton1");

    QCOMPARE(rows(), QStringList{"/earlier.ps"} + paths);
    QCOMPARE(dialogs->shown.size(), 1);
    QCOMPARE(dialogs->shown[0].text,
             QStringLiteral("Add File(s) - Hold Ctrl or Shift to select multiple files"));
    QCOMPARE(dialogs->shown[0].detail, QStringLiteral("PS Files (*.ps)"));
}

void AddFilesTest::folderAddListsMatchingFiles_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QStringList>("expected");

    // The walk matches the extension in any letter case and descends into subfolders. It drops
    // names starting with ~, and the expected lists follow the listing order.
    const QStringList postScript{".locked.ps", "a.ps", "B.PS", "sub/c.ps"};
    QTest::newRow("ps matches any letter case") << "ps" << postScript;
    QTest::newRow("upper-case PS answer") << "PS" << postScript;
    QTest::newRow("star lists every file")
        << "*" << QStringList{".locked.ps", "a.ps", "B.PS", "notes.txt", "sub/c.ps"};
}

void AddFilesTest::folderAddListsMatchingFiles()
{
    QFETCH(QString, extension);
    QFETCH(QStringList, expected);
    // If permission bits do not bind, .locked.ps would stay writable and be left out like
    // .hidden.ps, so the expected rows could not hold.
    if (!permissionsBind)
        QSKIP("permission bits do not bind this process, so no dot-file is read-only");
    // ~report.ps and the writable .hidden.ps are never listed; the read-only .locked.ps is.
    makeFiles({"data/a.ps", "data/B.PS", "data/~report.ps", "data/.hidden.ps", "data/.locked.ps",
               "data/notes.txt", "data/sub/c.ps", "data/sub/~c.ps"});
    QVERIFY(QFile::setPermissions(path("data/.locked.ps"), QFile::ReadOwner | QFile::ReadUser));

    dialogs->textAnswers.enqueue(extension);
    dialogs->folderAnswers.enqueue(path("data"));
    click("PushButton4");

    QStringList paths;
    for (const QString &relative : expected)
        paths << path("data/" + relative);
    QCOMPARE(rows(), paths);
    // Both the typed extension and the chosen folder are stored, and the prompts offer them the
    // next time.
    QCOMPARE(stored(Setting::Extension), extension);
    QCOMPARE(stored(Setting::LastFolder), path("data"));
    QVERIFY(!window->isBusy());
    QCOMPARE(dialogs->textsOf(ScriptedDialogs::Kind::ApplicationError), QStringList());
}

void AddFilesTest::cancellingThePickerKeepsTheExtension()
{
    // Seeds the last folder so the test can check the folder the picker starts in.
    settings->WriteSetting(Setting::LastFolder, path("earlier"));

    // Only the text prompt gets an answer; no folder answer is queued, and the test expects the
    // picker to count as cancelled.
    dialogs->textAnswers.enqueue(QStringLiteral("txt"));
    click("PushButton4");

    // The extension is stored once it is entered, even though the folder pick was cancelled; the
    // last folder keeps its earlier value.
    QCOMPARE(stored(Setting::Extension), QStringLiteral("txt"));
    QCOMPARE(stored(Setting::LastFolder), path("earlier"));
    QCOMPARE(rows(), QStringList());
    QVERIFY(!window->isBusy());
    QCOMPARE(dialogs->shown.size(), 2);
    QCOMPARE(dialogs->shown[0].kind, ScriptedDialogs::Kind::TextInput);
    QCOMPARE(dialogs->shown[0].text,
             QStringLiteral("Enter file extension to load:\n\n(* for all files, txt for all txt "
                            "files, doc for all doc files, etc.)"));
    // With no extension stored yet, "ps" is the one offered.
    QCOMPARE(dialogs->shown[0].detail, QStringLiteral("ps"));
    QCOMPARE(dialogs->shown[1].kind, ScriptedDialogs::Kind::FolderPicker);
    QCOMPARE(dialogs->shown[1].text, QStringLiteral("Please select folder:"));
    QCOMPARE(dialogs->shown[1].detail, path("earlier"));

    // The next prompt offers the last answer.
    click("PushButton4");
    QCOMPARE(dialogs->shown[2].detail, QStringLiteral("txt"));
}

void AddFilesTest::folderAddDuringARunKeepsTheWindowBusy()
{
    makeFiles({"data/a.ps"});
    // Sets the busy state first, as a conversion run already in progress would.
    window->setBusy(true);

    dialogs->textAnswers.enqueue(QStringLiteral("ps"));
    dialogs->folderAnswers.enqueue(path("data"));
    click("PushButton4");

    QCOMPARE(rows(), QStringList{path("data/a.ps")});
    // The folder add must not clear the busy state it did not set; it is switched off here so the
    // test ends with an idle window.
    QVERIFY(window->isBusy());
    window->setBusy(false);
}

void AddFilesTest::closingTheWindowEndsTheFolderWalk()
{
    makeFiles({"data/a.ps", "data/sub/b.ps"});
    dialogs->textAnswers.enqueue(QStringLiteral("ps"));
    dialogs->folderAnswers.enqueue(path("data"));
    // Closed while the picker is open, as at the end of a desktop session.
    dialogs->whileOpen = [this](ScriptedDialogs::Kind kind) {
        if (kind == ScriptedDialogs::Kind::FolderPicker)
            window->close();
    };
    click("PushButton4");

    QCOMPARE(rows(), QStringList());
    QVERIFY(!window->isBusy());
}

void AddFilesTest::dropAddsFilesAndFolderTrees_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("expected");

    const QStringList threeFiles{"in/c.ps", "in/a.txt", "in/b.ps"};
    // Dropped files keep the given order whatever their extension, since a drop applies no
    // extension filter.
    QTest::newRow("three files in the given order") << threeFiles << threeFiles << threeFiles;
    QTest::newRow("folder with a subfolder")
        << QStringList{"f/a.ps", "f/b.txt", "f/~tmp.ps", "f/sub/c.ps"} << QStringList{"f"}
        << QStringList{"f/a.ps", "f/b.txt", "f/sub/c.ps"};
    // Folders expand in place: x.ps, dropped between f and g, lands between their files, and no
    // file appears twice.
    QTest::newRow("two folders and a file at once, each file once")
        << QStringList{"f/a.ps", "f/sub/c.ps", "g/d.ps", "x.ps"} << QStringList{"f", "x.ps", "g"}
        << QStringList{"f/a.ps", "f/sub/c.ps", "x.ps", "g/d.ps"};
}

void AddFilesTest::dropAddsFilesAndFolderTrees()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, expected);
    makeFiles(files);
    QList<QUrl> urls;
    for (const QString &relative : dropped)
        urls << QUrl::fromLocalFile(path(relative));
    QMimeData data;
    data.setUrls(urls);

    const DragAnswers answers = dragAndDrop(data, Qt::CopyAction | Qt::MoveAction);

    QStringList paths;
    for (const QString &relative : expected)
        paths << path(relative);
    QCOMPARE(rows(), paths);
    QVERIFY(answers.dropAccepted);
    // Copy is chosen when it is offered, so the source keeps its files; the existence checks below
    // confirm this.
    QCOMPARE(answers.dropAction, Qt::CopyAction);
    QVERIFY(dialogs->shown.isEmpty());
    for (const QString &relative : files)
        QVERIFY(QFile::exists(path(relative)));
}

void AddFilesTest::dragOverAcceptsOnlyLocalFiles_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("possible");
    // Drop actions are stored as ints in the data columns and converted back in the test.
    QTest::addColumn<int>("action"); // IgnoreAction: the drag is refused

    const int copyOrMove = Qt::CopyAction | Qt::MoveAction;
    QTest::newRow("files, copy or move offered") << "files" << copyOrMove << int(Qt::CopyAction);
    // When copy is not offered, a link is taken rather than a move.
    QTest::newRow("files, link or move offered")
        << "files" << int(Qt::LinkAction | Qt::MoveAction) << int(Qt::LinkAction);
    QTest::newRow("files, only move offered: never lets the source delete them")
        << "files" << int(Qt::MoveAction) << int(Qt::IgnoreAction);
    QTest::newRow("text") << "text" << copyOrMove << int(Qt::IgnoreAction);
    QTest::newRow("image") << "image" << copyOrMove << int(Qt::IgnoreAction);
    // A web address is a URL, but not a local file, so it is refused like text and images.
    QTest::newRow("web address") << "web" << copyOrMove << int(Qt::IgnoreAction);
}

void AddFilesTest::dragOverAcceptsOnlyLocalFiles()
{
    QFETCH(QString, content);
    QFETCH(int, possible);
    QFETCH(int, action);
    makeFiles({"in/a.ps"});
    QMimeData data;
    if (content == "files")
        data.setUrls({QUrl::fromLocalFile(path("in/a.ps"))});
    else if (content == "text")
        data.setText(path("in/a.ps"));
    else if (content == "image")
        data.setImageData(QImage(4, 4, QImage::Format_RGB32));
    else
        data.setUrls({QUrl(QStringLiteral("https://example.com/a.ps"))});

    const DragAnswers answers = dragAndDrop(data, Qt::DropActions::fromInt(possible));

    // Enter, move and drop must agree: all three are accepted, or all three are refused.
    const bool accepted = action != Qt::IgnoreAction;
    QCOMPARE(answers.enterAccepted, accepted);
    QCOMPARE(answers.moveAccepted, accepted);
    QCOMPARE(answers.dropAccepted, accepted);
    if (accepted)
        QCOMPARE(int(answers.dropAction), action);
    // Only an accepted drop adds the file as a row.
    QCOMPARE(rows(), accepted ? QStringList{path("in/a.ps")} : QStringList());
}

QTEST_MAIN(AddFilesTest)
#include "input_addfiles.moc"
