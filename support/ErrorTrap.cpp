/*
 * Builds the text of the application error box and shows it through the given Dialogs; the error
 * trap calls this for each numbered line that fails.
 */
#include "ErrorTrap.h"

QString ApplicationErrorText(const QString &description, const QString &location, int line)
{
    return description + QLatin1Char('\n') + location + QStringLiteral("at line ") +
           QString::number(line) +
           QStringLiteral("\n\nPlease email screenshot of this message to ") + SupportAddress;
}

void ReportApplicationError(Dialogs &dialogs, const QString &description, const QString &location,
                            int line)
{
    dialogs.showApplicationError(ApplicationErrorText(description, location, line));
}
