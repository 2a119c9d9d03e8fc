#pragma once

#include "FileConversion.h"

#include <QString>

// What a conversion run asks of the window (or of whoever drives it): the list, the output and
// quality choices as they stand at the moment of asking, and where progress goes. Every call is
// made in the thread that made the run.
class ConversionHost
{
public:
    virtual ~ConversionHost() = default;

    virtual int rowCount() const = 0;
    // Rows count from 1.
    virtual QString rowText(int row) const = 0;
    virtual OutputChoice outputChoice() const = 0;
    // The quality slider, 0 to 100.
    virtual int qualityValue() const = 0;

    // Percent of the rows started, the current one included.
    virtual void setProgressValue(double percent) = 0;
    virtual void setProgressText(const QString &text) = 0;
    virtual void setBusy(bool on) = 0;
};
