/*
 * Wraps another Dialogs so that each call is run through CallInThreadOf on the given context, and
 * a result is returned to the caller. The lambdas capture the arguments and the target by
 * reference, which stays sound only while CallInThreadOf runs the lambda before it returns.
 */
#include "ForwardedDialogs.h"

void ForwardedDialogs::showMessage(const QString &text)
{
    CallInThreadOf(context, [&] { target.showMessage(text); });
}

void ForwardedDialogs::showReport(const QString &text, const QString &details)
{
    CallInThreadOf(context, [&] { target.showReport(text, details); });
}

void ForwardedDialogs::showApplicationError(const QString &text)
{
    CallInThreadOf(context, [&] { target.showApplicationError(text); });
}

bool ForwardedDialogs::askYesNo(const QString &text)
{
    // The value the target returns is passed back through CallInThreadOf's result, so questions
    // work the same way as plain messages.
    return CallInThreadOf(context, [&] { return target.askYesNo(text); });
}

QString ForwardedDialogs::askText(const QString &prompt, const QString &preset)
{
    return CallInThreadOf(context, [&] { return target.askText(prompt, preset); });
}

QStringList ForwardedDialogs::chooseFilesToOpen(const QString &title, const QString &filter)
{
    return CallInThreadOf(context, [&] { return target.chooseFilesToOpen(title, filter); });
}

QString ForwardedDialogs::chooseFolder(const QString &title, const QString &startFolder)
{
    return CallInThreadOf(context, [&] { return target.chooseFolder(title, startFolder); });
}

void ForwardedDialogs::openOnDesktop(const QUrl &address)
{
    CallInThreadOf(context, [&] { target.openOnDesktop(address); });
}

void ForwardedDialogs::askForAttention()
{
    CallInThreadOf(context, [&] { target.askForAttention(); });
}
