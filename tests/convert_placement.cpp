/*
 * Runs the conversion program as a child process and checks how it places bitmap pages into an
 * output folder: removing leftovers, running out of disk, being killed mid-placement, long names,
 * and two programs writing one name. Case builds two versions of one document whose page heights
 * (600 or 750) tell old pages from new ones, and gives each version its own report file.
 * SmallFileSystem mounts a sized tmpfs to fill a disk or to force copies across file systems;
 * tests that need it skip when the mount fails. With a pause setting, the test waits until the
 * program shows as stopped in /proc, then kills or resumes it.
 */
#include "BatchTesting.h"
#include "BitmapHeader.h"
#include "TestEnvironment.h"
#include "convert/PagePlacement.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Page count of every generated document, and so the number of bitmaps a whole set leaves in a
// folder.
constexpr int Pages = 6;

// A tmpfs mounted with `options` for the object's life, where this process may mount one.
class SmallFileSystem
{
public:
    // `point` is declared before `mounted`, so it is built first and its path exists when mount
    // runs; a failed mount just leaves `mounted` false.
    explicit SmallFileSystem(const QByteArray &options)
        : mounted(::mount("tmpfs", QFile::encodeName(point.path()).constData(), "tmpfs", 0,
                          options.constData()) == 0)
    {}
    ~SmallFileSystem()
    {
        // The destructor body runs before the members' destructors, so the detached unmount
        // happens before QTemporaryDir removes the mount point.
        if (mounted)
            ::umount2(QFile::encodeName(point.path()).constData(), MNT_DETACH);
    }
    bool isMounted() const { return mounted; }
    QString path() const { return point.path(); }

private:
    QTemporaryDir point;
    const bool mounted;
};

// The inputs, temporary folder and report of one case, on the disk.
struct Case
{
    QTemporaryDir root;
    // Valid only because `root` is declared first and is therefore already built.
    QString temporary = root.filePath(QStringLiteral("tmp"));

    Case() { QDir().mkpath(temporary); }

    // Version A of a document gives pages 600 pixels high, version B 750, so that every page
    // tells which one it is. Each version has its own folder, so both can have one name.
    QString input(char version, const QString &name = QStringLiteral("doc"))
    {
        // The folder is named by the letter alone; start() reads that letter back from the folder
        // name to choose the report.
        const QString folder = root.filePath(QString(QLatin1Char(version)));
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".ps");
        WritePostScript(path, Pages, 144, version == 'A' ? 144 : 180);
        return path;
    }

    // The report of the last conversion of an input of `version`.
    QString report(char version) const
    {
        // For example, version 'B' gives root/B.jsonl, so every input of one version shares one
        // report path.
        return root.filePath(QLatin1Char(version) + QStringLiteral(".jsonl"));
    }

    void start(QProcess &quorvane, const QString &input, const QString &out,
               const QString &pauseAfter = QString())
    {
        QMap<QString, QString> environment;
        // The preload library and pause variable are set only when a pause is asked for; otherwise
        // the program runs with no extra environment.
        if (!pauseAfter.isEmpty())
            environment = {{"LD_PRELOAD", QStringLiteral(QUORVANE_PAUSE_LIBRARY)},
                           {"QUORVANE_PAUSE_AFTER", pauseAfter}};
        // For root/A/doc.ps the parent folder is "A", giving 'A'; an input not made by input()
        // would pick a wrong report.
        const char version = QFileInfo(input).dir().dirName().at(0).toLatin1();
        StartConversion(quorvane, temporary,
                        {"-q", "0", "-o", out, "--report", report(version), input}, environment);
    }

    int convert(const QString &input, const QString &out)
    {
        QProcess quorvane;
        start(quorvane, input, out);
        // Returns -1 when the program is still running after 60 seconds, which no test accepts as
        // an exit code.
        return quorvane.waitForFinished(60000) ? quorvane.exitCode() : -1;
    }
};

QString PageName(int page, const QString &base = QStringLiteral("doc"))
{
    // Zero-padded to three digits, so page 7 gives "doc-007.bmp" and names sort in page order.
    return base + QStringLiteral("-%1.bmp").arg(page, 3, 10, QLatin1Char('0'));
}

int HeightOf(const QString &folder, int page)
{
    return ReadBitmapHeader(folder + QLatin1Char('/') + PageName(page)).height;
}

// What placements leave when they cannot finish.
QStringList LeftBehind(const QString &folder)
{
    // The hidden pattern also matches lock files, so locks left behind count as leftovers.
    return QDir(folder).entryList({QStringLiteral(".quorvane-*")}, QDir::Files | QDir::Hidden);
}

pid_t EndedProcess()
{
    pid_t pid = 4000;
    // Signal 0 only probes: ESRCH means no such process, while success or EPERM means one exists,
    // so the search moves on.
    while (::kill(pid, 0) == 0 || errno != ESRCH)
        ++pid;
    return pid;
}

QString TenDigits(qint64 pid)
{
    // For example, 4321 gives "0000004321", the ten-digit form used inside leftover names.
    return QStringLiteral("%1").arg(pid, 10, 10, QLatin1Char('0'));
}

// The state letter of a process: 'T' when it is stopped.
char StateOf(qint64 pid)
{
    const QByteArray stat = FileContents(QStringLiteral("/proc/%1/stat").arg(pid));
    // The last ") " is searched because the command name in parentheses may itself contain spaces
    // or parentheses; the state letter follows it.
    const qsizetype end = stat.lastIndexOf(") ");
    return end < 0 ? '?' : stat.at(end + 2);
}

// Counts how often lock files of `folder` are opened from now on.
class LockOpenings
{
public:
    // Non-blocking, so count() stops at EAGAIN once the queue is drained instead of waiting for
    // more events.
    explicit LockOpenings(const QString &folder) : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        ::inotify_add_watch(fd, QFile::encodeName(folder).constData(), IN_OPEN);
    }
    ~LockOpenings() { ::close(fd); }
    int count()
    {
        // Aligned so that inotify_event headers can be read straight out of the buffer.
        alignas(inotify_event) char buffer[4096];
        // Drains every queued event on each call; `openings` keeps adding up across calls.
        for (ssize_t length; (length = ::read(fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // Only events on named entries of the watched folder carry a name, and only names
                // ending in ".lock" count.
                if (event->len > 0 && QByteArray(event->name).endsWith(".lock"))
                    ++openings;
                // Each record is a header plus `len` bytes of padded name, so the next one starts
                // after both.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return openings;
    }

private:
    const int fd;
    int openings = 0;
};

} // namespace

class PlacementTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void onlyLeftoversOfEndedProgramsAreRemoved_data();
    void onlyLeftoversOfEndedProgramsAreRemoved();
    void fullFileSystemKeepsTheOlderPages_data();
    void fullFileSystemKeepsTheOlderPages();
    void killWhilePlacing_data();
    void killWhilePlacing();
    void longNamesOnASmallFileSystem_data();
    void longNamesOnASmallFileSystem();
    void twoProgramsOnOneName_data();
    void twoProgramsOnOneName();
};

void PlacementTest::onlyLeftoversOfEndedProgramsAreRemoved_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("nameHeldElsewhere");
    QTest::addColumn<bool>("anotherUsers");
    QTest::addColumn<bool>("removed");
    // The lock file made in the held-elsewhere row shares this tag, which ties that lock to the
    // row's page name.
    const QString tag = QStringLiteral(".quorvane-0123456789ab");
    // A pid with no process, padded to ten digits, forms names such as tag-<pid>-a1b2c3 that count
    // as removable.
    const QString ended = TenDigits(EndedProcess());
    QTest::newRow("page of a program that ended")
        << tag + "-" + ended + "-a1b2c3" << false << false << true;
    QTest::newRow("lock file of a program that ended") << tag + ".lock" << false << false << true;
    // The test's own pid is a running program, so its page must stay.
    QTest::newRow("page of a running program")
        << tag + "-" + TenDigits(::getpid()) + "-a1b2c3" << false << false << false;
    QTest::newRow("name held by a program elsewhere")
        << tag + "-" + ended + "-a1b2c3" << true << false << false;
    QTest::newRow("another user's page") << tag + "-" + ended + "-a1b2c3" << false << true << false;
    QTest::newRow("a name one letter longer")
        << tag + "-" + ended + "-a1b2c3d" << false << false << false;
    QTest::newRow("a name with capitals")
        << ".quorvane-0123456789AB-" + ended + "-a1b2c3" << false << false << false;
}

void PlacementTest::onlyLeftoversOfEndedProgramsAreRemoved()
{
    QFETCH(QString, name);
    QFETCH(bool, nameHeldElsewhere);
    QFETCH(bool, anotherUsers);
    QFETCH(bool, removed);
    QTemporaryDir folder;
    // The user's page must survive in every row.
    WriteFile(folder.filePath(PageName(1)), "the user's page");
    WriteFile(folder.filePath(name), "left over");
    // Any uid other than our own will do; without root the chown fails and the row is skipped.
    const uid_t another = ::geteuid() + 1;
    if (anotherUsers &&
        ::chown(QFile::encodeName(folder.filePath(name)).constData(), another, another) != 0)
        QSKIP("only root can give a file to another user");
    const QString lock = folder.filePath(QStringLiteral(".quorvane-0123456789ab.lock"));
    // An OFD lock belongs to this open file description, so it conflicts with locks the same
    // process takes through another open; a classic POSIX lock would not.
    const int held = nameHeldElsewhere
                         ? ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT, 0644)
                         : -1;
    // Zero start and length cover the whole file.
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    QVERIFY(!nameHeldElsewhere || ::fcntl(held, F_OFD_SETLK, &whole) == 0);

    RemoveLeftoverPlacements(folder.path());

    // Expected listing: the user's page always, the leftover only when it should survive, and the
    // held lock file.
    QStringList expected{PageName(1)};
    if (!removed)
        expected << name;
    if (nameHeldElsewhere)
        expected << QFileInfo(lock).fileName();
    expected.sort();
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    // The lock is released only after the listing has been checked.
    if (held >= 0)
        ::close(held);
}

void PlacementTest::fullFileSystemKeepsTheOlderPages_data()
{
    QTest::addColumn<QByteArray>("mountOptions");
    QTest::addColumn<int>("leftoverBytes");
    QTest::addColumn<bool>("converts");
    // Each page takes 48 KiB, the six of a version 288 KiB.
    QTest::newRow("known too small before placing") << QByteArray("size=400k") << 0 << false;
    // Room for the bytes, but files for only two more: the third page cannot be moved in.
    QTest::newRow("full while placing") << QByteArray("size=2m,nr_inodes=10") << 0 << false;
    // 700 KiB holds the old 288 KiB plus this 300000-byte (about 293 KiB) leftover, leaving about
    // 119 KiB, too little for a new set; without the leftover 412 KiB are free.
    QTest::newRow("room once leftovers are gone") << QByteArray("size=700k") << 300000 << true;
}

void PlacementTest::fullFileSystemKeepsTheOlderPages()
{
    QFETCH(QByteArray, mountOptions);
    QFETCH(int, leftoverBytes);
    QFETCH(bool, converts);
    const SmallFileSystem out(mountOptions);
    if (!out.isMounted())
        QSKIP("needs to mount a small file system, as root may");
    Case c;
    QCOMPARE(c.convert(c.input('A'), out.path()), 0);
    // The dead pid makes this leftover removable; rows with zero bytes write none.
    const QString leftover =
        out.path() + "/.quorvane-0123456789ab-" + TenDigits(EndedProcess()) + "-zz9999";
    if (leftoverBytes > 0)
        WriteFile(leftover, QByteArray(leftoverBytes, 'x'));
    // Snapshot taken after the leftover is written, so failing rows compare against exactly this
    // state.
    const QMap<QString, QByteArray> older = FilesIn(out.path());

    const int status = c.convert(c.input('B'), out.path());
    const QList<QJsonObject> report = ReportObjects(FileContents(c.report('B')));
    // Every row expects two report objects, whether the conversion succeeds or fails.
    QCOMPARE(report.size(), 2);
    if (converts) {
        QCOMPARE(status, 0);
        // Exactly one set, all of version B.
        QCOMPARE(FilesIn(out.path()).size(), Pages);
        for (int page = 1; page <= Pages; ++page)
            QCOMPARE(HeightOf(out.path(), page), 750);
        return;
    }
    // Failure exits with 1 and leaves the folder byte for byte as before.
    QCOMPARE(status, 1);
    QVERIFY(FilesIn(out.path()) == older);
    QCOMPARE(report[0]["status"].toString(), QStringLiteral("failed"));
    QCOMPARE(report[0]["reason"].toString(), QStringLiteral("disk full"));
    QCOMPARE(report[0]["pages"].toInt(), 0);
    QVERIFY(report[0]["bitmaps"].toArray().isEmpty());
    QCOMPARE(report[1]["pages"].toInt(), 0);
}

void PlacementTest::killWhilePlacing_data()
{
    QTest::addColumn<QString>("pauseAfter");
    QTest::addColumn<int>("newPages");
    // "temporary" pauses come before any page reaches its final name, so no new page is in place.
    QTest::newRow("first page moved in") << "temporary:1" << 0;
    QTest::newRow("every page moved in") << QStringLiteral("temporary:%1").arg(Pages) << 0;
    QTest::newRow("last page in its place") << "placed:1" << 1;
    QTest::newRow("all but the first page in place")
        << QStringLiteral("placed:%1").arg(Pages - 1) << Pages - 1;
}

void PlacementTest::killWhilePlacing()
{
    QFETCH(QString, pauseAfter);
    QFETCH(int, newPages);
    // Pages are copied to another file system, which takes longest.
    const SmallFileSystem out("size=4m");
    if (!out.isMounted())
        QSKIP("needs to mount a small file system, as root may");
    Case c;
    QCOMPARE(c.convert(c.input('A'), out.path()), 0);
    const QMap<QString, QByteArray> older = FilesIn(out.path());

    QProcess quorvane;
    c.start(quorvane, c.input('B'), out.path(), pauseAfter);
    // Waits for the pause to stop the program, then SIGKILL gives it no chance to clean up.
    QTRY_COMPARE_WITH_TIMEOUT(StateOf(quorvane.processId()), 'T', 30000);
    ::kill(pid_t(quorvane.processId()), SIGKILL);
    QVERIFY(quorvane.waitForFinished(10000));

    // A set cut short lacks its first page: the new pages are the last ones.
    for (int page = 1; page <= Pages; ++page) {
        // With newPages 1, only page 6 must be 750 high; pages 1 to 5 must equal the older bytes.
        if (page > Pages - newPages)
            QCOMPARE(HeightOf(out.path(), page), 750);
        else
            QCOMPARE(FileContents(out.path() + QLatin1Char('/') + PageName(page)),
                     older[PageName(page)]);
    }
    // A killed placement leaves its hidden files behind.
    QVERIFY(!LeftBehind(out.path()).isEmpty());

    // A later conversion under another name into the same folder must remove them, because their
    // program has ended.
    QCOMPARE(c.convert(c.input('A', QStringLiteral("other")), out.path()), 0);
    QCOMPARE(LeftBehind(out.path()), QStringList());
    // The six pages of "doc" plus the six of "other", with no leftovers among them.
    QCOMPARE(FilesIn(out.path()).size(), 2 * Pages);
    QCOMPARE(QDir(c.temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void PlacementTest::longNamesOnASmallFileSystem_data()
{
    QTest::addColumn<QString>("baseName");
    // With "-001.bmp" added, final names take 240+8=248 and 246+8=254 bytes in UTF-8, just under
    // the common 255-byte limit.
    QTest::newRow("240 bytes") << QString(240, QLatin1Char('x'));
    QTest::newRow("246 bytes of two-byte letters") << QString(123, QChar(0xe9));
}

void PlacementTest::longNamesOnASmallFileSystem()
{
    QFETCH(QString, baseName);
    const SmallFileSystem out("size=4m");
    if (!out.isMounted())
        QSKIP("needs to mount a small file system, as root may");
    Case c;
    QCOMPARE(c.convert(c.input('A', baseName), out.path()), 0);

    QStringList expected;
    for (int page = 1; page <= Pages; ++page)
        expected << PageName(page, baseName);
    // QMap keys come sorted, and the zero-padded names already sort in page order.
    QCOMPARE(FilesIn(out.path()).keys(), expected);
}

void PlacementTest::twoProgramsOnOneName_data()
{
    QTest::addColumn<QString>("pauseFirst");
    QTest::addColumn<bool>("stopSecond");
    QTest::addColumn<int>("tries");
    // Pages / 2 gives "placed:3", pausing the first program halfway through placing.
    const QString placing = QStringLiteral("placed:%1").arg(Pages / 2);
    // Starting together is a race, so that row is tried four times.
    QTest::newRow("started together") << QString() << false << 4;
    QTest::newRow("second while the first is placing") << placing << false << 1;
    QTest::newRow("second stopped while it waits") << placing << true << 1;
}

void PlacementTest::twoProgramsOnOneName()
{
    QFETCH(QString, pauseFirst);
    QFETCH(bool, stopSecond);
    QFETCH(int, tries);
    for (int t = 0; t < tries; ++t) {
        Case c;
        // Copies to another file system make placing slow enough to meet the other program.
        const SmallFileSystem small("size=8m");
        const QString out =
            small.isMounted() ? small.path() : c.root.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        QProcess first;
        QProcess second;
        c.start(first, c.input('A'), out, pauseFirst);
        if (!pauseFirst.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(StateOf(first.processId()), 'T', 30000);
            // Created before the second program starts, so all of its lock openings are counted.
            LockOpenings openings(out);
            c.start(second, c.input('B'), out);
            // The second program has tried the name a few times: it waits for it.
            QTRY_VERIFY_WITH_TIMEOUT(openings.count() >= 3, 30000);
            if (stopSecond) {
                ::kill(pid_t(second.processId()), SIGTERM);
                QVERIFY(second.waitForFinished(10000));
            }
            ::kill(pid_t(first.processId()), SIGCONT);
        } else {
            c.start(second, c.input('B'), out);
        }
        // A program that has already ended is not waited on again.
        for (QProcess *program : {&first, &second})
            QVERIFY(program->state() == QProcess::NotRunning || program->waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), stopSecond ? 128 + SIGTERM : 0);
        if (stopSecond)
            QCOMPARE(ReportObjects(FileContents(c.report('B'))).value(0)["reason"].toString(),
                     QStringLiteral("stopped"));

        // The set of the program that placed last, whole.
        const int height = pauseFirst.isEmpty() ? HeightOf(out, 1) : stopSecond ? 600 : 750;
        for (int page = 1; page <= Pages; ++page)
            QCOMPARE(HeightOf(out, page), height);
        // Exactly one set of files, so pages of the two programs never mix.
        QCOMPARE(FilesIn(out).size(), Pages);
    }
}

QTEST_GUILESS_MAIN(PlacementTest)
#include "convert_placement.moc"
