/*
 * Tests ScriptRunner, which runs a shell script in a work folder and reports a StageOutcome: how
 * the script ended, its exit code, a capped tail of its combined output, the phrases it printed
 * and the last page it reported. Each test writes a script into a fresh temporary folder through
 * Stage, runs it with RunAndWait and, where needed, passes a StageWatch whose inspectFile callback
 * judges the files the script writes. Many scripts record a background child's pid in child.pid,
 * and ProcessGone then checks that the child died with the stage. Other tests call the pure
 * helpers directly: LaunchFailureFor, DefaultStageTimeout and MemoryLimitFor. Environment
 * variables a test sets are unset again before any comparison, so later tests do not see them.
 */
#include "TestEnvironment.h"
#include "convert/ScriptRunner.h"

#include <QAtomicPointer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <unistd.h>

using namespace std::chrono_literals;
using Ending = StageOutcome::Ending;

// Registering Ending as a metatype lets QTest::addColumn<Ending> carry it in data rows.
Q_DECLARE_METATYPE(StageOutcome::Ending)

namespace {

// A work folder with one script in it.
struct Stage
{
    // QTemporaryDir removes the folder and everything in it when the Stage goes out of scope, so
    // every test starts with an empty folder.
    QTemporaryDir folder;

    // Always writes to stage.sh, so calling it again on the same Stage replaces the previous
    // script; eachLaterStageInspectsItsOwnFiles relies on this. A failed or short write aborts the
    // whole test run through qFatal.
    QString script(const QByteArray &text)
    {
        const QString path = folder.filePath(QStringLiteral("stage.sh"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write the stage script");
        return path;
    }
    QString path(const char *name) const { return folder.filePath(QLatin1String(name)); }
    QByteArray read(const char *name) const
    {
        QFile file(path(name));
        // A missing file gives an empty array, so read("child.pid").toLongLong() is 0 when the
        // script never recorded a child.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// Gone, or a zombie waiting for a parent that will never ask.
bool ProcessGone(qint64 pid)
{
    // When the /proc entry cannot be opened, the process no longer exists.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state letter follows the command name, which sits in parentheses and may itself contain
    // ')', so the search starts from the last ')'. For "1234 (sleep) Z 1 ...", lastIndexOf gives
    // 11 and mid(13, 1) gives "Z".
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// A script whose background child records its process id and outlives the script's shell.
const QByteArray NeverEnding = "sleep 600 &\necho $! > child.pid\nwait\n";

// A watch that judges a file by its first line, which comes a moment after the file appears:
// "too big" is refused. The names it was asked about go to `asked`.
StageWatch JudgedByFirstLine(QStringList &asked)
{
    StageWatch watch;
    // The lambda holds a reference to asked, so asked must outlive every run that uses the
    // returned watch. An empty file is Undecided, which requires the runner to ask about the same
    // file again once it grows.
    watch.inspectFile = [&asked](const QString &path) {
        asked << QFileInfo(path).fileName();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
            return StageWatch::Verdict::Undecided;
        return file.readLine().startsWith("too big") ? StageWatch::Verdict::Refused
                                                     : StageWatch::Verdict::Accepted;
    };
    return watch;
}

} // namespace

class RunnerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void endingFollowsTheScript_data();
    void endingFollowsTheScript();
    void childRunsInItsOwnConditions();
    void outputTailIsCapped();
    void missingScriptIsALaunchFailure();
    void launchFailureFollowsTheCause_data();
    void launchFailureFollowsTheCause();
    void stageTimeoutFromTheEnvironment_data();
    void stageTimeoutFromTheEnvironment();
    void silentStageIsStoppedWithItsGroup();
    void onlyWorkKeepsAStageAlive_data();
    void onlyWorkKeepsAStageAlive();
    void memoryIsSharedAmongJobs();
    void phrasesAreFoundInLongOutput();
    void refusedFileEndsTheStageAtOnce();
    void eachLaterStageInspectsItsOwnFiles();
    void stopEndsTheGroupAndEveryLaterStage();
    void worksInAWorkerThreadAndStopsFromAnother();
    void guardThatEndsIsReplaced();
};

void RunnerTest::endingFollowsTheScript_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("succeeds") << QByteArray("true\n") << Ending::Exited << 0;
    QTest::newRow("fails with a status") << QByteArray("exit 3\n") << Ending::Exited << 3;
    // A script killed by a signal is expected to report exit code 0 alongside Crashed.
    QTest::newRow("killed by a signal") << QByteArray("kill -9 $$\n") << Ending::Crashed << 0;
    // What a script started goes with it, however the script ends.
    QTest::newRow("ends before its child")
        << QByteArray("sleep 600 &\necho $! > child.pid\n") << Ending::Exited << 0;
    QTest::newRow("killed before its child")
        << QByteArray("sleep 600 &\necho $! > child.pid\nkill -9 $$\n") << Ending::Crashed << 0;
}

void RunnerTest::endingFollowsTheScript()
{
    QFETCH(QByteArray, text);
    QFETCH(Ending, ending);
    QFETCH(int, exitCode);
    Stage stage;
    ScriptRunner runner;
    // RunAndWait blocks until the stage has ended.
    const StageOutcome outcome = runner.RunAndWait(stage.script(text), stage.folder.path());
    QCOMPARE(outcome.ending, ending);
    QCOMPARE(outcome.exitCode, exitCode);
    // succeeded() must be true only for a normal exit with status 0.
    QCOMPARE(outcome.succeeded(), ending == Ending::Exited && exitCode == 0);
    // Only rows whose script recorded a child check it. QTRY_VERIFY polls because the child may
    // die a moment after RunAndWait returns.
    if (const qint64 child = stage.read("child.pid").trimmed().toLongLong())
        QTRY_VERIFY(ProcessGone(child));
}

void RunnerTest::childRunsInItsOwnConditions()
{
    Stage stage;
    // Set before the runner is built, so the "unset" result shows that the script does not inherit
    // this variable.
    qputenv("GS_OPTIONS", "-dNOSAFER");
    ScriptRunner runner;
    const StageOutcome outcome =
        runner.RunAndWait(stage.script("pwd > cwd\n"
                                       "printf '%s' \"${GS_OPTIONS-unset}\" > gs_options\n"
                                       "printf '%s' \"$TMPDIR\" > tmpdir\n"
                                       "readlink /proc/$$/fd/0 > stdin\n"
                                       "cut -d' ' -f5 /proc/$$/stat > group\n"
                                       "echo $$ > shell\n"
                                       "ulimit -f > file_limit\n"
                                       "ulimit -v > memory_limit\n"
                                       "echo to-stderr >&2\n"),
                          stage.folder.path());
    // Unset before any QCOMPARE, because a failing comparison returns from the test and would
    // leave the variable set.
    qunsetenv("GS_OPTIONS");
    QVERIFY(outcome.succeeded());

    QCOMPARE(stage.read("cwd").trimmed(), QFile::encodeName(stage.folder.path()));
    QCOMPARE(stage.read("gs_options"), QByteArray("unset"));
    // Ghostscript lets a document write in TMPDIR: a folder of its own, never the scripts'.
    QCOMPARE(stage.read("tmpdir"), QFile::encodeName(stage.folder.path() + "/tmp"));
    QCOMPARE(stage.read("stdin").trimmed(), QByteArray("/dev/null"));
    // Field 5 of /proc/<pid>/stat is the process group. Equal to the shell's own pid, it shows the
    // shell leads its own group, and the next check shows that group differs from the test's.
    QCOMPARE(stage.read("group"), stage.read("shell"));
    QVERIFY(stage.read("group").trimmed().toLongLong() != ::getpgrp());
    // 512-byte blocks just below 4 GiB, and kilobytes of 4 GiB.
    QCOMPARE(stage.read("file_limit").trimmed(), QByteArray("8388607"));
    // ulimit -v reports kilobytes, so the byte limit from MemoryLimitFor(1) is divided by 1024.
    QCOMPARE(stage.read("memory_limit").trimmed(),
             QByteArray::number(ScriptRunner::MemoryLimitFor(1) / 1024));
    // stderr goes into the same tail as stdout.
    QVERIFY(outcome.outputTail.contains("to-stderr"));
}

void RunnerTest::outputTailIsCapped()
{
    Stage stage;
    ScriptRunner runner;
    // Each stdout line is 24 bytes, so 3000 of them give 72000 bytes. The final check needs the
    // last stdout line and the stderr line to appear in the tail in the order they were written.
    const StageOutcome outcome = runner.RunAndWait(
        stage.script("i=0\nwhile [ $i -lt 3000 ]; do echo 'line of output to drain'; i=$((i+1)); "
                     "done\necho last words >&2\n"),
        stage.folder.path());
    QVERIFY(outcome.succeeded());
    QVERIFY(outcome.outputTail.size() <= ScriptRunner::OutputTailSize);
    QVERIFY(outcome.outputTail.endsWith("line of output to drain\nlast words\n"));
}

void RunnerTest::missingScriptIsALaunchFailure()
{
    Stage stage;
    ScriptRunner runner;
    const StageOutcome outcome =
        runner.RunAndWait(stage.path("no-such-script.sh"), stage.folder.path());
    QCOMPARE(outcome.ending, Ending::LaunchFailed);
    // A missing script is reported as LaunchFailed instead of a shell exit status, with the same
    // number and message as the ENOENT row of launchFailureFollowsTheCause_data.
    QCOMPARE(outcome.launchFailure.number, 53);
    QCOMPARE(outcome.launchFailure.message, QStringLiteral("File not found"));
}

void RunnerTest::launchFailureFollowsTheCause_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("message");
    QTest::newRow("not found") << ENOENT << 53 << "File not found";
    QTest::newRow("no permission") << EACCES << 75 << "Path/file access error";
    QTest::newRow("out of memory") << ENOMEM << 7 << "Out of memory";
    QTest::newRow("not executable")
        << ENOEXEC << -2147220445 << "The executable file is invalid or corrupt";
    // Several errno values share one number and differ only in message. EIO stands for any error
    // that has no row of its own.
    QTest::newRow("too many open files") << EMFILE << -2147220456 << "Too many open files";
    QTest::newRow("too many open files in the system")
        << ENFILE << -2147220456 << "Too many open files in system";
    QTest::newRow("process limit") << EAGAIN << -2147220456 << "Process limit reached";
    QTest::newRow("anything else")
        << EIO << -2147220456
        << "An error occurred occurred whilst trying to open or print the selected file.";
}

void RunnerTest::launchFailureFollowsTheCause()
{
    QFETCH(int, error);
    QFETCH(int, number);
    QFETCH(QString, message);
    const LaunchFailure failure = LaunchFailureFor(error);
    QCOMPARE(failure.number, number);
    QCOMPARE(failure.message, message);
    // The failure also keeps the errno it was built from.
    QCOMPARE(failure.error, error);
}

void RunnerTest::stageTimeoutFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("milliseconds");
    // A null value means the variable is unset. The 120000 ms default also applies to text that is
    // not a number and to negative values, while fractions are kept, so "0.5" gives 500 ms.
    QTest::newRow("unset") << QByteArray() << qint64(120000);
    QTest::newRow("whole seconds") << QByteArray("2") << qint64(2000);
    QTest::newRow("fraction of a second") << QByteArray("0.5") << qint64(500);
    QTest::newRow("not a number") << QByteArray("soon") << qint64(120000);
    QTest::newRow("negative") << QByteArray("-3") << qint64(120000);
}

void RunnerTest::stageTimeoutFromTheEnvironment()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, milliseconds);
    if (value.isNull())
        qunsetenv("QUORVANE_STAGE_TIMEOUT");
    else
        qputenv("QUORVANE_STAGE_TIMEOUT", value);
    const qint64 limit = ScriptRunner::DefaultStageTimeout().count();
    // Unset before the comparison, so a failing row cannot leak the value into later tests.
    qunsetenv("QUORVANE_STAGE_TIMEOUT");
    QCOMPARE(limit, milliseconds);
}

void RunnerTest::silentStageIsStoppedWithItsGroup()
{
    Stage stage;
    ScriptRunner runner;
    // The script's wait blocks on sleep 600 and prints nothing, so the stage ends as TimedOut
    // after 500 ms, and the child in the same group must die too.
    runner.setStageTimeout(500ms);
    const StageOutcome outcome = runner.RunAndWait(stage.script(NeverEnding), stage.folder.path());
    QCOMPARE(outcome.ending, Ending::TimedOut);
    const qint64 child = stage.read("child.pid").trimmed().toLongLong();
    QVERIFY(child > 0);
    QTRY_VERIFY(ProcessGone(child));
}

void RunnerTest::onlyWorkKeepsAStageAlive_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Ending>("ending");
    // The limit measures idleness, not total run time. Appending to a file every 0.1 s for about
    // 1.5 s outlasts the 1 s limit yet exits normally, while printing "tick" for about 3 s does
    // not count as work and times out.
    QTest::newRow("writing files")
        << QByteArray("i=0\nwhile [ $i -lt 15 ]; do echo $i >> growing; sleep 0.1; "
                      "i=$((i+1)); done\n")
        << Ending::Exited;
    QTest::newRow("only printing")
        << QByteArray("i=0\nwhile [ $i -lt 30 ]; do echo tick; sleep 0.1; i=$((i+1)); done\n")
        << Ending::TimedOut;
}

void RunnerTest::onlyWorkKeepsAStageAlive()
{
    QFETCH(QByteArray, text);
    QFETCH(Ending, ending);
    Stage stage;
    ScriptRunner runner;
    runner.setStageTimeout(1s);
    const StageOutcome outcome = runner.RunAndWait(stage.script(text), stage.folder.path());
    QCOMPARE(outcome.ending, ending);
}

void RunnerTest::memoryIsSharedAmongJobs()
{
    // A single job's limit lies between 256 MiB and 4 GiB.
    const qint64 one = ScriptRunner::MemoryLimitFor(1);
    QVERIFY(one <= 4ll << 30);
    QVERIFY(one >= 256ll << 20);
    const qint64 physical = qint64(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    for (const int jobs : {2, 8, 32}) {
        const qint64 each = ScriptRunner::MemoryLimitFor(jobs);
        QVERIFY(each <= one);
        // A job's share never grows with more jobs. Either it sits at the 256 MiB floor, or all
        // the jobs together stay below physical memory.
        QVERIFY(each == 256ll << 20 || each * jobs < physical);
    }
}

// The phrases, and the last page Ghostscript says it drew (a line "Page N" and nothing else).
void RunnerTest::phrasesAreFoundInLongOutput()
{
    Stage stage;
    ScriptRunner runner;
    StageWatch watch;
    // "never printed" must not appear in phrasesSeen, and the found phrase arrives in two writes
    // 0.1 s apart, so matching must span separate reads.
    watch.phrases = {"Page drawing error occurred", "never printed"};
    const StageOutcome outcome = runner.RunAndWait(
        stage.script("i=0\nwhile [ $i -lt 2000 ]; do echo 'filler line before'; i=$((i+1)); "
                     "done\nprintf 'Page drawing '\nsleep 0.1\nprintf 'error occurred\\n'\n"
                     "printf 'Page 8\\nPa'\nsleep 0.1\n"
                     "printf 'ge 9\\nPage 10 of 12\\n Page 11\\nPage 12x\\n'\n"
                     "i=0\nwhile [ $i -lt 2000 ]; do echo 'filler line after'; i=$((i+1)); "
                     "done\n"),
        stage.folder.path(), watch);
    QVERIFY(outcome.succeeded());
    QCOMPARE(outcome.phrasesSeen, QList<QByteArray>{"Page drawing error occurred"});
    QVERIFY(!outcome.outputTail.contains("Page drawing"));
    // "Page 8" counts, then "Pa" and "ge 9" are joined across a pause into "Page 9". "Page 10 of
    // 12", " Page 11" and "Page 12x" are not a bare "Page N" line, so the result is 9.
    QCOMPARE(outcome.lastPageTold, 9);
}

void RunnerTest::refusedFileEndsTheStageAtOnce()
{
    Stage stage;
    ScriptRunner runner;
    QStringList asked;
    const StageWatch watch = JudgedByFirstLine(asked);
    // small is written whole and accepted. page starts empty and is Undecided, then gets "too big"
    // 0.3 s later. The refusal must end the stage even though wait would block for 600 s, and must
    // kill the recorded child.
    const StageOutcome outcome = runner.RunAndWait(
        stage.script("echo fine > small\n: > page\nsleep 0.3\necho 'too big' >> page\n"
                     "sleep 600 &\necho $! > child.pid\nwait\n"),
        stage.folder.path(), watch);
    QCOMPARE(outcome.ending, Ending::Refused);
    QVERIFY(asked.contains("small"));
    // At least two questions about page show it was asked again after the Undecided answer.
    QVERIFY(asked.count("page") >= 2);
    QTRY_VERIFY(ProcessGone(stage.read("child.pid").trimmed().toLongLong()));
}

void RunnerTest::eachLaterStageInspectsItsOwnFiles()
{
    Stage stage;
    ScriptRunner runner;
    QStringList asked;
    const StageWatch watch = JudgedByFirstLine(asked);
    // As each file's second stage writes its first page under the same name; the first stage
    // leaves its page undecided. The pauses let each change be told before the stage ends.
    const QByteArray decided = "rm -f page\n: > page\nsleep 0.3\necho fine >> page\nsleep 0.3\n";
    // Each stage recreates page under the same name, so the runner must inspect it again in every
    // stage instead of reusing an earlier verdict.
    const QList<QByteArray> scripts = {"rm -f page\n: > page\nsleep 0.3\n", decided, decided};
    for (const QByteArray &text : scripts) {
        asked.clear();
        const StageOutcome outcome =
            runner.RunAndWait(stage.script(text), stage.folder.path(), watch);
        QVERIFY(outcome.succeeded());
        QVERIFY(asked.contains("page"));
    }
    QVERIFY(asked.count("page") >= 2);

    // A stage without a watch between them is told nothing.
    asked.clear();
    // This stage writes a file the watch would refuse, yet it succeeds and nothing is asked, so a
    // watch from an earlier call does not stay on the runner.
    QVERIFY(runner.RunAndWait(stage.script("echo 'too big' > page\n"), stage.folder.path())
                .succeeded());
    QVERIFY(asked.isEmpty());

    // Passing the watch again makes refusal work once more on the same runner.
    const StageOutcome refused =
        runner.RunAndWait(stage.script("rm -f page\n: > page\nsleep 0.3\necho 'too big' >> page\n"
                                       "sleep 600 &\necho $! > child.pid\nwait\n"),
                          stage.folder.path(), watch);
    QCOMPARE(refused.ending, Ending::Refused);
    QTRY_VERIFY(ProcessGone(stage.read("child.pid").trimmed().toLongLong()));
}

void RunnerTest::stopEndsTheGroupAndEveryLaterStage()
{
    Stage stage;
    ScriptRunner runner;
    QTimer whenStarted;
    // The timer fires while RunAndWait blocks, which the test relies on. stop is called only once
    // child.pid exists, so the background child is already running.
    connect(&whenStarted, &QTimer::timeout, this, [&] {
        if (QFile::exists(stage.path("child.pid")))
            runner.stop();
    });
    whenStarted.start(20);
    const StageOutcome outcome = runner.RunAndWait(stage.script(NeverEnding), stage.folder.path());
    whenStarted.stop();
    QCOMPARE(outcome.ending, Ending::Stopped);
    const qint64 child = stage.read("child.pid").trimmed().toLongLong();
    QTRY_VERIFY(ProcessGone(child));

    // Stopping lasts: a later RunAndWait on the same runner returns Stopped without running its
    // script, so "ran" is never created.
    QVERIFY(runner.isStopped());
    const StageOutcome later = runner.RunAndWait(stage.script("touch ran\n"), stage.folder.path());
    QCOMPARE(later.ending, Ending::Stopped);
    QVERIFY(!QFile::exists(stage.path("ran")));
}

void RunnerTest::worksInAWorkerThreadAndStopsFromAnother()
{
    Stage quick;
    StageOutcome quickOutcome;
    const QString quickScript = quick.script("echo from the worker\n");
    // The runner is built and used entirely inside the worker thread, and the tail must hold
    // exactly that script's output.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        ScriptRunner runner;
        quickOutcome = runner.RunAndWait(quickScript, quick.folder.path());
    }));
    worker->start();
    QVERIFY(worker->wait(60000));
    QVERIFY(quickOutcome.succeeded());
    QCOMPARE(quickOutcome.outputTail, QByteArray("from the worker\n"));

    Stage endless;
    StageOutcome endlessOutcome;
    QAtomicPointer<ScriptRunner> published;
    const QString endlessScript = endless.script(NeverEnding);
    worker.reset(QThread::create([&] {
        ScriptRunner runner;
        // The pointer is published only while the runner lives and is cleared after RunAndWait
        // returns. RunAndWait cannot return before stop is called, so the pointer the main thread
        // loads is still valid when it calls stop from that thread.
        published.storeRelease(&runner);
        endlessOutcome = runner.RunAndWait(endlessScript, endless.folder.path());
        published.storeRelease(nullptr);
    }));
    worker->start();
    QTRY_VERIFY(QFile::exists(endless.path("child.pid")) && published.loadAcquire());
    published.loadAcquire()->stop();
    QVERIFY(worker->wait(60000));
    QCOMPARE(endlessOutcome.ending, Ending::Stopped);
    QTRY_VERIFY(ProcessGone(endless.read("child.pid").trimmed().toLongLong()));
}

void RunnerTest::guardThatEndsIsReplaced()
{
    // The count covers only children of the test process that carry the guard's name.
    auto guards = [] { return ChildProcesses(::getpid(), "quorvane-guard"); };
    Stage stage;
    ScriptRunner runner;
    // A guard that is never replaced shows as a time-out instead of a test that never ends.
    runner.setStageTimeout(30s);
    QVERIFY(runner.RunAndWait(stage.script("true\n"), stage.folder.path()).succeeded());
    // After a stage ends, exactly one guard remains.
    QTRY_COMPARE(guards().size(), 1);

    // Ended while a stage runs: replaced at once, not at the next stage, and reaped.
    const qint64 first = guards().first();
    bool killed = false;
    qint64 replacement = 0;
    QTimer whileRunning;
    connect(&whileRunning, &QTimer::timeout, this, [&] {
        if (!QFile::exists(stage.path("child.pid")))
            return;
        if (!killed) {
            // The first tick after the child starts kills the guard. Later ticks wait until
            // exactly one guard with a different pid exists and then stop the stage, so a Stopped
            // outcome with a nonzero replacement shows the guard was replaced while the stage ran.
            killed = ::kill(pid_t(first), SIGKILL) == 0;
            return;
        }
        const QList<qint64> now = guards();
        if (now.size() == 1 && now.first() != first) {
            replacement = now.first();
            runner.stop();
        }
    });
    whileRunning.start(20);
    const StageOutcome outcome = runner.RunAndWait(stage.script(NeverEnding), stage.folder.path());
    whileRunning.stop();
    QCOMPARE(outcome.ending, Ending::Stopped);
    QVERIFY(replacement != 0);
    QTRY_VERIFY(ProcessGone(stage.read("child.pid").trimmed().toLongLong()));

    // Ended between stages: the next stage starts a new one before it runs.
    ::kill(pid_t(replacement), SIGKILL);
    QTRY_VERIFY(ProcessGone(replacement));
    ScriptRunner later;
    QVERIFY(later.RunAndWait(stage.script("true\n"), stage.folder.path()).succeeded());
    // A guard just forked takes its name a moment later.
    QTRY_COMPARE(guards().size(), 1);
    QVERIFY(guards().first() != replacement);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, which delivers the QTimer events
// these tests use without any GUI.
QTEST_GUILESS_MAIN(RunnerTest)
#include "convert_runner.moc"
