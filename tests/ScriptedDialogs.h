#pragma once

#include "support/Dialogs.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// The dialogs of a test: every box and dialog is recorded, and the answers come from queues the
// test fills beforehand. An unanswered question is answered as a cancel (or No).
class ScriptedDialogs : public Dialogs
{
public:
    enum class Kind {
        Message,
        ApplicationError,
        Question,
        TextInput,
        OpenFiles,
        FolderPicker,
        Desktop,
        Attention
    };

    struct Shown
    {
        Kind kind;
        QString text; // the box text, prompt or title
        QString
            detail; // a report's details, the pre-filled answer, start folder, filter or address
    };

    QQueue<bool> yesNoAnswers;
    QQueue<QString> textAnswers;
    QQueue<QStringList> fileAnswers;
    QQueue<QString> folderAnswers;

    QList<Shown> shown;
    // Runs while a dialog is open, before it answers: the time a user takes. A test spins an
    // event loop in it, as a modal dialog does.
    std::function<void(Kind)> whileOpen;

    QList<Shown> shownOf(Kind kind) const;
    QStringList textsOf(Kind kind) const;

    void showMessage(const QString &text) override;
    // Shown as a message, with the details as its detail.
    void showReport(const QString &text, const QString &details) override;
    void showApplicationError(const QString &text) override;
    bool askYesNo(const QString &text) override;
    QString askText(const QString &prompt, const QString &preset) override;
    QStringList chooseFilesToOpen(const QString &title, const QString &filter) override;
    QString chooseFolder(const QString &title, const QString &startFolder) override;
    void openOnDesktop(const QUrl &target) override;
    void askForAttention() override;

private:
    void open(Kind kind, const QString &text, const QString &detail);
};
