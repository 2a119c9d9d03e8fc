/*
 * Builds and runs the program's window: a file list, buttons that add files by dialog, by folder
 * walk, by drop or as samples, the output-folder and quality choices, and a progress bar. The
 * constructor wires up settings failures, builds the controls at twip positions scaled to the
 * screen, then runs start-up, which reads the saved choices back into the controls; each later
 * change of a choice is written straight back to the settings store. The conversion reads the list
 * through the ConversionHost overrides, with rows counted from 1. The busy flag keeps removal,
 * clearing and reordering away from a run. The list's mouse, key and drop events reach their
 * handlers through the window's event filter.
 */
#include "MainWindow.h"

#include "CursorFile.h"
#include "ProgramIcon.h"
#include "convert/ConversionRun.h"
#include "input/DroppedFiles.h"
#include "input/EventLoopYield.h"
#include "input/FolderListing.h"
#include "input/FolderScan.h"
#include "support/Dialogs.h"
#include "support/ErrorTrap.h"
#include "support/FileHelpers.h"
#include "support/PathHelpers.h"
#include "support/SampleFiles.h"
#include "support/Settings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QTreeWidget>

namespace {

// The layout is designed in twips: 15 twips are one pixel at 96 dots per inch.
constexpr double TwipsPerPixel = 15.0;

const QString ListHint = QStringLiteral(
    "Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
    "window to reveal full names.");
const QString QualityCaption = QStringLiteral("BMP Quality = ");
const QString OpenSamplesQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?");
const QString FolderPrompt = QStringLiteral("Please select folder:");
const QString AddFilesTitle =
    QStringLiteral("Add File(s) - Hold Ctrl or Shift to select multiple files");
const QString AddFilesFilter = QStringLiteral("PS Files (*.ps)");
const QString StopQuestion = QStringLiteral("Do you want to stop converting?");
const QString ExtensionPrompt =
    QStringLiteral("Enter file extension to load:\n\n(* for all files, txt for all txt files, doc "
                   "for all doc files, etc.)");

// Shows its text as set: a file name holding "%p" or "%v" is not a placeholder.
class ProgressBar : public QProgressBar
{
public:
    using QProgressBar::QProgressBar;
    QString text() const override { return format(); }
};

// The white window keeps dark text on every desktop: under a dark colour scheme the desktop's
// light text would stand on white. The palette is built here, as the style's own follows the
// desktop's scheme, and every colour of it is set, so that the controls take them all: a platform
// theme (GTK's) gives kinds of controls palettes of their own, which would fill any colour left
// unset.
QPalette LightPalette()
{
    // The two-colour constructor derives the other roles from the button grey and the white
    // window. The loop then writes each brush of each group back onto itself, which leaves the
    // colours as they are but marks every role as set.
    QPalette light(QColor(0xef, 0xef, 0xef), Qt::white);
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto colourGroup = QPalette::ColorGroup(group);
            const auto colourRole = QPalette::ColorRole(role);
            light.setBrush(colourGroup, colourRole, light.brush(colourGroup, colourRole));
        }
    }
    // A selection blue dark enough for white text to read (at least 4.5:1).
    light.setColor(QPalette::Highlight, QColor(0x26, 0x74, 0xab));
    // Like the highlight above, it is set without a group, so it holds in every colour group, the
    // disabled one included.
    light.setColor(QPalette::HighlightedText, Qt::white);
    return light;
}

// Bold Arial at the given point size; the design's labels use 9 points and its buttons 11.25.
QFont DesignFont(double pointSize)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Bold);
    return font;
}

} // namespace

// Cuts at least once whenever the name holds a space, even when it is already short. "Alpha Beta
// Gamma" (16 characters) becomes "Alpha Beta", and the loop stops because 10 is not over 40. The
// shipped name has no space and is returned unchanged.
QString ApplicationTitleFor(const QString &productName)
{
    QString title = productName;
    do {
        const qsizetype space = title.lastIndexOf(QLatin1Char(' '));
        if (space < 0)
            break;
        title.truncate(space);
    } while (title.size() > 40);
    return title;
}

MainWindow::MainWindow(const MainWindowContext &context, QWidget *parent)
    : QWidget(parent), dialogs(context.dialogs), settings(context.settings),
      programFolder(context.programFolder), drawPercent(context.drawPercent)
{
    // The failure handler is installed before the controls exist, because start-up and the
    // controls' signals already write settings.
    settings.setWriteFailureHandler([this](const Failure &failure) { ChoicesNotSaved(failure); });
    buildControls();
    Form_Load();
    // Made after Form_Load, which sets workFolder; made earlier, the run would receive an empty
    // base folder.
    conversion = std::make_unique<ConversionRun>(*this, dialogs, programFolder, workFolderBase());
}

MainWindow::~MainWindow()
{
    // The store must not call into a window that is being destroyed. A busy state still on would
    // otherwise leave the wait cursor on the application's cursor stack.
    settings.setWriteFailureHandler({});
    setBusy(false);
}

void MainWindow::buildControls()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setFont(DesignFont(9));
    setAutoFillBackground(true);
    setPalette(LightPalette());

    // Positions and sizes are given in twips, as the design was laid out, and turned into pixels
    // for this screen: 7800 twips become 520 pixels at 96 dots per inch.
    auto place = [this](QWidget *widget, int left, int top, int width, int height) {
        widget->setGeometry(pixels(left), pixels(top), pixels(width), pixels(height));
    };
    auto named = [](auto *widget, const char *name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };
    auto button = [&](QWidget *container, const char *name, const QString &caption) {
        auto *pushButton = named(new QPushButton(caption, container), name);
        pushButton->setFont(DesignFont(11.25));
        // Enter presses the focused button, as Space does.
        pushButton->setAutoDefault(true);
        // The arrow unless start-up finds the hand pointer.
        pushButton->setCursor(Qt::ArrowCursor);
        return pushButton;
    };

    ListView1 = named(new QTreeWidget(this), "ListView1");
    place(ListView1, 120, 120, 7800, 2535);
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setToolTip(ListHint);
    // The column keeps its designed width: long paths are read whole by widening it and
    // scrolling sideways.
    ListView1->header()->setStretchLastSection(false);
    ListView1->setTextElideMode(Qt::ElideNone);
    // Drops and mouse events of an item view arrive at its viewport and key presses at the view
    // itself, so the filter is installed on both and eventFilter tells them apart.
    ListView1->viewport()->setAcceptDrops(true);
    ListView1->installEventFilter(this);
    ListView1->viewport()->installEventFilter(this);
    // itemPressed rather than a click, so the dragged row is known from the press on, before any
    // mouse move reorders.
    connect(ListView1, &QTreeWidget::itemPressed, this,
            [this](QTreeWidgetItem *item) { ListView1_ItemClick(item); });

    ProgressBar1 = named(new ProgressBar(this), "ProgressBar1");
    place(ProgressBar1, 120, 7110, 7800, 405);
    // Hundredths of a percent, so that a third of the rows shows as 33.33.
    ProgressBar1->setRange(0, 10000);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(true);
    ProgressBar1->setFormat(QStringLiteral("Progress Bar"));
    ProgressBar1->setAlignment(Qt::AlignCenter);

    PushButton1 = button(this, "PushButton1", QStringLiteral("Add PS File(s)"));
    place(PushButton1, 120, 2750, 3840, 405);
    PushButton4 = button(this, "PushButton4", QStringLiteral("Add All PS File(s) In Folder"));
    place(PushButton4, 4080, 2750, 3840, 405);
    connect(PushButton1, &QPushButton::clicked, this, [this] { PushButton1_Click(); });
    connect(PushButton4, &QPushButton::clicked, this, [this] { PushButton4_Click(); });
    PushButton2 = button(this, "PushButton2", QStringLiteral("Start Converting To BMP"));
    place(PushButton2, 120, 6585, 7800, 405);
    connect(PushButton2, &QPushButton::clicked, this, [this] { PushButton2_Click(); });
    PushButton9 = button(this, "PushButton9", QStringLiteral("Clear List"));
    place(PushButton9, 120, 3260, 3840, 405);
    connect(PushButton9, &QPushButton::clicked, this, [this] { PushButton9_Click(); });
    PushButton10 = button(this, "PushButton10", QStringLiteral("Load Sample/Example Files"));
    place(PushButton10, 4080, 3260, 3840, 405);
    connect(PushButton10, &QPushButton::clicked, this, [this] { PushButton10_Click(); });

    Frame3 = named(new QGroupBox(QStringLiteral("BMP Quality"), this), "Frame3");
    place(Frame3, 120, 5610, 7800, 855);
    Slider1 = named(new QSlider(Qt::Horizontal, Frame3), "Slider1");
    place(Slider1, 540, 300, 6555, 315);
    Slider1->setRange(0, 100);
    // Steps of 25 match the four colour-depth bands.
    Slider1->setPageStep(25);
    Slider1->setTickInterval(25);
    Slider1->setTickPosition(QSlider::TicksBelow);
    Label2 = named(new QLabel(QStringLiteral("Min."), Frame3), "Label2");
    place(Label2, 150, 360, 375, 195);
    Label3 = named(new QLabel(QStringLiteral("Max."), Frame3), "Label3");
    place(Label3, 7170, 345, 405, 225);

    Frame1 = named(new QGroupBox(QStringLiteral("Save Option"), this), "Frame1");
    place(Frame1, 120, 3720, 7800, 1815);
    Frame4 = named(new QWidget(Frame1), "Frame4");
    place(Frame4, 480, 510, 6840, 810);
    Text1 = named(new QLineEdit(Frame4), "Text1");
    place(Text1, 240, 300, 5670, 345);
    PushButton7 = button(Frame4, "PushButton7", QStringLiteral("..."));
    place(PushButton7, 6000, 300, 600, 345);
    connect(PushButton7, &QPushButton::clicked, this, [this] { PushButton7_Click(); });
    PushButton7->setToolTip(QStringLiteral("Browse for the output folder"));
    Option1 =
        named(new QRadioButton(QStringLiteral("Save results to this folder:"), Frame1), "Option1");
    place(Option1, 240, 300, 3615, 255);
    Option1->setChecked(true);
    Option2 =
        named(new QRadioButton(QStringLiteral("Save results in folder of original file"), Frame1),
              "Option2");
    place(Option2, 240, 1410, 3615, 255);

    // Both options call the same handler, which stores both states. Only the button being switched
    // on reacts, so one change writes the pair once, not twice.
    connect(Option1, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            Option1_Click();
    });
    connect(Option2, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            Option1_Click();
    });
    // These fire for changes made in code too, so start-up's setText and setValue write the values
    // they read straight back to the store.
    connect(Text1, &QLineEdit::textChanged, this, [this] { Text1_Change(); });
    connect(Slider1, &QSlider::valueChanged, this, [this] { Slider1_Change(); });

    // What a screen reader says for the controls without a caption of their own.
    ListView1->setAccessibleName(QStringLiteral("Files to convert"));
    Text1->setAccessibleName(QStringLiteral("Output folder"));
    Slider1->setAccessibleName(QStringLiteral("BMP quality"));
    // The browse button shows only "...", so its tooltip doubles as its spoken name.
    PushButton7->setAccessibleName(PushButton7->toolTip());

    // The platform's standard Open keys press the add-files button, running the same handler as a
    // click.
    connect(new QShortcut(QKeySequence::Open, this), &QShortcut::activated, PushButton1,
            &QPushButton::click);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            [this] { Form_KeyDown(Qt::Key_Escape); });

    // Tab visits the controls in this order; each is linked to the one before it.
    const QList<QWidget *> tabOrder = {
        ListView1,    ProgressBar1, PushButton1, PushButton4, PushButton2, PushButton9,
        PushButton10, Frame3,       Slider1,     Label2,      Label3,      Frame1,
        Frame4,       Text1,        PushButton7, Option1,     Option2};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // Fixed at the designed size: 8040 by 7620 twips is 536 by 508 pixels at 96 dots per inch, and
    // more on a denser screen.
    setFixedSize(pixels(8040), pixels(7620));
}

int MainWindow::pixels(int twips) const
{
    // Scales by the screen's logical density relative to 96: at 144 dots per inch, 7800 twips give
    // 7800 / 15 × 1.5 = 780 pixels. Before the window has a screen, 96 is assumed.
    const double scale = (screen() ? screen()->logicalDotsPerInch() : 96.0) / 96.0;
    return qRound(twips / TwipsPerPixel * scale);
}

void MainWindow::Form_Load()
{
    // Each start-up step runs through the trap under its own number, in this order.
    ErrorTrap trap(dialogs, TrapLocation::FormLoad);
    trap.Line(100, [&] { ApplySkin(); });
    const QString handPath = programFolder + QStringLiteral("/HAND-M.CUR");
    bool handFound = false;
    // The hand pointer is looked for once, here. When it is missing or fails to decode, every
    // button keeps the arrow set in buildControls.
    trap.Line(102, [&] { handFound = FileExistsByDate(handPath); });
    trap.Line(104, [&] {
        if (!handFound)
            return;
        if (const std::optional<QCursor> hand = LoadCursorFile(handPath)) {
            for (QPushButton *pushButton : findChildren<QPushButton *>())
                pushButton->setCursor(*hand);
        }
    });
    trap.Line(106, [&] {
        // Visits the home page only for that one draw value; with no draw function set, never.
        if (drawPercent && drawPercent() == 7)
            dialogs.openOnDesktop(HomePage);
    });
    trap.Line(108, [&] { RecordSampleFilesWhenUnrecorded(); });
    trap.Line(128, [&] { RecordSampleFilesWhenUnrecorded(); });
    trap.Line(130, [&] { setWindowTitle(ProductName); });
    trap.Line(130, [&] { setWindowIcon(ProgramIcon()); });
    trap.Line(130, [&] { SetAppTitle(); });
    trap.Line(132, [&] { ListView1->setHeaderLabels({QStringLiteral("PS File(s)")}); });
    trap.Line(134, [&] { ListView1->setColumnWidth(0, pixels(7000)); });
    trap.Line(136, [&] { Text1->setText(settings.ReadSetting(Setting::OutputFolder)); });
    trap.Line(138, [&] {
        // A stored quality outside 0 to 100 is clamped to the slider's range, so 250 becomes 100.
        const long long quality = NumberFromSetting(settings.ReadSetting(Setting::Quality));
        Slider1->setValue(
            int(std::clamp<long long>(quality, Slider1->minimum(), Slider1->maximum())));
    });
    // Set here as well, because valueChanged does not fire when the stored value equals the
    // slider's starting 0; the caption would then lack its number.
    trap.Line(140, [&] { Frame3->setTitle(QualityCaption + QString::number(Slider1->value())); });
    trap.Line(142, [&] {
        // Option1 starts checked from buildControls: stored false clears it and stored true keeps
        // it. Then, when Option2 is stored true, checking it unchecks Option1 by exclusivity and
        // writes both states back. When both are stored false, neither stays checked.
        setOptionSelected(Option1, BooleanFromSetting(settings.ReadSetting(Setting::Option1)));
    });
    trap.Line(144, [&] {
        setOptionSelected(Option2, BooleanFromSetting(settings.ReadSetting(Setting::Option2)));
    });
    // Needed after the options, because clearing an option raises no click handler to update the
    // folder box.
    trap.Line(146, [&] { Frame4->setEnabled(Option1->isChecked()); });
    trap.Line(152, [&] { workFolder = TemporaryFolder(); });
}

// Without a skin engine, a skin file only recolours the window and its frames, option buttons
// and labels to the button face.
void MainWindow::ApplySkin()
{
    // Only the file's presence matters; its contents are not read.
    if (!IsExistingFile(programFolder + QStringLiteral("/x/o.cjs")))
        return;
    // This is the light palette's button grey, so the white window and the listed controls turn to
    // that grey.
    const QColor face = palette().color(QPalette::Button);
    for (QWidget *widget : std::initializer_list<QWidget *>{this, Frame1, Frame3, Frame4, Option1,
                                                            Option2, Label2, Label3}) {
        QPalette recoloured = widget->palette();
        recoloured.setColor(QPalette::Window, face);
        widget->setPalette(recoloured);
        widget->setAutoFillBackground(true);
    }
}

void MainWindow::RecordSampleFilesWhenUnrecorded()
{
    // The samples are recorded only when no snapshot is stored yet.
    if (settings.ReadSetting(Setting::Snapshot).isEmpty())
        RecordSampleFiles(settings, programFolder);
}

// Selecting raises the option's click handler through its toggled signal; clearing the only
// selected button of the pair needs the pair's exclusivity lifted for a moment.
void MainWindow::setOptionSelected(QRadioButton *option, bool selected)
{
    // When the state already matches, nothing happens: no toggled signal and no settings write.
    if (option->isChecked() == selected)
        return;
    if (selected) {
        option->setChecked(true);
        return;
    }
    // A checked auto-exclusive button cannot be unchecked directly; with the flag lifted it can.
    // The toggled(false) it raises is ignored by the handlers.
    option->setAutoExclusive(false);
    option->setChecked(false);
    option->setAutoExclusive(true);
}

void MainWindow::SetAppTitle()
{
    appTitle = ApplicationTitleFor(ProductName);
}

void MainWindow::setBusy(bool on)
{
    // Qt keeps override cursors on a stack. The guard pushes once per busy spell and pops once, so
    // repeated calls cannot unbalance it.
    if (busy == on)
        return;
    busy = on;
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void MainWindow::appendRow(const QString &path)
{
    // The new item is owned by the list and appears as its last row.
    new QTreeWidgetItem(ListView1, {path});
}

int MainWindow::rowCount() const
{
    return ListView1->topLevelItemCount();
}

QString MainWindow::rowText(int row) const
{
    // Row 1 is the first item; row 0 or a row past the end gives an empty string.
    const QTreeWidgetItem *item = ListView1->topLevelItem(row - 1);
    return item ? item->text(0) : QString();
}

bool MainWindow::ListContains(const QString &text) const
{
    // A linear scan through rowText, so each call reads every row up to the first match.
    for (int row = 1; row <= rowCount(); ++row) {
        if (rowText(row) == text)
            return true;
    }
    return false;
}

void MainWindow::Option1_Click()
{
    // Both states are written as they stand, so one handler serves both buttons.
    settings.WriteSetting(Setting::Option1, SettingFromBoolean(Option1->isChecked()));
    settings.WriteSetting(Setting::Option2, SettingFromBoolean(Option2->isChecked()));
    // The folder box is usable only while results are saved to a chosen folder.
    Frame4->setEnabled(Option1->isChecked());
}

void MainWindow::Text1_Change()
{
    settings.WriteSetting(Setting::OutputFolder, Text1->text());
}

void MainWindow::Slider1_Change()
{
    Frame3->setTitle(QualityCaption + QString::number(Slider1->value()));
    settings.WriteSetting(Setting::Quality, QString::number(Slider1->value()));
}

void MainWindow::PushButton7_Click()
{
    ErrorTrap trap(dialogs, TrapLocation::BrowseOutputFolder);
    QString chosen;
    trap.Line(100, [&] {
        // The last folder browsed to is remembered apart from the output text, and browsing starts
        // there.
        chosen = dialogs.chooseFolder(FolderPrompt, settings.ReadSetting(Setting::LastFolderDot));
    });
    // An empty result counts as a cancel: nothing is stored and the output text stays as it was.
    if (chosen.isEmpty())
        return;
    trap.Line(104, [&] { settings.WriteSetting(Setting::LastFolderDot, chosen); });
    // The output text always ends with a slash: "C:/out" becomes "C:/out/".
    if (!chosen.endsWith(QLatin1Char('/')))
        trap.Line(106, [&] { Text1->setText(chosen + QLatin1Char('/')); });
    else
        trap.Line(108, [&] { Text1->setText(chosen); });
}

void MainWindow::PushButton1_Click()
{
    ErrorTrap trap(dialogs, TrapLocation::AddFiles);
    QStringList chosen;
    trap.Line(112, [&] { chosen = dialogs.chooseFilesToOpen(AddFilesTitle, AddFilesFilter); });
    // A single file is added as returned; several go through CleanPath first. A cancel gives an
    // empty list and adds nothing.
    if (chosen.size() == 1) {
        trap.Line(122, [&] { appendRow(chosen.first()); });
        return;
    }
    for (const QString &path : std::as_const(chosen))
        trap.Line(140, [&] { appendRow(CleanPath(path)); });
}

void MainWindow::PushButton4_Click()
{
    ErrorTrap trap(dialogs, TrapLocation::AddFolder);
    QString extension;
    trap.Line(100, [&] {
        // The extension is stored as soon as it is given, before the folder is asked for.
        extension = dialogs.askText(ExtensionPrompt, settings.ReadSetting(Setting::Extension));
        if (!extension.isEmpty())
            settings.WriteSetting(Setting::Extension, extension);
    });
    // An empty answer or a cancel ends the command before any folder is asked for.
    if (extension.isEmpty())
        return;
    trap.Line(104, [&] { settings.WriteSetting(Setting::Extension, extension); });
    QString folder;
    trap.Line(106, [&] {
        folder = dialogs.chooseFolder(FolderPrompt, settings.ReadSetting(Setting::LastFolder));
    });
    if (folder.isEmpty())
        return;
    trap.Line(334, [&] { settings.WriteSetting(Setting::LastFolder, folder); });

    // A folder added while a run is under way must not end the run's busy state.
    const bool wasBusy = busy;
    setBusy(true);
    // The walk starts from the chosen folder, with a trailing slash.
    QStringList folders{folder + QLatin1Char('/')};
    // An abandoned walk is caught here and ends the command without a message. Closing the window
    // ends a walk, through walkYield.
    try {
        trap.Line(118, [&] { GetSubDirectories2016(folders, dialogs, walkYield()); });
        for (const QString &path : FilesOfFolders(folders, {SearchPatternFor(extension)}, &trap))
            trap.Line(134, [&] { appendRow(path); });
    } catch (const WalkAbandoned &) {
    }
    // Restoring the earlier state, rather than clearing it, keeps a run's wait cursor on.
    setBusy(wasBusy);
}

void MainWindow::ListView1_OLEDragOver(QDropEvent *event)
{
    // The action for the offered data decides. Data refused here is ignored, and the pointer shows
    // the drop as not allowed.
    const Qt::DropAction action = DropActionFor(*event->mimeData(), event->possibleActions());
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void MainWindow::ListView1_OLEDragDrop(const QMimeData &data)
{
    appendDroppedPaths(DroppedPaths(data));
}

void MainWindow::addOpenedFiles(const QStringList &paths)
{
    QStringList absolute;
    // Paths from the command line may be relative; they are made absolute, then handled like a
    // drop.
    for (const QString &path : paths)
        absolute << AbsolutePath(path);
    appendDroppedPaths(absolute);
}

void MainWindow::appendDroppedPaths(const QStringList &paths)
{
    // Expanding the drop may walk folders while events run; an abandoned walk is caught here and
    // adds nothing.
    try {
        for (const QString &row : RowsFromDrop(paths, dialogs, walkYield()))
            appendRow(row);
    } catch (const WalkAbandoned &) {
    }
}

// Every write of the window goes this way, from the option handlers that run on every keystroke
// to the sample record: a store that cannot be written is told once per start, and the window
// goes on with the choices it holds.
void MainWindow::ChoicesNotSaved(const Failure &failure)
{
    if (settingsFailureShown)
        return;
    settingsFailureShown = true;
    dialogs.showMessage(QStringLiteral("Your choices cannot be saved for the next start.\n\n") +
                        failure.description());
}

void MainWindow::ListView1_KeyDown(int key)
{
    // Only Delete removes a row. The filter consumes Delete and lets every other key reach the
    // list.
    if (key == Qt::Key_Delete)
        RemoveSelectedRow();
}

void MainWindow::ListView1_DblClick()
{
    RemoveSelectedRow();
}

void MainWindow::RemoveSelectedRow()
{
    // No removal during a run, which reads rows by number, and none on an empty list.
    if (busy || rowCount() == 0)
        return;
    const QList<QTreeWidgetItem *> selected = ListView1->selectedItems();
    if (selected.isEmpty())
        return;
    // The dragged row is forgotten before it is deleted, so a later move cannot use a deleted
    // item.
    if (selected.first() == dragItem)
        dragItem = nullptr;
    delete selected.first();
}

void MainWindow::PushButton9_Click()
{
    ErrorTrap trap(dialogs, TrapLocation::ClearList);
    trap.Line(100, [&] {
        if (busy)
            return;
        // Cleared together with the list, because the pointer would otherwise refer to a deleted
        // item.
        dragItem = nullptr;
        ListView1->clear();
    });
}

void MainWindow::PushButton10_Click()
{
    ErrorTrap trap(dialogs, TrapLocation::LoadSamples);
    trap.Line(100, [&] { LoadSampleFiles(); });
}

void MainWindow::LoadSampleFiles()
{
    // The callback leaves out paths already in the list, matched by exact text.
    const QStringList paths = SampleFilesToLoad(
        settings, programFolder, [this](const QString &path) { return ListContains(path); });
    for (const QString &path : paths)
        appendRow(path);
    if (dialogs.askYesNo(OpenSamplesQuestion))
        dialogs.openOnDesktop(QUrl::fromLocalFile(SamplesFolder(programFolder)));
}

void MainWindow::ListView1_ItemClick(QTreeWidgetItem *item)
{
    // The drag pointer is loaded from the program folder on each press. When the icon is missing,
    // the viewport keeps its cursor.
    const QPixmap dragIcon(programFolder + QStringLiteral("/drag.ico"));
    if (!dragIcon.isNull())
        ListView1->viewport()->setCursor(QCursor(dragIcon));
    dragItem = item;
}

void MainWindow::ListView1_MouseDown()
{
    mouseIsDown = true;
}

void MainWindow::ListView1_MouseMove(const QPoint &position)
{
    // A run reads each row when it reaches it: reordering under it would convert one file twice
    // and another never.
    if (!mouseIsDown || busy)
        return;
    QTreeWidgetItem *hitItem = ListView1->itemAt(position);
    // Nothing moves while the pointer stays over the dragged row, or over any row with the same
    // text.
    if (!dragItem || !hitItem || hitItem->text(0) == dragItem->text(0))
        return;
    // The pointer may pass several rows in one move (a fast drag, or the list scrolling under
    // it): every row in between shifts by one, so only the dragged path changes place.
    const int from = ListView1->indexOfTopLevelItem(dragItem);
    const int index = ListView1->indexOfTopLevelItem(hitItem);
    const int step = index > from ? 1 : -1;
    const QString dragged = dragItem->text(0);
    // Rows A, B, C, D with A dragged onto C: from 0, index 2, step 1; rows 0 and 1 take B and C,
    // then row 2 takes A, giving B, C, A, D. D dragged onto B runs the other way: rows 3 and 2
    // take C and B, then row 1 takes D, giving A, D, B, C.
    for (int row = from; row != index; row += step)
        ListView1->topLevelItem(row)->setText(0, ListView1->topLevelItem(row + step)->text(0));
    hitItem->setText(0, dragged);
    // The texts moved, not the items, so the hit row now holds the dragged path and becomes both
    // the current row and the dragged row.
    ListView1->setCurrentItem(hitItem);
    dragItem = hitItem;

    // Follow the drag when the pointer nears the top or bottom edge of the list.
    const int rowHeight = ListView1->visualItemRect(hitItem).height();
    // Within one row height of the top, the row above is brought into view; near the bottom, the
    // row below. Either happens only when such a row exists.
    if (position.y() < rowHeight && index >= 1)
        ListView1->scrollToItem(ListView1->topLevelItem(index - 1));
    else if (position.y() >= ListView1->viewport()->height() - rowHeight && index + 1 < rowCount())
        ListView1->scrollToItem(ListView1->topLevelItem(index + 1));
}

void MainWindow::ListView1_MouseUp()
{
    mouseIsDown = false;
    // The drag pointer set on press is reset only here.
    ListView1->viewport()->setCursor(Qt::ArrowCursor);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Key presses come to the list itself; only Delete is consumed.
    if (watched == ListView1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        ListView1_KeyDown(key);
        return key == Qt::Key_Delete;
    }
    // Events of any other object are passed on unchanged.
    if (watched != ListView1->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // Press and release are not consumed, so the list still selects the row under the pointer
        // and raises itemPressed.
        ListView1_MouseDown();
        break;
    case QEvent::MouseMove:
        if (mouseIsDown) {
            ListView1_MouseMove(static_cast<QMouseEvent *>(event)->position().toPoint());
            // The list's own drag-selection would fight the reordering.
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        ListView1_MouseUp();
        break;
    case QEvent::MouseButtonDblClick:
        // Consumed, so the list's own double-click handling does not run as well.
        ListView1_DblClick();
        return true;
    case QEvent::DragEnter:
    case QEvent::DragMove:
        // Enter must be accepted too, or Qt sends no further moves and no drop.
        ListView1_OLEDragOver(static_cast<QDropEvent *>(event));
        return true;
    case QEvent::Drop:
        // The drop is checked again, as on a move, and its paths are taken only when the check
        // accepts it.
        ListView1_OLEDragOver(static_cast<QDropEvent *>(event));
        if (event->isAccepted())
            ListView1_OLEDragDrop(*static_cast<QDropEvent *>(event)->mimeData());
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::PushButton2_Click()
{
    conversion->PushButton2_Click();
}

void MainWindow::Form_KeyDown(int key)
{
    // Escape does anything only while a run is under way.
    if (key != Qt::Key_Escape || !conversion->isConverting())
        return;
    // The file in hand goes on while the question waits; the next one waits for the answer.
    conversion->holdNextFile(true);
    // Yes stops the run and reports; no lets it go on. Either way, the hold is lifted afterwards.
    if (dialogs.askYesNo(StopQuestion))
        conversion->stopAndReport();
    conversion->holdNextFile(false);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A run is stopped before the window closes.
    if (conversion->isConverting())
        conversion->stop();
    // Any walk under way reads this flag through walkYield, so it ends too.
    closed = true;
    QWidget::closeEvent(event);
}

// A folder walk lets the window's events through; closing the window ends the walk too, or the
// program would go on walking, unseen, until the walk is done.
EventLoopYield MainWindow::walkYield() const
{
    // The lambda captures this window, so the returned yield must not outlive it.
    return EventLoopYield([this] { return closed; });
}

OutputChoice MainWindow::outputChoice() const
{
    // The two option states and the folder text, as they stand when the run asks.
    return {Option1->isChecked(), Option2->isChecked(), Text1->text()};
}

int MainWindow::qualityValue() const
{
    return Slider1->value();
}

void MainWindow::setProgressValue(double percent)
{
    // The bar counts in hundredths of a percent: 33.333 becomes 3333 of the range's 10000.
    ProgressBar1->setValue(qRound(percent * 100));
}

void MainWindow::setProgressText(const QString &text)
{
    // Shown as given, placeholders included, because ProgressBar shows its format unchanged.
    ProgressBar1->setFormat(text);
}
