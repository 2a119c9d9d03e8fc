/*
 * Records the file paths of the samples folder in a scrambled setting, and later turns that record
 * into the sample files to load. SampleNames serves both the recording and the check that decides
 * whether recording again is worthwhile. The record is written by RecordSampleFiles and read back
 * only through RecordedSampleFiles, so the separator, the key and the scrambling stay paired.
 */
#include "SampleFiles.h"

#include "Failure.h"
#include "FileHelpers.h"
#include "Scramble.h"
#include "Settings.h"

#include <QSet>

#include <algorithm>

namespace {

const QChar Separator = QLatin1Char('|');

QStringList SampleNames(const QString &programFolder)
{
    const QString folder = SamplesFolder(programFolder);
    if (!IsFolder(folder))
        return {};
    QStringList names = ListFiles(folder, QStringLiteral("*.*"));
    // A "|" inside a name would split into two paths when the record is read back.
    names.removeIf([](const QString &name) { return name.contains(Separator); });
    return names;
}

bool HasSampleNames(const QString &programFolder)
{
    try {
        return !SampleNames(programFolder).isEmpty();
    } catch (const Failure &) {
        // An unreadable folder gives nothing to record; the old record stays.
        return false;
    }
}

} // namespace

QString SamplesFolder(const QString &programFolder)
{
    return programFolder + QStringLiteral("/Samples/");
}

QString SnapshotKey(const SettingsStore &settings)
{
    const QString key = settings.ReadSetting(Setting::SnapshotKey);
    // An empty stored key counts as none, so the built-in key is used.
    return key.isEmpty() ? Setting::SnapshotKey.defaultValue() : key;
}

void RecordSampleFiles(SettingsStore &settings, const QString &programFolder)
{
    const QString folder = SamplesFolder(programFolder);
    QStringList paths;
    for (const QString &name : SampleNames(programFolder))
        paths.append(folder + name);
    settings.WriteSetting(Setting::Snapshot,
                          ScrambleText(paths.join(Separator), SnapshotKey(settings)));
}

QStringList RecordedSampleFiles(const SettingsStore &settings)
{
    const QString plain =
        UnscrambleText(settings.ReadSetting(Setting::Snapshot), SnapshotKey(settings));
    // Checking for empty text avoids split returning one empty path.
    return plain.isEmpty() ? QStringList() : plain.split(Separator);
}

QStringList SampleFilesToLoad(SettingsStore &settings, const QString &programFolder,
                              const std::function<bool(const QString &)> &isListed)
{
    QStringList recorded = RecordedSampleFiles(settings);
    // Recording again happens only when no recorded path exists and the folder holds names; a
    // failed folder read leaves the old record.
    if (std::none_of(recorded.cbegin(), recorded.cend(), FileExistsByDate) &&
        HasSampleNames(programFolder)) {
        RecordSampleFiles(settings, programFolder);
        recorded = RecordedSampleFiles(settings);
    }

    QStringList toLoad;
    QSet<QString> taken;
    for (const QString &path : recorded) {
        // Example: a record of [a, b, a] where b is missing gives [a], because the set drops the
        // repeat.
        if (FileExistsByDate(path) && !taken.contains(path) && !isListed(path)) {
            toLoad.append(path);
            taken.insert(path);
        }
    }
    return toLoad;
}
