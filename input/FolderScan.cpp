/*
 * Walks folder trees breadth-first, in place. ScanLevel collects the subfolders of every folder of
 * one level into `found`. It then recurses on that list to gather the deeper levels, and finally
 * appends it to the caller's list, so parents always come before their children. Scan carries the
 * state shared through the recursion: the dialogs for each level's trap, the yield, the identities
 * of folders already collected, and the optional skipped list. GetSubDirectories2016 seeds those
 * identities with the starting folders before the first level.
 */
#include "FolderScan.h"

#include "support/ErrorTrap.h"
#include "support/Failure.h"
#include "support/FileHelpers.h"
#include "support/FileSystem.h"

#include <QFile>

#include <climits>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace {

using FolderIdentity = std::pair<dev_t, ino_t>;

struct Scan
{
    Dialogs &dialogs;
    const std::function<void()> &yield;
    // Every folder in the collection, by what it is rather than by its path, so that a link
    // back into the tree (or two links to one folder) is walked at most once.
    std::set<FolderIdentity> known;
    SkippedPaths *skipped;

    void skip(const QString &folder, const FileSystem::DirectoryEntry &entry, const QString &why)
    {
        if (!skipped)
            return;
        const QString path = folder + entry.name + QLatin1Char('/');
        skipped->push_back({path,
                            entry.nameDecodes()
                                ? QByteArray()
                                : QFile::encodeName(folder) + entry.undecodedName + '/',
                            why});
    }
};

bool TooLong(const QString &path)
{
    // PATH_MAX counts the terminating zero, so a path of exactly PATH_MAX bytes is already too
    // long.
    return QFile::encodeName(path).size() >= PATH_MAX;
}

// This keeps the loop on the right next entry. Removing at or before `current` shifts the rest
// down one place: removing index 3 while at 3 makes current 2, and ++i then visits the entry that
// moved into 3.
void RemoveFirst(QStringList &folders, const QString &folder, qsizetype &current)
{
    const qsizetype at = folders.indexOf(folder);
    if (at < 0)
        return;
    folders.removeAt(at);
    if (at <= current)
        --current;
}

void ScanLevel(QStringList &folders, Scan &scan)
{
    ErrorTrap trap(scan.dialogs, TrapLocation::FolderScan);
    QStringList found;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const QString folder = folders.at(i);
        // Non-folders and overlong paths stay in the list but are not listed.
        if (!IsFolder(folder) || TooLong(folder))
            continue;
        trap.Line(114, scan.yield);
        // Listing a folder has its own failure rule: an unreadable folder drops out silently.
        try {
            for (const FileSystem::DirectoryEntry &entry : FileSystem::ListDirectory(folder)) {
                if (entry.kind != FileSystem::EntryKind::Folder)
                    continue;
                scan.yield();
                if (!entry.nameDecodes() || HasUnsafeCharacters(entry.name)) {
                    scan.skip(folder, entry, SkipReason::FolderNameCannotBeHandled);
                    continue;
                }
                if (TooLong(folder + entry.name + QLatin1Char('/'))) {
                    scan.skip(folder, entry, SkipReason::PathTooLong);
                    continue;
                }
                // The insert fails when this device and inode pair is already known, as with a
                // link back into the tree. Such a folder gets no skip record.
                if (!scan.known.insert({entry.device, entry.inode}).second)
                    continue;
                found.append(folder + entry.name + QLatin1Char('/'));
            }
        } catch (const Failure &failure) {
            // Only these two failures remove the folder and record it; any other Failure leaves it
            // in the list with the subfolders found so far.
            if (failure.number() == Failure::PermissionDenied ||
                failure.number() == Failure::PathNotFound) {
                RemoveFirst(folders, folder, i);
                if (scan.skipped)
                    scan.skipped->push_back({folder, {}, SkipReason::FolderUnreadable});
            }
        } catch (const std::exception &) {
            // Anything else leaves the folder in place with the subfolders found so far.
        }
    }
    // The deeper levels are gathered through this level's trap, so a failure below is handled by
    // the trap here and does not escape the walk.
    trap.Line(150, [&] {
        if (!found.isEmpty())
            ScanLevel(found, scan);
    });
    // After the recursion, `found` holds this level's subfolders followed by every deeper level,
    // so appending it keeps the breadth-first order. A subfolder that has vanished meanwhile is
    // left out.
    for (const QString &subfolder : std::as_const(found)) {
        if (!IsFolder(subfolder))
            continue;
        trap.Line(156, scan.yield);
        trap.Line(160, [&] { folders.append(subfolder); });
    }
}

} // namespace

bool HasUnsafeCharacters(const QString &text)
{
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code < 32 || (code >= 127 && code <= 159))
            return true;
    }
    return false;
}

void GetSubDirectories2016(QStringList &folders, Dialogs &dialogs,
                           const std::function<void()> &yield, SkippedPaths *skipped)
{
    Scan scan{dialogs, yield, {}, skipped};
    for (const QString &folder : std::as_const(folders)) {
        struct stat info;
        // Seeding with the starting folders stops a link inside the tree that leads back to one of
        // them from being walked again. A starting entry that fails stat or is not a folder adds
        // nothing.
        if (::stat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode))
            scan.known.insert({info.st_dev, info.st_ino});
    }
    ScanLevel(folders, scan);
}
