#include "GhostscriptEngine.h"

#include "EmbeddedTexts.h"
#include "GhostscriptChild.h"
#include "GroupGuard.h"
#include "StageMonitor.h"

#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const QByteArray Ready = QByteArrayLiteral("\nQVREADY\n");
const QByteArray AnswerMark = QByteArrayLiteral("QVANSWER ");
const QByteArray ErrorMark = QByteArrayLiteral("QVERROR ");

// How often a running stage is looked at for a document that waits on standard input.
constexpr std::chrono::milliseconds InputCheckInterval = 200ms;

// Drawn from the system's source, so that no document can foresee it.
QByteArray NewToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

QByteArray PostScriptHex(const QString &text)
{
    return '<' + QFile::encodeName(text).toHex() + '>';
}

// The device's own options as the keys and values of a page device dictionary, inside braces so
// that the driver reads them as one value: "-dJPEGQ=90" gives "/JPEGQ 90", "-sCompression=lzw"
// gives "/Compression <6c7a77>".
QByteArray DeviceParameters(const QStringList &options)
{
    QByteArray parameters = "{";
    for (const QString &option : options) {
        const QByteArray name = option.mid(2).section(QLatin1Char('='), 0, 0).toLatin1();
        const QString value = option.section(QLatin1Char('='), 1);
        parameters += " /" + name + ' ';
        parameters +=
            option.startsWith(QLatin1String("-s")) ? PostScriptHex(value) : value.toLatin1();
    }
    return parameters + " }";
}

QByteArray ProcFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Splits what Ghostscript prints into the answer to the stage in hand and everything else,
// which goes to the stage's monitor as printed.
class AnswerReader
{
public:
    AnswerReader(QByteArray token, StageMonitor &monitor)
        : token(std::move(token)), monitor(monitor)
    {}

    void add(const QByteArray &more)
    {
        pending += more;
        qsizetype start = 0;
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
            line(pending.mid(start, end - start));
            start = end + 1;
        }
        pending.remove(0, start);
        // Only a document prints a line this long, and its phrases must not wait for its end.
        if (pending.size() > ScriptRunner::OutputTailSize) {
            monitor.printed(pending);
            pending.clear();
        }
    }
    void finish()
    {
        monitor.printed(pending);
        pending.clear();
    }

    bool answered() const { return kind != EngineAnswer::Kind::None; }
    bool unexpected() const { return strange; }
    EngineAnswer::Kind answer() const { return kind; }
    const QString &errorName() const { return error; }

private:
    void line(const QByteArray &text)
    {
        if (text.startsWith(AnswerMark))
            return answerLine(text.split(' '));
        if (text.startsWith(ErrorMark)) {
            const QList<QByteArray> words = text.split(' ');
            if (words.size() == 3 && words[1] == token && words[2].startsWith('/'))
                error = QString::fromLatin1(words[2].mid(1));
            else
                strange = true;
            return;
        }
        monitor.printed(text + '\n');
    }
    void answerLine(const QList<QByteArray> &words)
    {
        if (words.size() != 3 || words[1] != token || answered()) {
            strange = true;
        } else if (words[2] == "ok") {
            kind = EngineAnswer::Kind::Done;
        } else if (words[2] == "error") {
            kind = EngineAnswer::Kind::Failed;
        } else if (words[2] == "drift") {
            kind = EngineAnswer::Kind::Drifted;
        } else {
            strange = true;
        }
    }

    const QByteArray token;
    StageMonitor &monitor;
    QByteArray pending;
    EngineAnswer::Kind kind = EngineAnswer::Kind::None;
    QString error;
    bool strange = false;
};

namespace {

// The answer as the reader and the monitor saw the stage end.
EngineAnswer AnswerOf(const AnswerReader &reader, const StageMonitor &monitor, bool stopped)
{
    EngineAnswer answer;
    answer.errorName = reader.errorName();
    if (reader.answered() && !reader.unexpected()) {
        answer.kind = reader.answer();
        answer.stage.exitCode = answer.kind == EngineAnswer::Kind::Done ? 0 : 1;
    } else if (monitor.refused()) {
        answer.stage.ending = StageOutcome::Ending::Refused;
    } else if (monitor.timedOut()) {
        answer.stage.ending = StageOutcome::Ending::TimedOut;
    } else if (stopped) {
        answer.stage.ending = StageOutcome::Ending::Stopped;
    } else {
        answer.stage.ending = StageOutcome::Ending::Crashed;
    }
    answer.stage.outputTail = monitor.outputTail();
    answer.stage.phrasesSeen = monitor.phrasesSeen();
    answer.stage.lastPageTold = monitor.lastPageTold();
    return answer;
}

} // namespace

GhostscriptEngine::GhostscriptEngine(QString folder, PageDevice device, RenderOptions options,
                                     QObject *parent)
    : QObject(parent), folder(std::move(folder)), device(std::move(device)), options(options),
      stageTimeout(ScriptRunner::DefaultStageTimeout()),
      memoryLimit(ScriptRunner::MemoryLimitFor(1))
{}

GhostscriptEngine::~GhostscriptEngine()
{
    end();
}

QStringList GhostscriptEngine::arguments() const
{
    // Permissions name absolute paths; a trailing "/" grants the folder's files.
    const QString permitted = folder + QLatin1Char('/');
    return {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dNOPAUSE"),
            // The driver's own save is then the outermost, and its restore undoes global VM too.
            QStringLiteral("-dNOOUTERSAVE"), QStringLiteral("-dEPSCrop"),
            QStringLiteral("--permit-file-read=") + permitted,
            QStringLiteral("--permit-file-write=") + permitted, QStringLiteral("-sDEVICE=pdfwrite"),
            QStringLiteral("-sOutputFile=/dev/null"), QStringLiteral("-")};
}

QByteArray GhostscriptEngine::stageLine(const EngineStage &stage, const QByteArray &token) const
{
    QByteArray line = stage.kind == EngineStage::Kind::Pdf ? "/pdf (" : "/pages (";
    line += token + ") " + PostScriptHex(stage.input) + ' ' + PostScriptHex(stage.output) + ' ';
    if (stage.kind == EngineStage::Kind::Pdf)
        return line + "/pdfwrite 0 0 0 0 { }\n";
    return line + '/' + device.device.toLatin1() + ' ' + QByteArray::number(options.resolution) +
           ' ' + (options.antialias ? "4 " : "1 ") + QByteArray::number(stage.firstPage) + ' ' +
           QByteArray::number(stage.lastPage) + ' ' + DeviceParameters(device.options) + '\n';
}

bool GhostscriptEngine::start()
{
    end();
    failedStart = {};
    if (stopped) {
        failedStart.ending = StageOutcome::Ending::Stopped;
        return false;
    }
    if (const int error = GhostscriptChild::StartError()) {
        failedStart.ending = StageOutcome::Ending::LaunchFailed;
        failedStart.launchFailure = LaunchFailureFor(error);
        return false;
    }
    process = std::make_unique<QProcess>();
    process->setProgram(QStringLiteral("gs"));
    process->setArguments(arguments());
    GhostscriptChild::Prepare(*process, folder, folder, memoryLimit);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start();
    if (process->state() == QProcess::NotRunning) {
        failedStart.ending = StageOutcome::Ending::LaunchFailed;
        failedStart.launchFailure = GhostscriptChild::StartFailure(*process);
        process.reset();
        return false;
    }
    group = GhostscriptChild::GroupOf(*process);
    if (!GroupGuard::List(group) || stopped)
        killGroup();
    process->write(EngineDriverText);

    const GroupGuard::Watch guardWatch;
    QEventLoop loop;
    QByteArray said;
    bool ready = false;
    connect(process.get(), &QProcess::readyReadStandardOutput, &loop, [&] {
        said += process->readAllStandardOutput();
        ready = said.contains(Ready);
        if (ready)
            loop.quit();
    });
    connect(process.get(), &QProcess::finished, &loop, &QEventLoop::quit);
    // A program that cannot be executed is told only now, and never finishes.
    connect(process.get(), &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer::singleShot(stageTimeout, &loop, &QEventLoop::quit);
    loop.exec();
    if (ready && process->state() == QProcess::Running)
        return true;
    if (process->error() == QProcess::FailedToStart) {
        failedStart.ending = StageOutcome::Ending::LaunchFailed;
        failedStart.launchFailure = GhostscriptChild::StartFailure(*process);
    } else {
        failedStart.ending =
            stopped ? StageOutcome::Ending::Stopped : StageOutcome::Ending::Crashed;
    }
    failedStart.outputTail = said.right(ScriptRunner::OutputTailSize);
    end();
    return false;
}

bool GhostscriptEngine::isRunning() const
{
    return process && process->state() == QProcess::Running;
}

EngineAnswer GhostscriptEngine::run(const EngineStage &stage, const StageWatch &watch)
{
    EngineAnswer answer;
    if (stopped || !isRunning()) {
        answer.stage.ending =
            stopped ? StageOutcome::Ending::Stopped : StageOutcome::Ending::Crashed;
        return answer;
    }
    const QByteArray token = NewToken();
    if (watch.inspectFile && !watcher)
        watcher = std::make_unique<QFileSystemWatcher>();
    StageMonitor monitor(watch, {folder}, watcher.get(), stageTimeout, [this] { killGroup(); });
    AnswerReader reader(token, monitor);
    const bool inputClosed = awaitAnswer(stageLine(stage, token), monitor, reader);
    answer = AnswerOf(reader, monitor, stopped);
    if (answer.kind == EngineAnswer::Kind::None || answer.kind == EngineAnswer::Kind::Drifted ||
        inputClosed)
        end();
    return answer;
}

// Sends the stage and handles the thread's events until it is answered or Ghostscript has
// ended. True when a document read standard input, which it then found at its end, as the
// scripts' Ghostscript would: the engine can take no further stage.
bool GhostscriptEngine::awaitAnswer(const QByteArray &line, StageMonitor &monitor,
                                    AnswerReader &reader)
{
    QEventLoop loop;
    connect(process.get(), &QProcess::readyReadStandardOutput, &loop, [&] {
        reader.add(process->readAllStandardOutput());
        if (reader.unexpected())
            killGroup();
        else if (reader.answered())
            loop.quit();
    });
    connect(process.get(), &QProcess::finished, &loop, &QEventLoop::quit);
    bool inputClosed = false;
    QTimer inputCheck;
    inputCheck.setInterval(InputCheckInterval);
    connect(&inputCheck, &QTimer::timeout, &loop, [&] {
        if (!readsStandardInput())
            return;
        // The driver answers before it reads its next line: a read after the answer is its own.
        process->waitForReadyRead(0);
        if (reader.answered() || reader.unexpected())
            return;
        process->closeWriteChannel();
        inputClosed = true;
        inputCheck.stop();
    });
    const GroupGuard::Watch guardWatch;
    process->write(line);
    monitor.start();
    inputCheck.start();
    loop.exec();
    monitor.finish();
    reader.finish();
    return inputClosed;
}

void GhostscriptEngine::end()
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        killGroup();
        process->waitForFinished(-1);
    }
    GroupGuard::Unlist(group);
    process.reset();
    group = 0;
}

void GhostscriptEngine::stop()
{
    stopped = true;
    QMetaObject::invokeMethod(this, [this] { killGroup(); });
}

void GhostscriptEngine::killGroup()
{
    if (process)
        GhostscriptChild::KillGroup(*process, group);
}

qint64 GhostscriptEngine::processId() const
{
    return isRunning() ? process->processId() : 0;
}

qint64 GhostscriptEngine::residentMemory() const
{
    const QList<QByteArray> fields = ProcFile(processId(), "statm").split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

// Waiting in a read of standard input with nothing left to read: the driver never does so while
// a stage runs, only a document can.
bool GhostscriptEngine::readsStandardInput() const
{
    const qint64 pid = processId();
    if (pid == 0 || process->bytesToWrite() > 0)
        return false;
    const QByteArray stat = ProcFile(pid, "stat");
    const qsizetype state = stat.lastIndexOf(')') + 2;
    if (state < 2 || state >= stat.size() || stat.at(state) != 'S')
        return false;
    const QList<QByteArray> call = ProcFile(pid, "syscall").split(' ');
    return call.size() > 1 && call[0].toLong() == SYS_read && call[1] == "0x0";
}
