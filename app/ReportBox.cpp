#include "ReportBox.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QString ShowDetails = QStringLiteral("Show Details...");
const QString HideDetails = QStringLiteral("Hide Details...");

// A frameless scroll area that asks for all the room its text needs, and takes less when the
// box has no more to give.
class TextArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override
    {
        const int frame = 2 * frameWidth();
        return widget()->sizeHint() + QSize(frame, frame);
    }
};

} // namespace

ReportBox::ReportBox(const QString &title, const QString &text, const QString &details,
                     QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    textLabel = new QLabel(text);
    textLabel->setObjectName(QStringLiteral("reportText"));
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    textLabel->setContentsMargins(4, 4, 4, 4);
    auto *area = new TextArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(textLabel);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(area, 1);
    if (!details.isEmpty()) {
        detailsText = new QPlainTextEdit(details);
        detailsText->setObjectName(QStringLiteral("reportDetails"));
        detailsText->setReadOnly(true);
        detailsText->setLineWrapMode(QPlainTextEdit::NoWrap);
        detailsText->hide();
        layout->addWidget(detailsText, 1);
        detailsButton = buttons->addButton(ShowDetails, QDialogButtonBox::ActionRole);
        detailsButton->setObjectName(QStringLiteral("reportDetailsButton"));
        connect(detailsButton, &QPushButton::clicked, this,
                [this] { setDetailsShown(!detailsText->isVisible()); });
    }
    layout->addWidget(buttons);
    // Enter closes the box, as it does a message box.
    buttons->button(QDialogButtonBox::Ok)->setFocus();
    fitToScreen();
}

void ReportBox::fitToScreen()
{
    // A tenth of the screen is left for the window's frame and title bar; a short report gets
    // the width of a message box.
    const QSize room = screen()->availableGeometry().size() * 0.9;
    const QSize messageBox(fontMetrics().averageCharWidth() * 50, 0);
    setMaximumSize(room);
    resize(sizeHint().expandedTo(messageBox).boundedTo(room));
}

void ReportBox::setDetailsShown(bool shown)
{
    detailsText->setVisible(shown);
    detailsButton->setText(shown ? HideDetails : ShowDetails);
    fitToScreen();
}

void ReportBox::keyPressEvent(QKeyEvent *event)
{
    // Reaches the box only where no text took it: the selection of a text is that text's to copy.
    if (event->matches(QKeySequence::Copy)) {
        QString report = textLabel->text();
        if (detailsText)
            report += QStringLiteral("\n\n") + detailsText->toPlainText();
        QGuiApplication::clipboard()->setText(report);
        return;
    }
    QDialog::keyPressEvent(event);
}
