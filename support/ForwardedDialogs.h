#pragma once

#include "Dialogs.h"

#include <QObject>
#include <QThread>

#include <exception>
#include <optional>
#include <type_traits>

// Runs `call` in the thread of `context` and gives back what it returns: at once when that is
// the calling thread, otherwise through that thread's event loop while the caller waits. A
// failure that `call` throws is thrown to the caller.
template <typename Call> auto CallInThreadOf(QObject &context, Call &&call) -> decltype(call())
{
    using Result = decltype(call());
    if (QThread::currentThread() == context.thread())
        return call();
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(
            &context,
            [&] {
                try {
                    call();
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<Result> result;
        QMetaObject::invokeMethod(
            &context,
            [&] {
                try {
                    result.emplace(call());
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }
}

// Dialogs for a worker thread: each box is shown by `target` in the thread of `context` (the
// window's), and the worker waits for its answer.
class ForwardedDialogs : public Dialogs
{
public:
    ForwardedDialogs(Dialogs &target, QObject &context) : target(target), context(context) {}

    void showMessage(const QString &text) override;
    void showReport(const QString &text, const QString &details) override;
    void showApplicationError(const QString &text) override;
    bool askYesNo(const QString &text) override;
    QString askText(const QString &prompt, const QString &preset) override;
    QStringList chooseFilesToOpen(const QString &title, const QString &filter) override;
    QString chooseFolder(const QString &title, const QString &startFolder) override;
    void openOnDesktop(const QUrl &address) override;
    void askForAttention() override;

private:
    Dialogs &target;
    QObject &context;
};
