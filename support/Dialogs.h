#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Every modal box, dialog and desktop launch of the program goes through this interface, so that
// tests can answer them from a script instead of a screen.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // Plain message box: OK only, no icon, the application title as caption.
    virtual void showMessage(const QString &text) = 0;
    // The end box of a run: a plain message box whose text can be selected and copied, that fits
    // the screen (a long text scrolls), with `details` that unfold below it when not empty.
    // Without a screen it is the plain message.
    virtual void showReport(const QString &text, const QString & /*details*/) { showMessage(text); }
    // The "Application Error" box: warning icon, OK only.
    virtual void showApplicationError(const QString &text) = 0;
    // Yes/No question box without icon; true for Yes.
    virtual bool askYesNo(const QString &text) = 0;
    // Input box with a pre-filled answer; the empty text when cancelled.
    virtual QString askText(const QString &prompt, const QString &preset) = 0;
    // Open-file dialog for several files; the chosen paths in the dialog's order, none on cancel.
    virtual QStringList chooseFilesToOpen(const QString &title, const QString &filter) = 0;
    // Folder picker opening at `startFolder`; the chosen folder without a trailing "/" (except
    // the root), or the empty text when cancelled.
    virtual QString chooseFolder(const QString &title, const QString &startFolder) = 0;
    // Hands a web address or a folder to the desktop.
    virtual void openOnDesktop(const QUrl &target) = 0;
    // Asks the desktop to draw the user to the window (a taskbar highlight) unless it is the
    // active one; nothing where there is no window.
    virtual void askForAttention() {}
};
