#pragma once

#include "BatchInputs.h"
#include "BatchReport.h"

#include <QHash>
#include <QString>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// The items of a batch as they arrive, which job converts which, and when a record is final.
// Items that write the same page names form a group, converted one after the other in the order
// given by one job, so that the last one's bitmaps stay whatever the number of jobs; a later
// file then takes the bitmaps of the earlier ones off their records. Every member may be called
// from any thread.
class BatchPlan
{
public:
    // `firstPage` gives the first page that converting a path writes.
    explicit BatchPlan(std::function<QString(const QString &path)> firstPage);

    // Adds an item in input order and returns its index. An item not to convert is finished.
    std::size_t add(BatchItem item);
    // No more items will come.
    void close();
    bool isClosed() const;
    // No more items are handed out; those not started stay so.
    void stop();

    // Where a job is: the group it works through.
    struct Claim
    {
        std::optional<std::size_t> group;
    };
    // The next item for the job holding `claim`, waiting while more may come; none when no
    // more will be handed out.
    std::optional<std::size_t> take(Claim &claim);
    // Records what became of an item that was handed out.
    void finish(std::size_t index, BatchOutcome outcome);

    BatchItem item(std::size_t index) const;
    // The groups of same-named items so far.
    std::size_t groupCount() const;

    // The records that became final since the last call, in input order: an item's record is
    // final once it has finished and no later item can still replace its bitmaps.
    std::vector<std::pair<BatchItem, BatchOutcome>> takeFinal();

    // Ends the batch: the items never started finish as such. Call it when no job is left.
    void finishRest();
    // After the batch: every item and what became of it.
    std::vector<BatchItem> items() const;
    std::vector<BatchOutcome> outcomes() const;

private:
    struct Group
    {
        QString firstPage;
        std::deque<std::size_t> waiting;
    };

    bool isFinal(std::size_t index) const;
    void takeBitmapsOfEarlier(std::size_t index);

    const std::function<QString(const QString &)> firstPage;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<BatchItem> allItems;
    std::deque<BatchOutcome> allOutcomes;
    std::deque<bool> done;
    std::deque<QString> firstPageOf; // empty for an item not to convert
    std::deque<Group> groups;
    std::size_t nextGroup = 0;                        // the first group no job has claimed
    QHash<QString, std::size_t> openGroup;            // by first page, while not worked through
    QHash<QString, std::vector<std::size_t>> writers; // the items of each first page, in order
    QHash<QString, int> unfinished; // the items of each first page still to finish
    std::size_t written = 0;        // the records handed out as final
    bool closed = false;
    bool stopped = false;
};
