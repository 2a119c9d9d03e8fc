#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class SettingsStore;

// The sample documents shipped in the "Samples" folder beside the program. Their paths are
// recorded once, scrambled, in the setting "Snapshot", and loaded into the file list on request.

// The samples folder of the program in `programFolder`, with its trailing "/".
QString SamplesFolder(const QString &programFolder);

// The key of the record: the setting "SnapshotKey", which the program never writes, or the
// built-in key when there is none.
QString SnapshotKey(const SettingsStore &settings);

// Stores the full paths of the files in the samples folder, in listing order, joined with "|"
// and scrambled, replacing the record. Without the folder the record becomes empty. A name
// holding "|" cannot be told apart in the record and is left out. Throws a Failure when the
// folder cannot be read or the store cannot be written.
void RecordSampleFiles(SettingsStore &settings, const QString &programFolder);

// The recorded paths, in record order; none when the record is empty.
QStringList RecordedSampleFiles(const SettingsStore &settings);

// The recorded sample files to append to the list: those that exist and for which `isListed`
// is false, each once, in record order. A record that names no existing file while the samples
// folder holds files was made where the program lived before it was moved or reinstalled; it is
// made again first.
QStringList SampleFilesToLoad(SettingsStore &settings, const QString &programFolder,
                              const std::function<bool(const QString &)> &isListed);
