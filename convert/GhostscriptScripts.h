#pragma once

#include <QString>

// The fixed names of the work folder: inputs are copied to these, so no input path ever appears
// in a script.
namespace WorkFile {
inline const QString PsToPdfScript = QStringLiteral("pstopdf.sh");
inline const QString PdfToBmpScript = QStringLiteral("pdf2bmp.sh");
inline const QString CurrentPs = QStringLiteral("current.ps");
inline const QString Marker = QStringLiteral("file.nfo");
inline const QString CurrentPdf = QStringLiteral("current.pdf");
inline const QString PagePattern = QStringLiteral("current*.bmp");
} // namespace WorkFile

// The Ghostscript bitmap device for a quality slider value: up to 25 "bmpmono", up to 50
// "bmp16", up to 75 "bmp256", above "bmp16m".
QString DeviceForQuality(int value);

// The text of pdf2bmp.sh for `device`, without the final line feed that WriteTextFile adds.
QString PageScriptText(const QString &device);
