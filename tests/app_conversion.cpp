/*
 * Drives the main window through whole conversion runs with Ghostscript and the program's
 * pstopdf.sh script, then checks the pages written, the messages, the progress bar and the
 * cleanup. Fixture builds a program folder, an input folder, an output folder and a window wired
 * to ScriptedDialogs. Each test queues answers, clicks the start button and acts during the run
 * from QTimer callbacks or the whileOpen hook. These fire because the run spins the event loop,
 * and the click returns only when the run is over. Snapshots of /proc find Ghostscript's process
 * group. main runs the tests, or a thread-less conversion when given its argument.
 */
#include "BitmapHeader.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "app/MainWindow.h"
#include "support/Settings.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include <unistd.h>

namespace {

// Work folders that the program leaves in the temporary folder. Every finished or stopped run is
// expected to leave none.
QStringList WorkFolders()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("quorvane-*")}, QDir::Dirs);
}

// The process group of a Ghostscript that a script started by this test process runs; 0 when
// there is none.
qint64 GhostscriptGroup()
{
    // A single snapshot serves both loops, so the parent lookups agree with each other.
    const QList<ProcessStat> processes = Processes();
    for (const ProcessStat &gs : processes) {
        // Zombies are skipped, so a gs that has ended but is not yet reaped is not taken for a
        // live one.
        if (gs.name != "gs" || gs.state == 'Z')
            continue;
        // The resident Ghostscript is the program's own child, a script's is its grandchild.
        if (gs.parent == ::getpid())
            return gs.group;
        for (const ProcessStat &script : processes) {
            // A script is a direct child of this process, and its gs is that script's child.
            if (script.pid == gs.parent && script.parent == ::getpid())
                return gs.group;
        }
    }
    return 0;
}

int LiveProcessesOfGroup(qint64 group)
{
    // Counts every process of the group that is not a zombie, gs or not, so anything gs started
    // counts too.
    int live = 0;
    for (const ProcessStat &process : Processes()) {
        if (process.group == group && process.state != 'Z')
            ++live;
    }
    return live;
}

// Spins an event loop, as a modal dialog does, until `done` or the deadline.
void StayOpenUntil(const std::function<bool()> &done,
                   QDeadlineTimer deadline = QDeadlineTimer(60000))
{
    // Polls every 20 ms, since `done` can be any condition. The 60-second default deadline makes
    // sure it returns even when the condition never comes.
    QEventLoop open;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &open, [&] {
        if (done() || deadline.hasExpired())
            open.quit();
    });
    poll.start(20);
    open.exec();
}

// A window whose program folder holds the given pstopdf.sh, an input folder and an output folder.
struct Fixture
{
    // Declared first, so it is destroyed last, after the window and the settings file that live
    // inside it. The path members below are built from it, which also needs it first.
    QTemporaryDir root;
    QString program = root.filePath(QStringLiteral("program"));
    QString in = root.filePath(QStringLiteral("in"));
    QString out = root.filePath(QStringLiteral("out"));
    ScriptedDialogs dialogs;
    // The settings file is inside the fixture's own folder, so no test sees another test's
    // settings.
    SettingsStore settings{root.filePath(QStringLiteral("Marendt.conf"))};
    std::unique_ptr<MainWindow> window;

    explicit Fixture(const QByteArray &pstopdf = {})
    {
        // mkpath also creates the program folder as the parent of "ps".
        for (const QString &folder : {program + QStringLiteral("/ps"), in, out})
            QDir().mkpath(folder);
        const QString script = program + QStringLiteral("/ps/pstopdf.sh");
        // An empty argument means the shipped script is used. Otherwise the given text replaces
        // it, and a failed write ends the whole test program.
        if (pstopdf.isEmpty()) {
            QFile::copy(DistFolder() + QStringLiteral("/ps/pstopdf.sh"), script);
        } else {
            QFile file(script);
            if (!file.open(QIODevice::WriteOnly) || file.write(pstopdf) != pstopdf.size())
                qFatal("cannot write the stand-in pstopdf.sh");
        }
        // The window is made only after the script is in place in its program folder.
        window = std::make_unique<MainWindow>(
            MainWindowContext{dialogs, settings, program, [] { return 50; }});
        // Every run writes its pages into the fixture's output folder.
        control<QLineEdit>("Text1")->setText(out);
        control<QSlider>("Slider1")->setValue(0);
    }
    QString addInput(const QString &name, const QString &fixture = QStringLiteral("square-inch.ps"))
    {
        const QString path = in + QLatin1Char('/') + name;
        // A failed copy is not checked. The path is added as a list row either way.
        QFile::copy(TestDataFolder() + QLatin1Char('/') + fixture, path);
        window->appendRow(path);
        return path;
    }
    template <typename T> T *control(const char *name) const
    {
        return window->findChild<T *>(QLatin1String(name));
    }
    // Reports count here too, because showReport records them as Kind::Message.
    QStringList messages() const { return dialogs.textsOf(ScriptedDialogs::Kind::Message); }
};

const QString ConvertWithoutThreadsArgument = QStringLiteral("--convert-without-threads");

// Converts two files through the window; 0 when both were converted and the run said "Done.".
int ConvertTwoFiles()
{
    // This runs in a freshly started process that skips initTestCase, so it isolates its own
    // folders.
    IsolateUserFolders();
    Fixture f;
    f.addInput(QStringLiteral("first.ps"));
    f.addInput(QStringLiteral("second.ps"));
    // The click returns only when the run is over, so the output folder is already complete.
    QTest::mouseClick(f.control<QPushButton>("PushButton2"), Qt::LeftButton);
    const QStringList pages = QDir(f.out).entryList(QDir::Files);
    QTextStream(stdout) << "messages: " << f.messages().join(QLatin1Char('|'))
                        << "\npages: " << pages.join(QLatin1Char(' ')) << '\n';
    // Returns 0 only when "Done." is the sole message and exactly the two first pages exist. The
    // lines printed above reach the parent, which shows them if this fails.
    return f.messages() == QStringList{QStringLiteral("Done.")} &&
                   pages == QStringList({"first-001.bmp", "second-001.bmp"})
               ? 0
               : 1;
}

} // namespace

class ConversionWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before any test, so every Fixture writes into isolated user folders.
    void initTestCase() { IsolateUserFolders(); }
    void startButtonConvertsTheList();
    void startButtonConvertsWithoutAThread();
    void closingDuringARunStopsGhostscript();
    void dragDuringARunChangesNothing();
    void escapeAsksWhetherToStop_data();
    void escapeAsksWhetherToStop();
    void stopQuestionHoldsTheNextFile();
    void dialogOpenDuringARunHoldsNothingUp_data();
    void dialogOpenDuringARunHoldsNothingUp();
};

void ConversionWindowTest::startButtonConvertsTheList()
{
    Fixture f;
    f.addInput(QStringLiteral("first.ps"));
    f.addInput(QStringLiteral("second.ps"));
    QTest::mouseClick(f.control<QPushButton>("PushButton2"), Qt::LeftButton);

    QCOMPARE(f.messages(), QStringList{QStringLiteral("Done.")});
    QCOMPARE(QDir(f.out).entryList(QDir::Files), QStringList({"first-001.bmp", "second-001.bmp"}));
    QCOMPARE(ReadBitmapHeader(f.out + QStringLiteral("/first-001.bmp")).bitCount, 1);
    const QProgressBar *bar = f.control<QProgressBar>("ProgressBar1");
    // After a run the bar is back at 0 and shows its placeholder text.
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->text(), QStringLiteral("Progress Bar"));
    QVERIFY(!f.window->isBusy());
    QVERIFY(WorkFolders().isEmpty());
}

// Where the system gives no thread for the run, the list is converted all the same. The test
// runner itself needs a thread, so the run is made by this program started again without any.
void ConversionWindowTest::startButtonConvertsWithoutAThread()
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform needs no display in the child.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    // The modifier runs in the child after fork and before exec, so the limits bind only the
    // restarted program.
    child.setChildProcessModifier(ForbidThreads);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {ConvertWithoutThreadsArgument});
    QVERIFY(child.waitForFinished(60000));
    // On failure the merged output of the child, with the lines ConvertTwoFiles prints, becomes
    // the failure text.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             child.readAll().constData());
}

void ConversionWindowTest::closingDuringARunStopsGhostscript()
{
    QTemporaryDir records;
    const QByteArray record = QFile::encodeName(records.filePath(QStringLiteral("processes")));
    Fixture f("echo $$ > '" + record + "'\nsleep 600 &\necho $! >> '" + record + "'\nwait\n");
    // A name that looks like the progress bar's placeholders is shown as it is.
    f.addInput(QStringLiteral("first %p%v.ps"));
    f.addInput(QStringLiteral("second.ps"));

    // Once the stand-in runs, note what the window shows and close it.
    int barValue = -1;
    QString barText;
    bool busyWhileRunning = false;
    QTimer whenRunning;
    connect(&whenRunning, &QTimer::timeout, this, [&] {
        // With fewer than two lines the sleep has not started yet, so the timer polls again.
        if (FileContents(QString::fromLocal8Bit(record)).count('\n') < 2)
            return;
        whenRunning.stop();
        const QProgressBar *bar = f.control<QProgressBar>("ProgressBar1");
        barValue = bar->value();
        barText = bar->text();
        busyWhileRunning = f.window->isBusy();
        // The window is closed mid-run. The checks after the click show that the run ended with no
        // messages, no pages and no work folder.
        f.window->close();
    });
    f.window->show();
    whenRunning.start(20);
    QTest::mouseClick(f.control<QPushButton>("PushButton2"), Qt::LeftButton);

    QCOMPARE(barValue, 5000);
    QCOMPARE(barText, QStringLiteral("Processing: first %p%v.ps"));
    QVERIFY(busyWhileRunning);
    QVERIFY(f.messages().isEmpty());
    QVERIFY(!f.window->isVisible());
    QVERIFY(!f.window->isBusy());
    QVERIFY(WorkFolders().isEmpty());
    QVERIFY(QDir(f.out).entryList(QDir::Files).isEmpty());
    const QList<QByteArray> pids =
        FileContents(QString::fromLocal8Bit(record)).trimmed().split('\n');
    QCOMPARE(pids.size(), 2);
    for (const QByteArray &pid : pids)
        QTRY_VERIFY(FileContents("/proc/" + pid + "/cmdline").isEmpty());
}

void ConversionWindowTest::dragDuringARunChangesNothing()
{
    // The first stage waits at a gate, so that the drag surely falls into the run.
    QTemporaryDir gate;
    const QByteArray go = QFile::encodeName(gate.filePath(QStringLiteral("go")));
    // The gate loop comes before the shipped script, so the run holds still until the drag is done
    // and the gate file is written.
    Fixture f("while [ ! -e '" + go + "' ]; do sleep 0.02; done\n" +
              FileContents(DistFolder() + QStringLiteral("/ps/pstopdf.sh")));
    const QStringList rows{f.addInput(QStringLiteral("a.ps")), f.addInput(QStringLiteral("b.ps")),
                           f.addInput(QStringLiteral("c.ps"))};
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));

    auto *list = f.control<QTreeWidget>("ListView1");
    auto centreOf = [list](int row) {
        return list->visualItemRect(list->topLevelItem(row)).center();
    };
    QTimer whenRunning;
    connect(&whenRunning, &QTimer::timeout, this, [&] {
        // Busy means the run has started. The drag picks up row 0, passes over row 1 and drops on
        // row 2.
        if (!f.window->isBusy())
            return;
        whenRunning.stop();
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centreOf(0));
        QTest::mouseMove(list->viewport(), centreOf(1));
        QTest::mouseMove(list->viewport(), centreOf(2));
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centreOf(2));
        // The gate opens only after the drag, so the run cannot finish before the drag has been
        // tried.
        WriteFile(QFile::decodeName(go), {});
    });
    whenRunning.start(20);
    QTest::mouseClick(f.control<QPushButton>("PushButton2"), Qt::LeftButton);

    QVERIFY(!whenRunning.isActive());
    QStringList after;
    // rowText counts rows from 1.
    for (int row = 1; row <= f.window->rowCount(); ++row)
        after << f.window->rowText(row);
    QCOMPARE(after, rows);
    // Each file converted once, none twice or never.
    QCOMPARE(QDir(f.out).entryList(QDir::Files),
             QStringList({"a-001.bmp", "b-001.bmp", "c-001.bmp"}));
    QCOMPARE(f.messages(), QStringList{QStringLiteral("Done.")});
}

void ConversionWindowTest::escapeAsksWhetherToStop_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("answered Yes: Ghostscript stopped, the rest listed") << true;
    QTest::newRow("answered No: the run goes on") << false;
}

void ConversionWindowTest::escapeAsksWhetherToStop()
{
    QFETCH(bool, yes);
    Fixture f;
    const QString first = f.addInput(QStringLiteral("first.ps"));
    const QString slow = f.addInput(QStringLiteral("slow.ps"), QStringLiteral("slow-two-pages.ps"));
    const QString later = f.addInput(QStringLiteral("later.ps"));
    // This one answer goes to the stop question that Escape raises.
    f.dialogs.yesNoAnswers.enqueue(yes);
    f.window->show();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));

    // Escape once Ghostscript works on the slow document, which takes a few seconds.
    qint64 group = 0;
    QElapsedTimer sinceEscape;
    QTimer whenSlow;
    connect(&whenSlow, &QTimer::timeout, this, [&] {
        // Escape waits until the bar names the slow file and a Ghostscript is found, so it lands
        // while that document is being rendered.
        if (!f.control<QProgressBar>("ProgressBar1")->text().endsWith(QStringLiteral("slow.ps")))
            return;
        group = GhostscriptGroup();
        if (group == 0)
            return;
        whenSlow.stop();
        // Timing starts just before Escape and ends when the click returns, measuring how long the
        // run went on after Escape.
        sinceEscape.start();
        QTest::keyClick(f.window.get(), Qt::Key_Escape);
    });
    whenSlow.start(20);
    QTest::mouseClick(f.control<QPushButton>("PushButton2"), Qt::LeftButton);
    const qint64 runAfterEscape = sinceEscape.elapsed();

    QVERIFY(group != 0);
    QCOMPARE(f.dialogs.textsOf(ScriptedDialogs::Kind::Question),
             QStringList{QStringLiteral("Do you want to stop converting?")});
    QList<ScriptedDialogs::Kind> kinds;
    for (const ScriptedDialogs::Shown &shown : f.dialogs.shown)
        kinds << shown.kind;
    // The desktop is asked to point at the window as the end box comes.
    QCOMPARE(kinds, (QList<ScriptedDialogs::Kind>{ScriptedDialogs::Kind::Question,
                                                  ScriptedDialogs::Kind::Attention,
                                                  ScriptedDialogs::Kind::Message}));
    // Whichever the answer, every process of the group must be gone within a second.
    QTRY_COMPARE_WITH_TIMEOUT(LiveProcessesOfGroup(group), 0, 1000);
    QVERIFY(WorkFolders().isEmpty());
    QVERIFY(!f.window->isBusy());
    if (!yes) {
        QCOMPARE(QDir(f.out).entryList(QDir::Files),
                 QStringList({"first-001.bmp", "later-001.bmp", "slow-001.bmp", "slow-002.bmp"}));
        QCOMPARE(f.messages(), QStringList{QStringLiteral("Done.")});
        return;
    }
    // The slow document alone keeps Ghostscript busy for seconds.
    QVERIFY2(runAfterEscape < 1000, qPrintable(QString::number(runAfterEscape)));
    QCOMPARE(QDir(f.out).entryList(QDir::Files), QStringList{"first-001.bmp"});
    // Files not converted are listed by full path, each followed by ": stopped", after the list of
    // converted files.
    QCOMPARE(f.messages(), QStringList{"Done.\n\nThese files were converted:\n" + first +
                                       "\n\nThese files were not converted:\n" + slow +
                                       ": stopped\n" + later + ": stopped"});
}

// The question waits; the file in hand goes on and is delivered, the next one waits for the
// answer.
void ConversionWindowTest::stopQuestionHoldsTheNextFile()
{
    // The first stage waits at a gate, so that Escape surely falls on the first file.
    QTemporaryDir gate;
    const QByteArray go = QFile::encodeName(gate.filePath(QStringLiteral("go")));
    Fixture f("while [ ! -e '" + go + "' ]; do sleep 0.02; done\n" +
              FileContents(DistFolder() + QStringLiteral("/ps/pstopdf.sh")));
    f.addInput(QStringLiteral("first.ps"), QStringLiteral("letter-three-pages.ps"));
    f.addInput(QStringLiteral("later.ps"));
    // No keeps the run going.
    f.dialogs.yesNoAnswers.enqueue(false);
    f.window->show();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    const QProgressBar *bar = f.control<QProgressBar>("ProgressBar1");

    QStringList madeWhileAsked;
    QString barWhileAsked;
    f.dialogs.whileOpen = [&](ScriptedDialogs::Kind kind) {
        if (kind != ScriptedDialogs::Kind::Question)
            return;
        // The gate opens only once the question is showing, so the whole first file is converted
        // while the question stays open.
        WriteFile(QFile::decodeName(go), {});
        // Waits for the first file's third page, then up to 500 ms for the bar to move on, which
        // it must not do.
        StayOpenUntil([&] { return QFileInfo::exists(f.out + "/first-003.bmp"); });
        // Time enough for a run that did not wait to start the next file.
        StayOpenUntil([&] { return bar->text() != QStringLiteral("Processing: first.ps"); },
                      QDeadlineTimer(500));
        madeWhileAsked = QDir(f.out).entryList(QDir::Files);
        barWhileAsked = bar->text();
    };
    QTimer whenFirst;
    connect(&whenFirst, &QTimer::timeout, this, [&] {
        if (bar->text() != QStringLiteral("Processing: first.ps"))
            return;
        whenFirst.stop();
        // Escape is pressed only while the first file is in hand and held at the gate.
        QTest::keyClick(f.window.get(), Qt::Key_Escape);
    });
    whenFirst.start(20);
    QTest::mouseClick(f.control<QPushButton>("PushButton2"), Qt::LeftButton);

    QCOMPARE(madeWhileAsked, QStringList({"first-001.bmp", "first-002.bmp", "first-003.bmp"}));
    QCOMPARE(barWhileAsked, QStringLiteral("Processing: first.ps"));
    // Answered No: the run went on.
    QCOMPARE(QDir(f.out).entryList(QDir::Files),
             QStringList({"first-001.bmp", "first-002.bmp", "first-003.bmp", "later-001.bmp"}));
    QCOMPARE(f.messages(), QStringList{QStringLiteral("Done.")});
}

void ConversionWindowTest::dialogOpenDuringARunHoldsNothingUp_data()
{
    QTest::addColumn<QString>("opener"); // a button's name, or the shortcut
    QTest::addColumn<int>("kind");       // ScriptedDialogs::Kind

    QTest::newRow("Add PS File(s) by Ctrl+O") << "Ctrl+O" << int(ScriptedDialogs::Kind::OpenFiles);
    QTest::newRow("folder prompt of Add All PS File(s) In Folder")
        << "PushButton4" << int(ScriptedDialogs::Kind::TextInput);
    QTest::newRow("... folder dialog") << "PushButton7" << int(ScriptedDialogs::Kind::FolderPicker);
}

// A dialog opened during a run, which spins its own event loop as a modal one does, holds the
// run up nowhere: every page is made while it is open. A row it adds waits for the next run.
void ConversionWindowTest::dialogOpenDuringARunHoldsNothingUp()
{
    QFETCH(QString, opener);
    QFETCH(int, kind);
    Fixture f;
    QStringList pages;
    for (const char *name : {"a", "b", "c"}) {
        f.addInput(QLatin1String(name) + QStringLiteral(".ps"),
                   QStringLiteral("letter-three-pages.ps"));
        for (int page = 1; page <= 3; ++page)
            pages << QStringLiteral("%1-00%2.bmp").arg(QLatin1String(name)).arg(page);
    }
    const QString added = f.in + QStringLiteral("/added.ps");
    QFile::copy(TestDataFolder() + QStringLiteral("/square-inch.ps"), added);
    // Only the Ctrl+O row takes this answer. The prompt and the folder dialog get empty answers,
    // and the final row count checks that they add nothing.
    f.dialogs.fileAnswers.enqueue({added});
    f.window->show();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));

    bool openDuringTheRun = false;
    QStringList madeWhileOpen;
    f.dialogs.whileOpen = [&](ScriptedDialogs::Kind shown) {
        // Other dialogs, such as the closing message, pass straight through.
        if (int(shown) != kind)
            return;
        openDuringTheRun = f.window->isBusy();
        // Stays open until all nine pages exist, showing that the run carried on while the dialog
        // was open.
        StayOpenUntil([&] { return QDir(f.out).entryList(QDir::Files) == pages; });
        madeWhileOpen = QDir(f.out).entryList(QDir::Files);
    };
    // Opened once Ghostscript works on a document.
    QTimer whenRunning;
    connect(&whenRunning, &QTimer::timeout, this, [&] {
        if (GhostscriptGroup() == 0)
            return;
        whenRunning.stop();
        // The trigger runs once, when a Ghostscript first appears, so the dialog opens while the
        // first documents are being rendered.
        if (opener == QStringLiteral("Ctrl+O"))
            QTest::keyClick(f.window.get(), Qt::Key_O, Qt::ControlModifier);
        else
            f.control<QPushButton>(qPrintable(opener))->click();
    });
    whenRunning.start(20);
    QTest::mouseClick(f.control<QPushButton>("PushButton2"), Qt::LeftButton);

    QVERIFY(openDuringTheRun);
    QCOMPARE(madeWhileOpen, pages);
    QCOMPARE(f.messages(), QStringList{QStringLiteral("Done.")});
    QCOMPARE(QDir(f.out).entryList(QDir::Files), pages);
    // The file picked by Ctrl+O becomes a fourth row, but the output above holds only the nine
    // pages, so it was not converted in this run.
    QCOMPARE(f.window->rowCount(), opener == QStringLiteral("Ctrl+O") ? 4 : 3);
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // The thread-less child started by startButtonConvertsWithoutAThread reruns this binary with
    // this argument, and it performs the conversion instead of the test suite.
    if (application.arguments().value(1) == ConvertWithoutThreadsArgument)
        return ConvertTwoFiles();
    ConversionWindowTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "app_conversion.moc"
