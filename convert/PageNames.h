#pragma once

#include <QString>
#include <QStringList>

// How the pages of a document are named: after its name up to the first "." (the window's way),
// or after its whole name without the last extension, so that "chapter.1" and "chapter.2" do
// not write the same bitmaps.
enum class PageNaming { FirstDot, WholeName };

// The page base name of the intermediate PDF `path`: with FirstDot its name up to the first "."
// ("report.final.pdf" gives "report", ".hidden.pdf" gives the empty text); with WholeName its
// name without the last extension ("report.final.pdf" gives "report.final").
QString PageBaseName(const QString &path, PageNaming naming = PageNaming::FirstDot);

// The output path of page `page` (from 1): `folder`, "/", the base name, "-", the page number
// with at least three digits, ".bmp", with doubled "/" cleaned away.
QString OutputPageName(const QString &folder, const QString &baseName, int page);

// The page number in a page file name such as "current-012.bmp"; -1 when it has none.
qint64 PageNumberInName(const QString &name);

// Page file names in page order. Name order would put current-1000.bmp before current-101.bmp.
QStringList OrderedByPageNumber(QStringList names);
