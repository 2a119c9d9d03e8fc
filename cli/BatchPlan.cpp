/*
 * Keeps the batch's items in input order and hands them to jobs, with items of the same first page
 * kept together. add keys each item to be converted by its first page and queues it in that page's
 * open group. take lets a job drain one group before it claims the next unclaimed group, so
 * same-keyed items run in order on one job. finish records an outcome and strips the bitmaps this
 * item rewrote from earlier records of the same key. takeFinal releases records in input order
 * once they can no longer change, and finishRest settles all items at the end. One mutex guards
 * all state, and a condition variable wakes waiting takers.
 */
#include "BatchPlan.h"

#include <QSet>

BatchPlan::BatchPlan(std::function<QString(const QString &)> firstPage)
    : firstPage(std::move(firstPage))
{}

std::size_t BatchPlan::add(BatchItem item)
{
    // The first page is computed before the lock is taken, so other members are not held up while
    // it runs. An empty first page, whatever the reason, makes the item done at once and puts it
    // in no group.
    const QString page = item.toConvert() ? firstPage(item.path) : QString();
    const std::lock_guard<std::mutex> lock(mutex);
    const std::size_t index = allItems.size();
    allItems.push_back(std::move(item));
    allOutcomes.emplace_back();
    done.push_back(page.isEmpty());
    firstPageOf.push_back(page);
    if (page.isEmpty())
        return index;
    writers[page].push_back(index);
    ++unfinished[page];
    const auto open = openGroup.constFind(page);
    // While a group of this page is still open, even one a job is already working through, the
    // item joins its queue. Otherwise it starts a new group at the end.
    if (open != openGroup.cend()) {
        groups[*open].waiting.push_back(index);
    } else {
        openGroup.insert(page, groups.size());
        groups.push_back({page, {index}});
    }
    changed.notify_all();
    return index;
}

void BatchPlan::close()
{
    const std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    changed.notify_all();
}

bool BatchPlan::isClosed() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return closed;
}

void BatchPlan::stop()
{
    const std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    changed.notify_all();
}

std::optional<std::size_t> BatchPlan::take(Claim &claim)
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // A stop ends handing out, even in the middle of a group.
        if (stopped)
            return std::nullopt;
        if (claim.group) {
            Group &group = groups[*claim.group];
            if (!group.waiting.empty()) {
                const std::size_t index = group.waiting.front();
                group.waiting.pop_front();
                return index;
            }
            // Worked through: a later item of these pages starts a group of its own, after
            // every earlier one has finished.
            const auto open = openGroup.find(group.firstPage);
            // The group is erased only while it is still the page's open group. For example, items
            // A and C of page p and B of page q give groups [A, C] and [B]; one job runs A and
            // then C.
            if (open != openGroup.end() && *open == *claim.group)
                openGroup.erase(open);
            claim.group.reset();
        }
        // The next unclaimed group goes to this job, and the loop then takes its first item.
        if (nextGroup < groups.size()) {
            claim.group = nextGroup++;
            continue;
        }
        if (closed)
            return std::nullopt;
        changed.wait(lock);
    }
}

void BatchPlan::finish(std::size_t index, BatchOutcome outcome)
{
    const std::lock_guard<std::mutex> lock(mutex);
    allOutcomes[index] = std::move(outcome);
    done[index] = true;
    // Marks the item done and counts down its page's unfinished items. Earlier records of the same
    // page then lose the bitmaps this one wrote.
    --unfinished[firstPageOf[index]];
    takeBitmapsOfEarlier(index);
}

void BatchPlan::takeBitmapsOfEarlier(std::size_t index)
{
    const QStringList &pagesWritten = allOutcomes[index].result.pages;
    if (pagesWritten.isEmpty())
        return;
    const QSet<QString> taken(pagesWritten.cbegin(), pagesWritten.cend());
    auto isTaken = [&taken](const QString &page) { return taken.contains(page); };
    // Only earlier writers of the same first page are touched, since `writers` is in index order.
    // For example, an earlier record with p1 to p3 and this item writing p1 and p2 leaves the
    // earlier one p3, marked as replaced by this path.
    for (const std::size_t earlier : std::as_const(writers[firstPageOf[index]])) {
        if (earlier >= index)
            break;
        FileResult &older = allOutcomes[earlier].result;
        older.olderPages.removeIf(isTaken);
        if (older.pages.removeIf(isTaken) > 0)
            allOutcomes[earlier].replacedBy = allItems[index].path;
    }
}

BatchItem BatchPlan::item(std::size_t index) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return allItems[index];
}

std::size_t BatchPlan::groupCount() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return groups.size();
}

bool BatchPlan::isFinal(std::size_t index) const
{
    // Called with the lock held. A record with a first page waits for the plan to close and for
    // every item of that page to finish, since until then a later item could still take its
    // bitmaps.
    if (!done[index])
        return false;
    const QString &page = firstPageOf[index];
    return page.isEmpty() || (closed && unfinished.value(page) == 0);
}

std::vector<std::pair<BatchItem, BatchOutcome>> BatchPlan::takeFinal()
{
    const std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::pair<BatchItem, BatchOutcome>> records;
    // Only a final prefix is released: the first non-final record holds back every later one, even
    // later ones that are already final.
    for (; written < allItems.size() && isFinal(written); ++written)
        records.emplace_back(allItems[written], allOutcomes[written]);
    return records;
}

void BatchPlan::finishRest()
{
    const std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    // Closing here and marking every unstarted item done makes all records final. Their outcomes
    // stay default, so StatusOf gives them NotStarted.
    for (std::size_t index = 0; index < done.size(); ++index) {
        if (!done[index]) {
            done[index] = true;
            --unfinished[firstPageOf[index]];
        }
    }
}

std::vector<BatchItem> BatchPlan::items() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return {allItems.cbegin(), allItems.cend()};
}

std::vector<BatchOutcome> BatchPlan::outcomes() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return {allOutcomes.cbegin(), allOutcomes.cend()};
}
