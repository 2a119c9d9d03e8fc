#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

#include <sys/types.h>

class QSocketNotifier;
class QTimer;

// What tells one version of a file from the next: the same name may lead to another file, and
// any write changes the change time.
struct FileState
{
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modified = 0; // nanoseconds since the epoch
    qint64 changed = 0;  // of the inode, set by the kernel's own clock
    bool regular = false;

    bool operator==(const FileState &) const = default;
};

// The state of the file at `path`, links followed; none when it cannot be read.
std::optional<FileState> StateOf(const QString &path);

// Tells when each file of one folder has arrived whole, each version once. Sub-folders are not
// watched; names beginning with "." or "~" (writers' temporary files) and names that match none
// of the patterns are left alone.
//
// A file moved into the folder is whole at once. A file written in place is taken when it has
// not changed for the settle time: a close after writing does not prove the writer finished
// (a shell appends with one open and close per piece), so the close only starts the wait. A
// file that some process still holds open for writing is never taken, where the file system
// can tell.
//
// On a local file system, which tells of every change through inotify, the watch sleeps until
// an event comes or a settle time ends. A network share tells only of what this machine writes:
// there (or with QUORVANE_WATCH_POLL set) the folder is scanned every few seconds, and a file
// is taken once it has looked the same for the settle time.
class ArrivalWatch : public QObject
{
    Q_OBJECT

public:
    enum class Detection { Events, Scan };

    // `patterns` such as "*.ps", letter case ignored.
    ArrivalWatch(const QString &folder, const QStringList &patterns,
                 std::chrono::milliseconds settle, QObject *parent = nullptr);
    ~ArrivalWatch() override;

    // Lists the files already there, offering each in name order once settled, and watches for
    // more. Returns why the folder cannot be watched; empty when it is.
    QString start();

    Detection detection() const { return mode; }
    // Why the folder is scanned rather than watched for events; empty for events.
    QString scanReason() const { return whyScan; }
    std::chrono::milliseconds scanInterval() const;

    // The file at `path` changed while it was in hand: offered again once it has settled.
    void reconsider(const QString &path);

Q_SIGNALS:
    // The file at `path` has arrived whole, as `state` tells it.
    void arrived(const QString &path, const FileState &state);
    // A file that matches but cannot be taken, told once.
    void passedOver(const QString &path, const QString &reason);
    // The folder was removed, moved or unmounted, or can no longer be read.
    void folderLost(const QString &reason);

private:
    struct Candidate
    {
        FileState state;
        qint64 since = 0; // on `clock`, when the file last changed as far as the watch knows
        bool offered = false;
    };

    void readEvents();
    void scan();
    // Considers every file of the folder; returns why it cannot be listed, or an empty text.
    // `present` receives the names listed.
    QString listFolder(QSet<QString> *present = nullptr);
    // Looks at a file named in an event or a listing.
    void consider(const QString &name, bool movedIn);
    // Offers every candidate that has settled, in name order, and sets the timer for the next.
    void offerSettled();
    bool takesName(const QString &name) const;
    QString pathOf(const QString &name) const;

    const QString folder;
    const QStringList patterns;
    const std::chrono::milliseconds settle;
    Detection mode = Detection::Events;
    QString whyScan;
    int events = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer *timer;
    QElapsedTimer clock;
    QHash<QString, Candidate> candidates; // by name
    QSet<QString> told;
};
