#pragma once

#include "support/Dialogs.h"

class ConsoleOutput;

// Without a window nobody can answer a box: messages and error boxes become lines, and
// questions are answered as cancelled. An error box's text is the window's; the command line
// gives only its reason.
class ConsoleDialogs : public Dialogs
{
public:
    explicit ConsoleDialogs(ConsoleOutput &output) : output(output) {}

    void showMessage(const QString &text) override;
    void showApplicationError(const QString &text) override;
    bool askYesNo(const QString &) override { return false; }
    QString askText(const QString &, const QString &) override { return {}; }
    QStringList chooseFilesToOpen(const QString &, const QString &) override { return {}; }
    QString chooseFolder(const QString &, const QString &) override { return {}; }
    void openOnDesktop(const QUrl &) override {}

private:
    ConsoleOutput &output;
};
