/*
 * Tests ErrorTrap, which runs numbered steps through Line, catches what each step throws, and
 * shows it as an application-error box through the scripted dialogs. The box text is built from
 * the failure description, the procedure named by the trap location and the line number. A failing
 * step does not stop the steps after it.
 */
#include "ScriptedDialogs.h"
#include "support/ErrorTrap.h"

#include <QTest>

class ErrorTrapTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void boxTextNamesFailureLocationAndLine();
    void emptyDescriptionLeavesFirstLineEmpty();
    void eachFailingLineGetsItsBoxAndTheProcedureGoesOn();
};

void ErrorTrapTest::boxTextNamesFailureLocationAndLine()
{
    ScriptedDialogs dialogs;
    ErrorTrap trap(dialogs, TrapLocation::FormLoad);
    // Line returns false when its step threw. The box text has the description, then the location
    // and line, then an empty line and a request for a screenshot.
    QVERIFY(!trap.Line(108, [] { throw Failure(Failure::FileNotFound, "File not found"); }));

    QCOMPARE(dialogs.textsOf(ScriptedDialogs::Kind::ApplicationError),
             QStringList{"File not found\n"
                         "in Tessaly2021/08/31.Form1.Form_Load at line 108\n"
                         "\n"
                         "Please email screenshot of this message to support@marendt.example"});
}

void ErrorTrapTest::emptyDescriptionLeavesFirstLineEmpty()
{
    // With an empty description the first line of the text is empty, so the first two sections are
    // an empty line and the location line.
    QCOMPARE(ApplicationErrorText(QString(), TrapLocation::ClearList, 100).section('\n', 0, 1),
             QStringLiteral("\nin Tessaly2021/08/31.Form1.PushButton9_Click at line 100"));
}

void ErrorTrapTest::eachFailingLineGetsItsBoxAndTheProcedureGoesOn()
{
    ScriptedDialogs dialogs;
    QStringList ran;
    {
        ErrorTrap trap(dialogs, TrapLocation::ConversionRun);
        trap.Line(100, [&] { ran << "100"; });
        trap.Line(102, [&] { throw Failure(Failure::PathNotFound, "Path not found"); });
        // A std::runtime_error is caught as well as Failure, and its message becomes the box's
        // first line.
        trap.Line(104, [&] { throw std::runtime_error("disk full"); });
        trap.Line(106, [&] { ran << "106"; });
    }

    QCOMPARE(ran, (QStringList{"100", "106"}));
    const QStringList boxes = dialogs.textsOf(ScriptedDialogs::Kind::ApplicationError);
    QCOMPARE(boxes.size(), 2);
    QVERIFY(boxes[0].startsWith(
        "Path not found\nin Tessaly2021/08/31.Form1.PushButton2_Click at line 102\n"));
    QVERIFY(boxes[1].startsWith(
        "disk full\nin Tessaly2021/08/31.Form1.PushButton2_Click at line 104\n"));
}

QTEST_APPLESS_MAIN(ErrorTrapTest)
#include "support_errortrap.moc"
