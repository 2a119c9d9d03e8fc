#include "QtDialogs.h"

#include "ReportBox.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

// The boxes' texts name files and folders, whose names may look like markup: they are shown
// as they are.

void QtDialogs::showMessage(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, applicationTitle, text, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void QtDialogs::showReport(const QString &text, const QString &details)
{
    ReportBox box(applicationTitle, text, details, owner);
    box.exec();
}

void QtDialogs::showApplicationError(const QString &text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Application Error"), text,
                    QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool QtDialogs::askYesNo(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, applicationTitle, text, QMessageBox::Yes | QMessageBox::No,
                    owner);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

QString QtDialogs::askText(const QString &prompt, const QString &preset)
{
    bool accepted = false;
    const QString answer = QInputDialog::getText(owner, applicationTitle, prompt, QLineEdit::Normal,
                                                 preset, &accepted);
    return accepted ? answer : QString();
}

// The desktop's native file dialogs match a filter's letters exactly and would hide REPORT.PS
// behind "*.ps"; Qt's own dialog matches without regard to letter case, as the filter is meant.
QStringList QtDialogs::chooseFilesToOpen(const QString &title, const QString &filter)
{
    QFileDialog dialog(owner, title, QString(), filter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

QString QtDialogs::chooseFolder(const QString &title, const QString &startFolder)
{
    return QFileDialog::getExistingDirectory(owner, title, startFolder);
}

void QtDialogs::openOnDesktop(const QUrl &target)
{
    QDesktopServices::openUrl(target);
}

// Qt leaves an active window alone.
void QtDialogs::askForAttention()
{
    if (owner)
        QApplication::alert(owner);
}
