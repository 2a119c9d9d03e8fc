/*
 * Records every dialog request in `shown` and answers from the queues the test fills. An empty
 * queue gives an empty or negative answer. Boxes that wait for a user go through open(), which
 * records the entry before running whileOpen, so the hook can already see it. Desktop and
 * attention requests are only recorded.
 */
#include "ScriptedDialogs.h"

QList<ScriptedDialogs::Shown> ScriptedDialogs::shownOf(Kind kind) const
{
    QList<Shown> result;
    for (const Shown &item : shown) {
        if (item.kind == kind)
            result.append(item);
    }
    return result;
}

QStringList ScriptedDialogs::textsOf(Kind kind) const
{
    QStringList result;
    for (const Shown &item : shownOf(kind))
        result.append(item.text);
    return result;
}

void ScriptedDialogs::open(Kind kind, const QString &text, const QString &detail)
{
    shown.append({kind, text, detail});
    // The queued answer is taken only after the hook returns, so a test may still queue an answer
    // from inside whileOpen.
    if (whileOpen)
        whileOpen(kind);
}

void ScriptedDialogs::showMessage(const QString &text)
{
    open(Kind::Message, text, {});
}

void ScriptedDialogs::showReport(const QString &text, const QString &details)
{
    open(Kind::Message, text, details);
}

void ScriptedDialogs::showApplicationError(const QString &text)
{
    open(Kind::ApplicationError, text, {});
}

bool ScriptedDialogs::askYesNo(const QString &text)
{
    open(Kind::Question, text, {});
    // An empty queue answers No. Otherwise answers are used in the order they were queued.
    return !yesNoAnswers.isEmpty() && yesNoAnswers.dequeue();
}

QString ScriptedDialogs::askText(const QString &prompt, const QString &preset)
{
    open(Kind::TextInput, prompt, preset);
    // An empty queue gives a null QString, which stands for a cancelled prompt.
    return textAnswers.isEmpty() ? QString() : textAnswers.dequeue();
}

QStringList ScriptedDialogs::chooseFilesToOpen(const QString &title, const QString &filter)
{
    open(Kind::OpenFiles, title, filter);
    // Each queued list answers one whole file dialog, not one file.
    return fileAnswers.isEmpty() ? QStringList() : fileAnswers.dequeue();
}

QString ScriptedDialogs::chooseFolder(const QString &title, const QString &startFolder)
{
    open(Kind::FolderPicker, title, startFolder);
    return folderAnswers.isEmpty() ? QString() : folderAnswers.dequeue();
}

void ScriptedDialogs::openOnDesktop(const QUrl &target)
{
    // The address fills both fields, so textsOf(Kind::Desktop) lists the opened addresses.
    shown.append({Kind::Desktop, target.toString(), target.toString()});
}

void ScriptedDialogs::askForAttention()
{
    shown.append({Kind::Attention, {}, {}});
}
