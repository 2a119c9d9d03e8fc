#pragma once

#include "GhostscriptScripts.h"
#include "ScriptRunner.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

class AnswerReader;
class QFileSystemWatcher;
class QProcess;
class StageMonitor;

// One stage as the resident Ghostscript is told it. Paths are absolute and lie in its folder.
struct EngineStage
{
    enum class Kind {
        Pdf,   // the PostScript `input` to the PDF `output`, as pstopdf.sh does
        Pages, // the PDF `input` to page files named by the pattern `output`, as pdf2bmp.sh does
    };

    Kind kind = Kind::Pdf;
    QString input;
    QString output;
    // Pages only: the first and last page to draw; 0 draws them all.
    int firstPage = 0;
    int lastPage = 0;
};

// What the resident Ghostscript answered for a stage.
struct EngineAnswer
{
    enum class Kind {
        Done,
        Failed,  // the document stopped with a PostScript error, named in errorName
        Drifted, // a document changed a setting that no restore undoes; the stage did not run
        None,    // no answer: it could not start, ended, hung, was stopped, wrote a refused file,
                 // or said something other than an answer to this stage
    };

    Kind kind = Kind::None;
    QString errorName;
    // How the stage ended as a process, and what it printed (the answers left out).
    StageOutcome stage;
};

// A Ghostscript that stays running and converts stage after stage in one private folder, with
// the options of pstopdf.sh and of the pdf2bmp.sh written for `device` and `options`: -dSAFER
// throughout, reading and writing only its folder (besides Ghostscript's own files and fonts),
// started like the scripts' Ghostscript (its own process group listed with the guard, the caps,
// no GS_OPTIONS, TMPDIR its folder). It is sent one line per stage on standard input and answers
// it with a line that carries a token drawn for that stage, which no document can read; each
// stage runs inside a save that undoes everything a document did, on a fresh device, and the
// answer says so only when nothing of the document is left running. Create it, and call
// everything but stop(), in the thread that uses it.
class GhostscriptEngine : public QObject
{
public:
    GhostscriptEngine(QString folder, PageDevice device, RenderOptions options,
                      QObject *parent = nullptr);
    ~GhostscriptEngine() override;

    void setStageTimeout(std::chrono::milliseconds limit) { stageTimeout = limit; }
    void setMemoryLimit(qint64 bytes) { memoryLimit = bytes; }
    // Before the first start.
    void setRenderOptions(const RenderOptions &renderOptions) { options = renderOptions; }

    // Starts Ghostscript and waits until it is ready; false, with the outcome kept in
    // startFailure(), when it could not start or did not become ready.
    bool start();
    const StageOutcome &startFailure() const { return failedStart; }
    bool isRunning() const;

    // Runs one stage and waits for its answer, the thread's events handled meanwhile. Anything
    // but Done or Failed leaves the engine ended; so does a document that read standard input
    // (it is given the end of the input there, as the scripts' Ghostscript would be).
    EngineAnswer run(const EngineStage &stage, const StageWatch &watch = {});

    // Ends Ghostscript with its whole process group and waits for it.
    void end();
    // From any thread: ends the stage in hand with its group; every later run answers None,
    // Stopped.
    void stop();
    bool isStopped() const { return stopped.load(); }

    // The memory Ghostscript holds now, in bytes; 0 when it is not running.
    qint64 residentMemory() const;
    qint64 processId() const;

private:
    QStringList arguments() const;
    QByteArray stageLine(const EngineStage &stage, const QByteArray &token) const;
    bool awaitAnswer(const QByteArray &line, StageMonitor &monitor, AnswerReader &reader);
    bool readsStandardInput() const;
    void killGroup();

    const QString folder;
    const PageDevice device;
    RenderOptions options;
    std::chrono::milliseconds stageTimeout;
    qint64 memoryLimit;
    std::atomic<bool> stopped{false};
    std::unique_ptr<QProcess> process;
    pid_t group = 0;
    StageOutcome failedStart;
    // Made at the first stage that inspects files and kept, as the script runner keeps its own.
    std::unique_ptr<QFileSystemWatcher> watcher;
};
