#pragma once

#include "PageFormat.h"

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
// with at least three digits, the format's extension, with doubled "/" cleaned away.
QString OutputPageName(const QString &folder, const QString &baseName, int page,
                       PageFormat format = PageFormat::Bmp);

// The output path of the one file that holds every page of a document: "report.tif".
QString OutputDocumentName(const QString &folder, const QString &baseName, PageFormat format);

// The page number in a page file name such as "current-012.bmp"; -1 when it has none.
qint64 PageNumberInName(const QString &name, PageFormat format = PageFormat::Bmp);

// Page file names in page order. Name order would put current-1000.bmp before current-101.bmp.
QStringList OrderedByPageNumber(QStringList names, PageFormat format = PageFormat::Bmp);

// The stem of the page files Ghostscript writes in the work folder.
inline const QString WorkPageStem = QStringLiteral("current");

// What Ghostscript is told to write: "current-%03d.png", a file per page, or "current.tif", one
// file for every page of the document; `stem` in place of "current".
QString WorkPageFile(PageFormat format, bool onePerDocument = false,
                     const QString &stem = WorkPageStem);

// The pattern that lists the page files of `format` and `stem`, "current*.png".
QString WorkPagePattern(PageFormat format, const QString &stem = WorkPageStem);
