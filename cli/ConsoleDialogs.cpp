/*
 * Turns dialog messages into console lines, error boxes into one prefixed line.
 */
#include "ConsoleDialogs.h"

#include "BatchReport.h"
#include "ConsoleOutput.h"

void ConsoleDialogs::showMessage(const QString &text)
{
    output.line(text);
}

void ConsoleDialogs::showApplicationError(const QString &text)
{
    // Keeps the text up to the first line feed, or all of it when there is none.
    output.line(QStringLiteral("quorvane: ") + ShownText(text.section(QLatin1Char('\n'), 0, 0)));
}
