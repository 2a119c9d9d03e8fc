#include "BatchConversion.h"

#include "CommandLine.h"

#include "convert/FileConversion.h"
#include "convert/GhostscriptScripts.h"
#include "convert/PageNames.h"
#include "convert/RunSummary.h"
#include "convert/WorkFolder.h"
#include "input/FolderListing.h"
#include "input/FolderScan.h"
#include "support/Dialogs.h"
#include "support/Failure.h"
#include "support/FileHelpers.h"
#include "support/FileSystem.h"
#include "support/PathHelpers.h"
#include "support/StopOnSignal.h"

#include <QDir>
#include <QEventLoop>
#include <QHash>
#include <QIODevice>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Everything the threads of a batch print goes through here, one whole line at a time.
class Report
{
public:
    explicit Report(QIODevice &device) : device(device) {}

    void line(const QString &text)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        device.write((text + QLatin1Char('\n')).toUtf8());
    }

private:
    QIODevice &device;
    std::mutex mutex;
};

// Without a window nobody can answer a box: messages and error boxes become report lines, and
// questions are answered as cancelled.
class ConsoleDialogs : public Dialogs
{
public:
    explicit ConsoleDialogs(Report &report) : report(report) {}

    void showMessage(const QString &text) override { report.line(text); }
    void showApplicationError(const QString &text) override
    {
        report.line(QStringLiteral("Error: ") + text.section(QLatin1Char('\n'), 0, 1));
    }
    bool askYesNo(const QString &) override { return false; }
    QString askText(const QString &, const QString &) override { return {}; }
    QStringList chooseFilesToOpen(const QString &, const QString &) override { return {}; }
    QString chooseFolder(const QString &, const QString &) override { return {}; }
    void openOnDesktop(const QUrl &) override {}

private:
    Report &report;
};

QString PageRange(const QStringList &pages)
{
    if (pages.size() == 1)
        return QStringLiteral("1 page, ") + pages.first();
    return QStringLiteral("%1 pages, %2 to %3").arg(pages.size()).arg(pages.first(), pages.last());
}

QString ProgressLine(const FileResult &result, int done, int total)
{
    QString line = QStringLiteral("[%1/%2] %3: ").arg(done).arg(total).arg(result.input);
    if (result.converted())
        return line + PageRange(result.pages);
    line += QStringLiteral("not converted, ") + ReasonLine(result);
    if (!result.ghostscriptSaid.isEmpty())
        line += QStringLiteral(" (") +
                result.ghostscriptSaid.split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                    .join(QStringLiteral("; ")) +
                QLatin1Char(')');
    return line;
}

} // namespace

int RunBatchConversion(const CommandLine &commandLine, const QString &programFolder,
                       const QString &workFolderBase, QIODevice &device)
{
    Report report(device);
    ConsoleDialogs dialogs(report);

    if (QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty()) {
        report.line(GhostscriptMissingText);
        return 1;
    }

    OutputChoice choice;
    choice.toFolder = !commandLine.beside;
    choice.besideInput = commandLine.beside;
    choice.folderText =
        commandLine.beside ? QString() : commandLine.outputFolder + QLatin1Char('/');

    QStringList files;
    QStringList emptyFolders;
    for (const QString &given : commandLine.inputs) {
        const QString path = AbsoluteCommandLinePath(given);
        if (!IsFolder(path)) {
            files.append(path);
            continue;
        }
        QStringList folders{CleanPath(path + QLatin1Char('/'))};
        GetSubDirectories2016(folders, dialogs, [] {});
        const QStringList found =
            FilesOfFolders(folders, SearchPatternFor(commandLine.extension), nullptr);
        if (found.isEmpty())
            emptyFolders << QStringLiteral("%1: no files with the extension %2")
                                .arg(path, commandLine.extension);
        files += found;
    }

    // Inputs that write the same page names form one group, converted in the order given, so
    // that the last one's bitmaps stay, whatever the number of jobs.
    std::vector<std::vector<std::size_t>> groups;
    QHash<QString, std::size_t> groupOfPages;
    for (std::size_t i = 0; i < std::size_t(files.size()); ++i) {
        const QString firstPage =
            OutputPageName(OutputFolderFor(choice, files[i]), PageBaseName(files[i]), 1);
        const auto known = groupOfPages.constFind(firstPage);
        if (known != groupOfPages.cend()) {
            groups[*known].push_back(i);
        } else {
            groupOfPages.insert(firstPage, groups.size());
            groups.push_back({i});
        }
    }

    const QString bitmapDevice = DeviceForQuality(commandLine.quality);
    std::vector<FileResult> results(files.size());
    std::atomic<std::size_t> nextGroup{0};
    std::atomic<int> done{0};
    std::atomic<bool> stopRequested{false};
    std::mutex activeMutex;
    std::vector<FileConversion *> active;

    auto work = [&] {
        std::unique_ptr<WorkFolder> workFolder;
        try {
            workFolder = std::make_unique<WorkFolder>(workFolderBase);
            FileSystem::CopyFolder(programFolder + QStringLiteral("/ps"), workFolder->path());
            WriteTextFile(workFolder->filePath(WorkFile::PdfToBmpScript),
                          PageScriptText(bitmapDevice));
        } catch (const Failure &failure) {
            report.line(QStringLiteral("Error: ") + failure.description());
            workFolder.reset();
        }
        FileConversion conversion(workFolder ? workFolder->path() : QString(), bitmapDevice,
                                  dialogs, [&choice] { return choice; });
        // Together the jobs must stay within the machine's memory.
        conversion.setMemoryLimit(ScriptRunner::MemoryLimitFor(commandLine.jobs));
        if (commandLine.timeout)
            conversion.setStageTimeout(std::chrono::seconds(*commandLine.timeout));
        {
            const std::lock_guard<std::mutex> lock(activeMutex);
            active.push_back(&conversion);
            if (stopRequested)
                conversion.stop();
        }
        for (std::size_t g = nextGroup++; g < groups.size(); g = nextGroup++) {
            for (const std::size_t i : groups[g]) {
                results[i] = conversion.PS_To_PDF(files[i]);
                const int finished = ++done;
                if (!commandLine.quiet)
                    report.line(ProgressLine(results[i], finished, int(files.size())));
            }
        }
        const std::lock_guard<std::mutex> lock(activeMutex);
        std::erase(active, &conversion);
    };

    {
        StopOnSignal stopOnSignal([&] {
            const std::lock_guard<std::mutex> lock(activeMutex);
            stopRequested = true;
            for (FileConversion *conversion : active)
                conversion->stop();
        });
        QEventLoop waitForThreads;
        const std::size_t threadCount = std::min<std::size_t>(commandLine.jobs, groups.size());
        std::vector<std::unique_ptr<QThread>> threads;
        std::size_t running = threadCount;
        for (std::size_t t = 0; t < threadCount; ++t) {
            threads.emplace_back(QThread::create(work));
            QObject::connect(threads.back().get(), &QThread::finished, &waitForThreads, [&] {
                if (--running == 0)
                    waitForThreads.quit();
            });
            threads.back()->start();
        }
        if (threadCount > 0)
            waitForThreads.exec();
        for (const auto &thread : threads)
            thread->wait();
    }

    const RunSummary summary = SummariseRun(results);
    report.line(QStringLiteral("Converted %1 of %2 files, %3 pages written.")
                    .arg(summary.filesConverted)
                    .arg(files.size())
                    .arg(summary.pagesWritten));
    if (summary.ghostscriptMissing)
        report.line(GhostscriptMissingText);
    const QStringList notConverted = emptyFolders + summary.notConverted;
    if (!notConverted.isEmpty())
        report.line(QStringLiteral("Not converted:\n  ") +
                    notConverted.join(QStringLiteral("\n  ")));
    if (!summary.replaced.isEmpty())
        report.line(QStringLiteral("Bitmaps replaced by a later file of the same name:\n  ") +
                    summary.replaced.join(QStringLiteral("\n  ")));
    if (!summary.olderPagesRemain.isEmpty())
        report.line(QStringLiteral("Fewer pages than the bitmaps already there; older pages "
                                   "remain, from:\n  ") +
                    summary.olderPagesRemain.join(QStringLiteral("\n  ")));
    const bool allConverted = emptyFolders.isEmpty() && summary.filesConverted == int(files.size());
    return allConverted ? 0 : 1;
}
