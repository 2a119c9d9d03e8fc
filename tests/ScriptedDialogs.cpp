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

void ScriptedDialogs::showMessage(const QString &text)
{
    shown.append({Kind::Message, text, {}});
}

void ScriptedDialogs::showReport(const QString &text, const QString &details)
{
    shown.append({Kind::Message, text, details});
}

void ScriptedDialogs::showApplicationError(const QString &text)
{
    shown.append({Kind::ApplicationError, text, {}});
}

bool ScriptedDialogs::askYesNo(const QString &text)
{
    shown.append({Kind::Question, text, {}});
    return !yesNoAnswers.isEmpty() && yesNoAnswers.dequeue();
}

QString ScriptedDialogs::askText(const QString &prompt, const QString &preset)
{
    shown.append({Kind::TextInput, prompt, preset});
    return textAnswers.isEmpty() ? QString() : textAnswers.dequeue();
}

QStringList ScriptedDialogs::chooseFilesToOpen(const QString &title, const QString &filter)
{
    shown.append({Kind::OpenFiles, title, filter});
    return fileAnswers.isEmpty() ? QStringList() : fileAnswers.dequeue();
}

QString ScriptedDialogs::chooseFolder(const QString &title, const QString &startFolder)
{
    shown.append({Kind::FolderPicker, title, startFolder});
    return folderAnswers.isEmpty() ? QString() : folderAnswers.dequeue();
}

void ScriptedDialogs::openOnDesktop(const QUrl &target)
{
    shown.append({Kind::Desktop, target.toString(), target.toString()});
}

void ScriptedDialogs::askForAttention()
{
    shown.append({Kind::Attention, {}, {}});
}
