#pragma once

#include <QString>
#include <QStringList>

// The page base name of a file: its name up to the first "." ("report.final.pdf" gives
// "report", ".hidden.pdf" gives the empty text).
QString PageBaseName(const QString &path);

// The output path of page `page` (from 1): `folder`, "/", the base name, "-", the page number
// with at least three digits, ".bmp", with doubled "/" cleaned away.
QString OutputPageName(const QString &folder, const QString &baseName, int page);

// The page number in a page file name such as "current-012.bmp"; -1 when it has none.
qint64 PageNumberInName(const QString &name);

// Page file names in page order. Name order would put current-1000.bmp before current-101.bmp.
QStringList OrderedByPageNumber(QStringList names);
