#pragma once

#include <QString>

struct BatchStreams;
struct CommandLine;

// Watches the folder of a `--watch` command line and converts each file that arrives whole, up
// to `jobs` at once, each job keeping its work folder for as long as the watch runs. An input
// stays where it is until every one of its pages is placed, and then moves into the done
// folder; one that fails moves into the failed folder with its reason beside it. Runs until a
// signal stops it (returns 128 + its number) or it cannot go on (1, the reason told); 2 when
// the folders or the report cannot be used.
int RunHotFolder(const CommandLine &commandLine, const QString &programFolder,
                 const QString &workFolderBase, const BatchStreams &streams);
