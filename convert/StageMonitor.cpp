/*
 * Watches one running stage. Each chunk it is given keeps a bounded tail, is split into lines to
 * find the first "Error:" line and each "Page N", and is searched for the caller's phrases across
 * chunk boundaries. A watchdog timer compares fingerprints of the folders and calls end once
 * nothing has changed for the limit. When files are inspected, a QFileSystemWatcher on the first
 * folder passes new and changed files to inspectFile, and a refusal also calls end. start begins
 * timing, finish stops it and takes a last look, and outputEnded closes a final line.
 */
#include "StageMonitor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

// What a stage has done so far: the names, sizes and times of its folders' files.
QByteArray FolderFingerprint(const QStringList &folders)
{
    // Entries sorted by name make unchanged folders give equal bytes. The '/' after each folder
    // makes a file moved between folders count as a change.
    QByteArray fingerprint;
    for (const QString &folder : folders) {
        const QFileInfoList files =
            QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo &file : files) {
            fingerprint += QFile::encodeName(file.fileName());
            fingerprint += '\0' + QByteArray::number(file.size()) + '\0' +
                           QByteArray::number(file.lastModified().toMSecsSinceEpoch()) + '\n';
        }
        fingerprint += '/';
    }
    return fingerprint;
}

// A line longer than this is kept only as far as it can matter.
constexpr qsizetype MaxLineLength = 240;

// "Error: ..." when `text` is such a line, without the asterisks set before errors in a PDF.
QByteArray ErrorNamed(QByteArray text)
{
    text = text.trimmed();
    // "  **** Error: x" loses its spaces and asterisks and gives "Error: x".
    while (text.startsWith('*'))
        text = text.mid(1).trimmed();
    return text.startsWith("Error: ") ? text : QByteArray();
}

// N when `text` is the line "Page N" that Ghostscript prints as it starts to draw page N of a
// PDF; 0 otherwise.
int PageNumberTold(QByteArrayView text)
{
    static const QByteArray Page = QByteArrayLiteral("Page ");
    if (!text.startsWith(Page))
        return 0;
    const QByteArrayView digits = text.sliced(Page.size());
    // At most nine digits keeps toInt within an int. "Page 12" gives 12, while "Page " and "Page
    // 3a" give 0.
    if (digits.isEmpty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return digits.toInt();
}

std::chrono::milliseconds CheckInterval(std::chrono::milliseconds limit)
{
    // A 120 s limit is checked every 5 s, and a 100 ms limit every 50 ms.
    return std::clamp<std::chrono::milliseconds>(limit / 4, 50ms, 5000ms);
}

} // namespace

StageMonitor::StageMonitor(const StageWatch &watch, QStringList folders, QFileSystemWatcher *files,
                           std::chrono::milliseconds limit, std::function<void()> end)
    : watch(watch), folders(std::move(folders)), files(watch.inspectFile ? files : nullptr),
      limit(limit), end(std::move(end)), fingerprint(FolderFingerprint(this->folders))
{
    for (const QByteArray &phrase : watch.phrases)
        longestPhrase = std::max(longestPhrase, phrase.size());
    watchdog.setInterval(CheckInterval(limit));
    QObject::connect(&watchdog, &QTimer::timeout, &watchdog, [this] { checkProgress(); });
    if (!this->files)
        return;
    // Only the first folder is watched for new files; of the two folders the runner passes, that
    // is the work folder, not its "tmp".
    this->files->addPath(this->folders.first());
    QObject::connect(this->files, &QFileSystemWatcher::directoryChanged, &watchdog,
                     [this] { folderChanged(); });
    QObject::connect(this->files, &QFileSystemWatcher::fileChanged, &watchdog,
                     [this](const QString &path) { fileChanged(path); });
}

StageMonitor::~StageMonitor()
{
    // The next stage must not hear of this one's files.
    if (!files)
        return;
    const QStringList watched = files->files() + files->directories();
    if (!watched.isEmpty())
        files->removePaths(watched);
}

void StageMonitor::start()
{
    sinceProgress.start();
    watchdog.start();
}

void StageMonitor::finish()
{
    watchdog.stop();
    // This last pass still inspects a file that appeared just before the stage ended.
    if (files)
        folderChanged();
}

void StageMonitor::printed(const QByteArray &more)
{
    readLines(more);
    tail += more;
    if (tail.size() > ScriptRunner::OutputTailSize)
        tail.remove(0, tail.size() - ScriptRunner::OutputTailSize);
    if (watch.phrases.isEmpty())
        return;
    carry += more;
    for (const QByteArray &phrase : watch.phrases) {
        if (!seenPhrases.contains(phrase) && carry.contains(phrase))
            seenPhrases.append(phrase);
    }
    // carry keeps the last longestPhrase − 1 bytes, so a 10-byte phrase split across two chunks is
    // still found from the 9 bytes kept.
    if (carry.size() >= longestPhrase)
        carry.remove(0, carry.size() - (longestPhrase - 1));
}

void StageMonitor::outputEnded()
{
    // A closing newline completes a last line printed without one, so its error or page is still
    // read.
    readLines(QByteArrayLiteral("\n"));
}

void StageMonitor::readLines(const QByteArray &more)
{
    unfinishedLine += more;
    qsizetype start = 0;
    for (qsizetype lineEnd = unfinishedLine.indexOf('\n'); lineEnd >= 0;
         lineEnd = unfinishedLine.indexOf('\n', start)) {
        const QByteArrayView line =
            QByteArrayView(unfinishedLine).sliced(start, std::min(lineEnd - start, MaxLineLength));
        // Only the first error line is kept; later ones are not looked at.
        if (firstErrorLine.isEmpty())
            firstErrorLine = ErrorNamed(line.toByteArray());
        if (const int page = PageNumberTold(line); page > 0) {
            lastPage = page;
            if (watch.pageTold)
                watch.pageTold(page);
        }
        start = lineEnd + 1;
    }
    unfinishedLine.remove(0, start);
    // An unfinished line keeps only its first MaxLineLength bytes, as nothing past them is
    // matched, so an endless line uses bounded memory.
    if (unfinishedLine.size() > MaxLineLength)
        unfinishedLine.truncate(MaxLineLength);
}

void StageMonitor::checkProgress()
{
    QByteArray now = FolderFingerprint(folders);
    if (now != fingerprint) {
        fingerprint = std::move(now);
        sinceProgress.restart();
    } else if (!noProgress && std::chrono::milliseconds(sinceProgress.elapsed()) >= limit) {
        noProgress = true;
        end();
    }
}

void StageMonitor::folderChanged()
{
    if (refusedFile)
        return;
    const QString folder = folders.first();
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        // Each file is inspected once as it appears. Later writes reach inspect only through
        // fileChanged, while the file is watched as undecided.
        if (seenFiles.contains(path))
            continue;
        seenFiles.insert(path);
        if (inspect(path))
            return refuse();
    }
}

void StageMonitor::fileChanged(const QString &path)
{
    if (!refusedFile && inspect(path))
        refuse();
}

// True when the file was refused.
bool StageMonitor::inspect(const QString &path)
{
    switch (watch.inspectFile(path)) {
    case StageWatch::Verdict::Refused:
        return true;
    case StageWatch::Verdict::Undecided:
        // An undecided file is added once to be watched for writes; an accepted file is no longer
        // watched.
        if (!files->files().contains(path))
            files->addPath(path);
        return false;
    case StageWatch::Verdict::Accepted:
        files->removePath(path);
        return false;
    }
    return false;
}

void StageMonitor::refuse()
{
    refusedFile = true;
    end();
}
