#pragma once

#include "Dialogs.h"
#include "Failure.h"

#include <QString>

#include <exception>
#include <new>
#include <utility>

// The location texts that the application error box names, one per trapped procedure.
namespace TrapLocation {
inline const QString FormLoad = QStringLiteral("in Tessaly2021/08/31.Form1.Form_Load ");
inline const QString ClearList = QStringLiteral("in Tessaly2021/08/31.Form1.PushButton9_Click ");
inline const QString BrowseOutputFolder =
    QStringLiteral("in Tessaly2021/08/31.Form1.PushButton7_Click ");
inline const QString AddFiles = QStringLiteral("in Tessaly2021/08/31.Form1.PushButton1_Click ");
inline const QString AddFolder = QStringLiteral("in Tessaly2021/08/31.Form1.PushButton4_Click ");
inline const QString FolderScan =
    QStringLiteral("in PextorTitle2021/08/31.AddFolder.GetSubDirectories2016 ");
inline const QString ConversionRun =
    QStringLiteral("in Tessaly2021/08/31.Form1.PushButton2_Click ");
inline const QString PsToPdf = QStringLiteral("in Tessaly2021/08/31.PDF.PS_To_PDF ");
inline const QString PdfToBmp = QStringLiteral("in Tessaly2021/08/31.PDF.PDF_To_BMP ");
inline const QString LoadSamples = QStringLiteral("in Tessaly2021/08/31.Form1.PushButton10_Click ");
} // namespace TrapLocation

inline const QString SupportAddress = QStringLiteral("support@marendt.example");

// The text of the application error box for a failure at `line` of the procedure at `location`.
QString ApplicationErrorText(const QString &description, const QString &location, int line);

void ReportApplicationError(Dialogs &dialogs, const QString &description, const QString &location,
                            int line);

// The error trap of one call of a trapped procedure: each numbered line runs through Line(); a
// line that fails shows the error box and the procedure goes on with its next line.
class ErrorTrap
{
public:
    ErrorTrap(Dialogs &dialogs, QString location) : dialogs(dialogs), location(std::move(location))
    {}

    // Runs one numbered line; true when it completed, false when it failed and was reported.
    template <typename Step> bool Line(int line, Step &&step)
    {
        try {
            std::forward<Step>(step)();
            return true;
        } catch (const Failure &failure) {
            last = {failure.number(), failure.description()};
        } catch (const std::bad_alloc &) {
            last = {Failure::OutOfMemory, QStringLiteral("Out of memory")};
        } catch (const std::exception &error) {
            last = {0, QString::fromLocal8Bit(error.what())};
        }
        ReportApplicationError(dialogs, last.description, location, line);
        return false;
    }

    // The failure of the last line that failed, so that the procedure can tell why.
    int lastFailureNumber() const { return last.number; }
    QString lastFailureDescription() const { return last.description; }

private:
    struct LastFailure
    {
        int number = 0;
        QString description;
    };

    Dialogs &dialogs;
    QString location;
    LastFailure last;
};
