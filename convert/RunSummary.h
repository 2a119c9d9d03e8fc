#pragma once

#include "FileConversion.h"

#include <QStringList>

#include <vector>

// What a run over several files came to, for the window's end box and the command line's
// summary alike.
struct RunSummary
{
    int filesConverted = 0;
    int pagesWritten = 0;
    // Ghostscript is missing: told once instead of once per file.
    bool ghostscriptMissing = false;
    // "path: reason" for each file that gave no bitmap (or not all of its bitmaps).
    QStringList notConverted;
    // "later replaced the bitmaps of earlier" for files whose page names an earlier, different
    // input of the run had already written.
    QStringList replaced;
    // "input: older-page" for files with fewer pages than the bitmaps of their name already in
    // the output folder, naming the first older page that stays.
    QStringList olderPagesRemain;
};

// `results` in the order the files were given.
RunSummary SummariseRun(const std::vector<FileResult> &results);

inline const QString GhostscriptMissingText =
    QStringLiteral("Ghostscript (the program \"gs\") was not found, so no file could be "
                   "converted. Please install Ghostscript.");
