#pragma once

#include "convert/ConversionHost.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class ConversionRun;
class Dialogs;
class EventLoopYield;
class SettingsStore;
class Failure;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QDropEvent;
class QLineEdit;
class QMimeData;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QTreeWidget;
class QTreeWidgetItem;

// What the main window is given from outside: the dialogs it shows, the settings store, the
// folder of the program's shipped files, and the random draw (1 to 100) of the home-page visit;
// without a draw the home page is never visited.
struct MainWindowContext
{
    Dialogs &dialogs;
    SettingsStore &settings;
    QString programFolder;
    std::function<int()> drawPercent;
};

// The title of plain message boxes: the product name cut before its last space, again while it is
// longer than 40 characters. A name without a space stays whole.
QString ApplicationTitleFor(const QString &productName);

// Form1: the program's only window. Its handlers are thin; the work is done by the libraries.
class MainWindow : public QWidget, public ConversionHost
{
    Q_OBJECT

public:
    explicit MainWindow(const MainWindowContext &context, QWidget *parent = nullptr);
    ~MainWindow() override;

    static inline const QString ProductName = QStringLiteral("Quorvane");
    static inline const QUrl HomePage = QUrl(QStringLiteral("https://www.marendt.example/"));

    QString applicationTitle() const { return appTitle; }
    // The temporary folder under which a run makes its private work folder.
    QString workFolderBase() const { return workFolder; }

    // Busy: a long operation is under way; the wait cursor shows everywhere.
    bool isBusy() const { return busy; }
    void setBusy(bool on) override;

    // The list's operations for the rest of the program (rows count from 1).
    void appendRow(const QString &path);
    int rowCount() const override;
    QString rowText(int row) const override;
    // True when a row's text equals `text` exactly, letter case included.
    bool ListContains(const QString &text) const;
    // Files and folders the program was started with ("Open with"), taken as a drop.
    void addOpenedFiles(const QStringList &paths);

    // Start-up, run once by the constructor before the window is shown.
    void Form_Load();

    // Output options.
    void Option1_Click();
    void Text1_Change();
    void Slider1_Change();
    void PushButton7_Click();

    // Adding files: by dialog, by folder, by dropping onto the list.
    void PushButton1_Click();
    void PushButton4_Click();
    void ListView1_OLEDragOver(QDropEvent *event);
    void ListView1_OLEDragDrop(const QMimeData &data);

    // File list.
    void ListView1_KeyDown(int key);
    void ListView1_DblClick();
    void ListView1_ItemClick(QTreeWidgetItem *item);
    void ListView1_MouseDown();
    void ListView1_MouseMove(const QPoint &position);
    void ListView1_MouseUp();
    void PushButton9_Click();

    // Sample files.
    void PushButton10_Click();

    // Conversion; Escape during a run asks whether to stop it.
    void PushButton2_Click();
    void Form_KeyDown(int key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Closing during a run stops Ghostscript and removes the work folder.
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    EventLoopYield walkYield() const;
    int pixels(int twips) const;
    void ChoicesNotSaved(const Failure &failure);
    void appendDroppedPaths(const QStringList &paths);
    void setOptionSelected(QRadioButton *option, bool selected);
    void RemoveSelectedRow();
    void ApplySkin();
    void LoadSampleFiles();
    void RecordSampleFilesWhenUnrecorded();
    void SetAppTitle();

    // The conversion's questions, answered from the controls.
    OutputChoice outputChoice() const override;
    int qualityValue() const override;
    void setProgressValue(double percent) override;
    void setProgressText(const QString &text) override;

    Dialogs &dialogs;
    SettingsStore &settings;
    const QString programFolder;
    const std::function<int()> drawPercent;

    QString appTitle;
    QString workFolder;
    bool busy = false;
    bool settingsFailureShown = false;
    bool closed = false;
    std::unique_ptr<ConversionRun> conversion;

    // Reordering by mouse: the pressed state and the row that holds the dragged path.
    bool mouseIsDown = false;
    QTreeWidgetItem *dragItem = nullptr;

    QTreeWidget *ListView1 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QPushButton *PushButton1 = nullptr;
    QPushButton *PushButton4 = nullptr;
    QPushButton *PushButton2 = nullptr;
    QPushButton *PushButton9 = nullptr;
    QPushButton *PushButton10 = nullptr;
    QGroupBox *Frame3 = nullptr;
    QSlider *Slider1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QGroupBox *Frame1 = nullptr;
    QWidget *Frame4 = nullptr;
    QLineEdit *Text1 = nullptr;
    QPushButton *PushButton7 = nullptr;
    QRadioButton *Option1 = nullptr;
    QRadioButton *Option2 = nullptr;
};
