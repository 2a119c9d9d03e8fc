#include "TestEnvironment.h"
#include "app/ReportBox.h"
#include "convert/ConversionRun.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

// A run over files deep in a folder, stopped after 30 were converted (each second one replacing
// the bitmaps of the one before) and 60 failed, with Ghostscript's last words: the box lists up
// to 20 of each kind, one long line each, taller and wider than any screen.
std::vector<FileResult> LongReport()
{
    std::vector<FileResult> results;
    const QString folder = QStringLiteral("/home/user/Archive/Customers/Northern Region/") +
                           QString(120, QLatin1Char('x')) + QStringLiteral("/Scans of 2026/");
    for (int i = 1; i <= 90; ++i) {
        FileResult result;
        result.input = folder + QStringLiteral("document number %1.ps").arg(i);
        if (i <= 30) {
            result.pages << QStringLiteral("/out/pair %1-001.bmp").arg((i + 1) / 2);
        } else {
            result.failure = i < 90 ? FailureReason::GhostscriptFailed : FailureReason::Stopped;
            result.ghostscriptSaid = QStringLiteral("Error: /undefined in nosuchoperator");
        }
        results.push_back(result);
    }
    return results;
}

// The mouse drags across `widget` from `from` to `to` with the left button held.
void Drag(QWidget *widget, const QPoint &from, const QPoint &to)
{
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, to, widget->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
}

} // namespace

// The end box of a run with a long report: it fits the screen, its text scrolls inside it, can
// be selected and copied, and the whole list unfolds below it.
class ReportBoxTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void longReportFitsTheScreen();
    void textIsSelectedWithTheMouseAndCopied();
    void ctrlCElsewhereCopiesTheWholeReport();
};

void ReportBoxTest::longReportFitsTheScreen()
{
    const std::vector<FileResult> results = LongReport();
    ReportBox box(QStringLiteral("Quorvane"), EndMessage(results), EndDetails(results));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QRect available = box.screen()->availableGeometry();
    auto *text = box.findChild<QLabel *>(QStringLiteral("reportText"));

    QVERIFY2(
        available.contains(box.frameGeometry()),
        qPrintable(
            QStringLiteral("%1 on %2").arg(box.frameGeometry().height()).arg(available.height())));
    // The text is taller and wider than the box: it scrolls inside it.
    const auto *area = box.findChild<QScrollArea *>();
    QVERIFY(area->verticalScrollBar()->maximum() > 0);
    QVERIFY(area->horizontalScrollBar()->maximum() > 0);

    auto *details = box.findChild<QPlainTextEdit *>(QStringLiteral("reportDetails"));
    QVERIFY(!details->isVisible());
    QTest::mouseClick(box.findChild<QPushButton *>(QStringLiteral("reportDetailsButton")),
                      Qt::LeftButton);
    QVERIFY(details->isVisible());
    QVERIFY(available.contains(box.frameGeometry()));
    // Every failure with its reason and Ghostscript's words, not only those the box lists.
    const QString all = details->toPlainText();
    QCOMPARE(all.count(QStringLiteral(".ps: Ghostscript failed\n    Error: /undefined")), 59);
    QVERIFY(all.contains(results.back().input));
    QVERIFY(!text->text().contains(results.back().input));
}

void ReportBoxTest::textIsSelectedWithTheMouseAndCopied()
{
    const std::vector<FileResult> results = LongReport();
    ReportBox box(QStringLiteral("Quorvane"), EndMessage(results), EndDetails(results));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto *text = box.findChild<QLabel *>(QStringLiteral("reportText"));
    QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);

    // Across the heading of the list, below "Done.".
    const int line = text->fontMetrics().lineSpacing();
    Drag(text, QPoint(4, 4 + 2 * line + line / 2), QPoint(300, 4 + 2 * line + line / 2));
    QVERIFY(text->hasSelectedText());
    QVERIFY2(QStringLiteral("These files were converted:").startsWith(text->selectedText()),
             qPrintable(text->selectedText()));
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);

    QCOMPARE(QGuiApplication::clipboard()->text(), text->selectedText());
}

void ReportBoxTest::ctrlCElsewhereCopiesTheWholeReport()
{
    std::vector<FileResult> results = LongReport();
    ReportBox box(QStringLiteral("Quorvane"), EndMessage(results), EndDetails(results));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QGuiApplication::clipboard()->clear();

    // The OK button has the focus, as in a message box.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);

    QCOMPARE(QGuiApplication::clipboard()->text(),
             EndMessage(results) + "\n\n" + EndDetails(results));
}

QTEST_MAIN(ReportBoxTest)
#include "app_reportbox.moc"
