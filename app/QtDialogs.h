/*
 * Shows the Dialogs interface's messages, questions and file choices as Qt boxes parented to
 * `owner` and titled `applicationTitle`; call both setters before any box is shown.
 */
#pragma once

#include "support/Dialogs.h"

#include <QPointer>
#include <QWidget>

// The dialogs of the real window, shown with Qt's standard boxes.
class QtDialogs : public Dialogs
{
public:
    void setOwner(QWidget *window) { owner = window; }
    void setApplicationTitle(const QString &title) { applicationTitle = title; }

    void showMessage(const QString &text) override;
    void showReport(const QString &text, const QString &details) override;
    void showApplicationError(const QString &text) override;
    bool askYesNo(const QString &text) override;
    QString askText(const QString &prompt, const QString &preset) override;
    QStringList chooseFilesToOpen(const QString &title, const QString &filter) override;
    QString chooseFolder(const QString &title, const QString &startFolder) override;
    void openOnDesktop(const QUrl &target) override;
    void askForAttention() override;

private:
    // QPointer turns null once the window is destroyed; boxes then open without a parent, and
    // askForAttention does nothing.
    QPointer<QWidget> owner;
    QString applicationTitle;
};
