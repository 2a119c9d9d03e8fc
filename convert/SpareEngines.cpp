/*
 * Pairs slots that have finished their own files with slots still converting, under one mutex and
 * condition variable. A finished slot calls lend and becomes a free engine. A working slot calls
 * share to queue page ranges, draws its own range, calls wait until every share is drawn, then
 * calls release once it has the files. A lender keeps each share's files until release, calls
 * endShare, and serves again until every slot has come to lend.
 */
#include "SpareEngines.h"

#include "EngineStages.h"

void SpareEngines::withdraw(int count)
{
    const std::lock_guard<std::mutex> lock(mutex);
    slots -= count;
    changed.notify_all();
}

void SpareEngines::lend(EngineStages *stages)
{
    {
        // The last slot to come has nobody left to help.
        const std::lock_guard<std::mutex> lock(mutex);
        // The last slot to arrive only counts itself and wakes the rest, who then all leave; it
        // never warms an engine.
        if (lenders + 1 >= slots) {
            ++lenders;
            changed.notify_all();
            return;
        }
    }
    if (stages)
        stages->warmUp();
    // An engine that is unusable after warming up still counts as a lender, so the others can
    // finish, but it takes no shares.
    if (stages && !stages->usable())
        stages = nullptr;
    std::unique_lock<std::mutex> lock(mutex);
    ++lenders;
    if (stages)
        ++free;
    changed.notify_all();
    for (;;) {
        changed.wait(lock, [&] { return lenders >= slots || (stages && !waiting.empty()); });
        if (lenders >= slots)
            break;
        const std::shared_ptr<Share> share = waiting.front();
        waiting.pop_front();
        --free;
        // The lock is dropped while drawing and again for endShare, which runs only after the
        // asking slot has taken the page files.
        lock.unlock();
        share->answer = stages->drawShare(*share);
        lock.lock();
        share->drawn = true;
        ++drawnShares;
        changed.notify_all();
        changed.wait(lock, [&] { return share->taken; });
        lock.unlock();
        stages->endShare(share->answer);
        lock.lock();
        ++free;
    }
    changed.notify_all();
}

SpareEngines::Shares SpareEngines::share(const QString &pdf, int pages,
                                         const std::function<StageWatch(int)> &watchFor,
                                         int &ownLast)
{
    ownLast = 0;
    const std::lock_guard<std::mutex> lock(mutex);
    const int helpers = free - int(waiting.size());
    if (helpers <= 0 || pages < MinPagesToShare)
        return {};
    // With 3 free helpers and 10 pages, parts is 4 and each is 3. The caller draws pages 1–3 and
    // the shares cover 4–6, 7–9, and 10 to the end.
    const int parts = std::min(helpers + 1, pages);
    const int each = (pages + parts - 1) / parts;
    ownLast = each;
    Shares shares;
    for (int first = each + 1; first <= pages; first += each) {
        auto share = std::make_shared<Share>();
        share->pdf = pdf;
        share->firstPage = first;
        share->lastPage = first + each > pages ? 0 : first + each - 1;
        share->watch = watchFor(first);
        waiting.push_back(share);
        shares.push_back(share);
    }
    changed.notify_all();
    return shares;
}

void SpareEngines::wait(const Shares &shares)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] {
        return std::all_of(shares.begin(), shares.end(), [](const auto &s) { return s->drawn; });
    });
}

void SpareEngines::release(const Shares &shares)
{
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto &share : shares)
        share->taken = true;
    changed.notify_all();
}
