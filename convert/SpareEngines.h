#pragma once

#include "GhostscriptEngine.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class EngineStages;

// The resident Ghostscripts of job slots that have nothing left to convert, lent to the slots
// that still work: the page stage of a document with many pages is shared among them by page
// ranges. Each engine stays in its own slot's thread and folder; a share carries the PDF's path
// and comes back as page files in the lender's folder, which the lender keeps until the slot
// that asked has taken them.
class SpareEngines
{
public:
    // Every one of the `slots` job slots ends by lending.
    explicit SpareEngines(int slots) : slots(slots) {}

    struct Share
    {
        QString pdf;
        int firstPage = 0;
        int lastPage = 0; // 0: to the end
        StageWatch watch;
        // Filled in by the lender.
        EngineAnswer answer;
        QStringList pages; // in page order
        bool drawn = false;
        bool taken = false;
    };
    using Shares = std::vector<std::shared_ptr<Share>>;

    // `count` of the slots never run (their threads could not be had): nobody waits for them.
    void withdraw(int count);
    // Called by a slot with nothing left to convert, with its engine (none when it runs the
    // scripts): draws the shares that come until every slot has come here.
    void lend(EngineStages *stages);
    // Shares of the `pages` pages of `pdf` for the engines free now, the last one open to the
    // end so that no page is left out however the count errs; the caller draws the pages from
    // 1 to `ownLast` itself. `watchFor` gives the watch of a share that starts at a page.
    Shares share(const QString &pdf, int pages, const std::function<StageWatch(int)> &watchFor,
                 int &ownLast);
    // Waits until the shares are drawn.
    void wait(const Shares &shares);
    // The pages are taken: the lenders may clear their folders and go on.
    void release(const Shares &shares);

    // How many engines wait for a share now, and how many shares were drawn so far.
    int enginesFree()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return free;
    }
    int sharesDrawn()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return drawnShares;
    }

    // Fewer pages are drawn by the slot alone.
    static constexpr int MinPagesToShare = 4;

private:
    std::mutex mutex;
    std::condition_variable changed;
    int slots;
    int lenders = 0;
    int free = 0;
    int drawnShares = 0;
    std::deque<std::shared_ptr<Share>> waiting;
};
