#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Places the pages of one file into its output folder all or nothing. While an object holds a
// page base name, no other thread or program places pages of that name into that folder: the
// lock is a record lock on a small file beside the pages, which holds on a local disk and on a
// network folder alike, and the file goes when the object does. The pages first take short,
// hidden temporary names there; only when every one is in do they take their own names, the
// last page first, so that a set cut short lacks its first page instead of looking whole.
class PagePlacement
{
public:
    // Waits until no one else places pages named after `baseName` into `folder`, or until
    // `stopped` says so. Throws a Failure when the lock file cannot be made.
    PagePlacement(QString folder, const QString &baseName, const std::function<bool()> &stopped);
    // Removes the pages moved in and not placed, and frees the name.
    ~PagePlacement();
    PagePlacement(const PagePlacement &) = delete;
    PagePlacement &operator=(const PagePlacement &) = delete;

    // False when waiting for the name was stopped.
    bool holdsName() const { return held; }
    // Moves the page file `page` into the folder under a temporary name. Throws a Failure.
    void moveIn(const QString &page);
    // Gives the pages moved in, in their order, the names `targets`, replacing files of those
    // names. Throws a Failure, having put back the files the pages placed so far replaced (where
    // the file system can exchange two names); the pages are then removed by the destructor.
    void place(const QStringList &targets);

private:
    QString lockPath() const;

    const QString folder;
    const QString tag;
    int lock = -1;
    bool held = false;
    QStringList movedIn;
};

// Removes from `folder` the temporary pages and lock files that placements left when their
// program ended before it could: only files of exactly the names placements make, owned by
// this user, whose program is no longer running and whose name no one holds.
void RemoveLeftoverPlacements(const QString &folder);
