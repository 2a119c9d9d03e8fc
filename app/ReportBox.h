#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The end box of a run: a plain message box (OK, no icon) whose text can be selected with the
// mouse or keyboard and copied, that never grows past the screen (a long text scrolls inside it),
// and whose details, when there are any, unfold below the text. Ctrl+C where no text has the
// focus copies the whole report.
class ReportBox : public QDialog
{
    Q_OBJECT

public:
    ReportBox(const QString &title, const QString &text, const QString &details,
              QWidget *parent = nullptr);

    // Sizes the box to its content, within the room its screen leaves.
    void fitToScreen();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setDetailsShown(bool shown);

    QLabel *textLabel = nullptr;
    QPlainTextEdit *detailsText = nullptr;
    QPushButton *detailsButton = nullptr;
};
