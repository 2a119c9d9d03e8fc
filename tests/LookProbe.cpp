// Shows the main window on the platform and theme of its environment, then writes what the
// screen shows of it and where its texts stand, for the look tests to judge:
//   look_probe FOLDER [--dark-palette]
// FOLDER/window.png  the window's pixels, read back from the screen
// FOLDER/texts.tsv   one line per text: name, x, y, width, height (window pixels); the option
//                    buttons' indicators as "Option1 indicator" and "Option2 indicator"; and
//                    "desktop" with the desktop scheme's window and text colours
// --dark-palette gives the application a dark palette under the Fusion style, as a desktop's dark
// colour scheme does without a platform theme.

#include "DarkPalette.h"
#include "ScriptedDialogs.h"
#include "app/MainWindow.h"
#include "support/Settings.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QTextStream>
#include <QTreeWidget>

namespace {

// Where a text of `widget`'s font stands inside `area` with `alignment`.
QRect TextRect(const QWidget *widget, const QString &text, const QRect &area,
               Qt::Alignment alignment)
{
    // TextShowMnemonic measures "&File" as "File", as the widget draws it; alignedRect places that
    // size in `area`, mirrored for right-to-left layouts.
    const QSize size = widget->fontMetrics().size(Qt::TextShowMnemonic, text);
    return QStyle::alignedRect(widget->layoutDirection(), alignment, size, area);
}

// Collects one tab-separated line per measured text, converting each rectangle from its widget's
// coordinates into the window's.
class Probe
{
public:
    explicit Probe(const MainWindow &window) : window(window) {}

    void add(const QString &name, const QWidget *widget, const QRect &rect)
    {
        // Example: a rect at (3, 4) in a widget whose origin lies at (10, 20) in the window is
        // written at (13, 24).
        const QRect inWindow(widget->mapTo(&window, rect.topLeft()), rect.size());
        lines << QStringLiteral("%1\t%2\t%3\t%4\t%5")
                     .arg(name)
                     .arg(inWindow.x())
                     .arg(inWindow.y())
                     .arg(inWindow.width())
                     .arg(inWindow.height());
    }

    void addGroupBox(const QGroupBox *box)
    {
        // The option is filled as the style fills it for painting, so subControlRect returns the
        // title's rectangle where it is drawn.
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.lineWidth = 1;
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        option.textAlignment = box->alignment();
        const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                         QStyle::SC_GroupBoxLabel, box);
        add(box->objectName(), box, label);
    }

    void addRadioButton(const QRadioButton *button)
    {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // The label text sits in the contents element beside the indicator, and the indicator is
        // written as a second line.
        const QRect contents =
            button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
        add(button->objectName(), button,
            TextRect(button, button->text(), contents, Qt::AlignLeft | Qt::AlignVCenter));
        add(button->objectName() + QStringLiteral(" indicator"), button,
            button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button));
    }

    void addLabel(const QLabel *label)
    {
        // contentsRect leaves out the frame and margins, and the label's own alignment places the
        // text within it.
        add(label->objectName(), label,
            TextRect(label, label->text(), label->contentsRect(), label->alignment()));
    }

    void addPushButton(const QPushButton *button)
    {
        QStyleOptionButton option;
        option.initFrom(button);
        // The text is centred in the style's contents element.
        const QRect contents =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        add(button->objectName(), button,
            TextRect(button, button->text(), contents, Qt::AlignCenter));
    }

    void addList(const QTreeWidget *list)
    {
        const QHeaderView *header = list->header();
        // sectionViewportPosition follows horizontal scrolling, and PM_HeaderMargin is trimmed
        // from both sides before the title is aligned.
        const QRect section(header->sectionViewportPosition(0), 0, header->sectionSize(0),
                            header->height());
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        add(QStringLiteral("list header"), header->viewport(),
            TextRect(header, list->headerItem()->text(0), section.adjusted(margin, 0, -margin, 0),
                     Qt::AlignLeft | Qt::AlignVCenter));
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            const QTreeWidgetItem *item = list->topLevelItem(row);
            // Within the row, clear of the focus frame.
            const QRect rect = list->visualItemRect(item).adjusted(2, 2, -2, -2);
            // Rows are named by selection state so the look tests can tell the highlighted row
            // from a plain one; the rect is in viewport coordinates, which is why the viewport is
            // passed as the widget.
            add(item->isSelected() ? QStringLiteral("selected row") : QStringLiteral("row"),
                list->viewport(), rect);
        }
    }

    void addLineEdit(const QLineEdit *edit)
    {
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth = edit->hasFrame() ? 1 : 0;
        const QRect contents =
            edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        add(edit->objectName(), edit,
            TextRect(edit, edit->text(), contents.adjusted(2, 0, 0, 0),
                     Qt::AlignLeft | Qt::AlignVCenter));
    }

    void addProgressBar(const QProgressBar *bar)
    {
        // The bar's text, such as its percentage, is measured centred over the whole bar.
        add(bar->objectName(), bar, TextRect(bar, bar->text(), bar->rect(), Qt::AlignCenter));
    }

    // Public so that main can add the "desktop" line before the widgets.
    QStringList lines;

private:
    // Held by reference, so the window must outlive the probe.
    const MainWindow &window;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        QTextStream(stderr) << "Usage: look_probe FOLDER [--dark-palette]\n";
        // Exit code 2 marks a usage error; 1 marks a window that never showed or output that could
        // not be written.
        return 2;
    }
    const QString folder = arguments[1];
    // Style and palette are set before the window is built so that its widgets start with them.
    if (arguments.contains(QStringLiteral("--dark-palette"))) {
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(DarkPalette());
    }
    // Read after the optional dark palette, so the "desktop" line reports the scheme actually in
    // force.
    const QPalette desktop = QApplication::palette();

    ScriptedDialogs dialogs;
    // The settings file lives in FOLDER, so the probe works on its own file rather than the
    // default one.
    SettingsStore settings(folder + QStringLiteral("/Marendt.conf"));
    MainWindow window({dialogs, settings, folder, {}});
    // Two rows with the second selected give the list both a "row" line and a "selected row" line.
    window.appendRow(QStringLiteral("/home/user/Documents/report.ps"));
    window.appendRow(QStringLiteral("/home/user/Documents/letter.ps"));
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("ListView1"));
    list->topLevelItem(1)->setSelected(true);
    window.show();
    // Without exposure there is nothing on screen to grab.
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    // Painting now and flushing events lets the grab see the finished window.
    window.repaint();
    QCoreApplication::processEvents();

    Probe probe(window);
    probe.lines << QStringLiteral("desktop\t%1\t%2")
                       .arg(desktop.color(QPalette::Window).name(),
                            desktop.color(QPalette::WindowText).name());
    // findChildren searches recursively, so every group box, option button, label and push button
    // of the window is measured.
    for (const QGroupBox *box : window.findChildren<QGroupBox *>())
        probe.addGroupBox(box);
    for (const QRadioButton *button : window.findChildren<QRadioButton *>())
        probe.addRadioButton(button);
    for (const QLabel *label : window.findChildren<QLabel *>())
        probe.addLabel(label);
    for (const QPushButton *button : window.findChildren<QPushButton *>())
        probe.addPushButton(button);
    probe.addList(list);
    probe.addLineEdit(window.findChild<QLineEdit *>(QStringLiteral("Text1")));
    probe.addProgressBar(window.findChild<QProgressBar *>(QStringLiteral("ProgressBar1")));

    // Grabbing from the screen captures what is actually shown, platform theme included, not only
    // the widget's own rendering.
    const QPixmap shown = window.screen()->grabWindow(window.winId());
    QFile texts(folder + QStringLiteral("/texts.tsv"));
    if (!shown.save(folder + QStringLiteral("/window.png")) || !texts.open(QIODevice::WriteOnly))
        return 1;
    // Every line ends with a newline, the last one included.
    texts.write((probe.lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    return 0;
}
