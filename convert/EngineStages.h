#pragma once

#include "GhostscriptEngine.h"
#include "SpareEngines.h"

#include <QString>
#include <QStringList>

#include <functional>

// Which way a conversion runs the two Ghostscript stages.
enum class EngineChoice {
    Resident, // in a resident Ghostscript, the scripts only where it fails
    Scripts,  // pstopdf.sh and pdf2bmp.sh for every file
};

// The choice of the environment: QUORVANE_ENGINE=scripts forces the scripts.
EngineChoice EngineChoiceFromEnvironment();

// True when the work folder's pstopdf.sh is the one shipped and its pdf2bmp.sh is the one
// written for `device` and `options`: the resident Ghostscript does exactly what they do, and
// would not do what a changed script does.
bool ScriptsAreShipped(const QString &workFolder, const PageDevice &device,
                       const RenderOptions &options);

// What became of a file in the resident Ghostscript.
struct EngineResult
{
    // Both stages answered done and the pages wait in the work folder as current-001.bmp, ...
    // (or all in one file, current.tif).
    bool pagesReady = false;
    // The answer of the last stage that ran, or of a start that failed.
    EngineAnswer answer;
};

// Takes files through both stages in a resident Ghostscript that works in the folder "engine"
// of a work folder. The folder is emptied before each file, and after the first stage of
// everything but the PDF, so that nothing a document wrote is left for the next stage or taken
// for a page; the pages are drawn under a name no document can foresee. Ghostscript is ended
// after anything but a clean file, after a number of files and when its memory grows, and
// started again for the next file. With spare engines at hand, the page stage of a document with
// many pages is shared with them by page ranges, all pages numbered as one set, or none when any
// share fails; a document drawn into one file is not shared. Create it in the thread that uses
// it.
class EngineStages
{
public:
    EngineStages(const QString &workFolder, const PageDevice &device, const RenderOptions &options);

    void setStageTimeout(std::chrono::milliseconds limit) { engine.setStageTimeout(limit); }
    void setMemoryLimit(qint64 bytes) { engine.setMemoryLimit(bytes); }
    void setRenderOptions(const RenderOptions &options) { engine.setRenderOptions(options); }

    // False once Ghostscript could not be started or its folder cannot be used: the scripts
    // take every later file.
    bool usable() const { return !broken; }
    // `pageWatch` gives the watch of the pages from a first page on.
    EngineResult convert(const QString &input, const StageWatch &pdfWatch,
                         const std::function<StageWatch(int firstPage)> &pageWatch);
    void setSpareEngines(SpareEngines *engines) { spares = engines; }
    // From any thread: ends the stage in hand; later files are not converted here.
    void stop() { engine.stop(); }

    // Starts Ghostscript ahead of the shares it may take.
    void warmUp() { ready(); }
    // For a slot that asked for help, in this engine's own folder; the pages stay there until
    // endShare().
    EngineAnswer drawShare(SpareEngines::Share &share);
    void endShare(const EngineAnswer &answer);

    static constexpr int FilesPerEngine = 500;
    static constexpr qint64 MemoryPerEngine = 250ll << 20;

private:
    bool ready();
    void clearFolder(const QString &keep = QString());
    EngineAnswer drawPages(const QString &pdf, int firstPage, int lastPage, const StageWatch &watch,
                           QStringList &pages);
    EngineAnswer drawShared(const QString &pdf, const std::function<StageWatch(int)> &pageWatch,
                            bool &pagesReady);
    bool movePages(const QStringList &pages);
    void recycle(bool clean);
    EngineResult finish(EngineResult result);

    const QString workFolder;
    const QString folder;
    const PageDevice device;
    GhostscriptEngine engine;
    int files = 0;
    bool broken = false;
    SpareEngines *spares = nullptr;
};
