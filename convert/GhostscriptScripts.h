#pragma once

#include "PageFormat.h"

#include <QString>

// The fixed names of the work folder: inputs are copied to these, so no input path ever appears
// in a script.
namespace WorkFile {
inline const QString PsToPdfScript = QStringLiteral("pstopdf.sh");
inline const QString PdfToBmpScript = QStringLiteral("pdf2bmp.sh");
inline const QString CurrentPs = QStringLiteral("current.ps");
inline const QString Marker = QStringLiteral("file.nfo");
inline const QString CurrentPdf = QStringLiteral("current.pdf");
} // namespace WorkFile

// How pages are rendered beyond the device: the window always renders at 300 dpi without
// smoothing; the command line may choose.
struct RenderOptions
{
    int resolution = 300;
    bool antialias = false; // four bits of alpha for text and for graphics
};

// The text of pdf2bmp.sh for `device`, without the final line feed that WriteTextFile adds.
QString PageScriptText(const PageDevice &device, const RenderOptions &options = {});
