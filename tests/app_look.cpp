/*
 * Checks how the main window looks: the optional recolouring file, the hand cursor read from a
 * cursor file, the wait cursor while busy, and the window icon. It also checks whether every text
 * stands out from what lies behind it. Most tests build the window through Fixture, which writes
 * files into a program folder first and only then constructs the window, so the window finds them.
 * Contrast is measured with the WCAG formulas. It is measured on palette colours and, in the last
 * test, on a screenshot that a separate probe program takes on a virtual display and describes in
 * a tab-separated file.
 */
#include "DarkPalette.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "VirtualDisplay.h"
#include "app/MainWindow.h"
#include "app/ProgramIcon.h"
#include "support/Settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QtEndian>

#include <cmath>
#include <memory>

namespace {

// These six buttons carry the hand cursor and are the ones checked under the wait cursor.
const QStringList ButtonNames{"PushButton1", "PushButton2", "PushButton4",
                              "PushButton7", "PushButton9", "PushButton10"};

// Owns one window and its temporary folders. The program folder is made in the constructor and
// start() builds the window later, so tests can write files into the folder between the two.
struct Fixture
{
    QTemporaryDir root;
    QString program = root.filePath(QStringLiteral("program"));
    ScriptedDialogs dialogs;
    SettingsStore settings{root.filePath(QStringLiteral("Marendt.conf"))};
    std::unique_ptr<MainWindow> window;

    Fixture() { QDir().mkpath(program); }

    void start()
    {
        window = std::make_unique<MainWindow>(
            MainWindowContext{dialogs, settings, program, [] { return 1; }});
    }
    QWidget *control(const QString &name) const { return window->findChild<QWidget *>(name); }
    // Writes content to a path relative to the program folder. Any subfolder must already exist,
    // which is why callers make x before writing x/o.cjs.
    void write(const QString &relativePath, const QByteArray &content) const
    {
        QFile file(program + QLatin1Char('/') + relativePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
};

// Appends the value as little-endian bytes whatever the host byte order, as the cursor file format
// requires; AppendLong does the same with four bytes.
void AppendWord(QByteArray &data, quint16 value)
{
    const quint16 le = qToLittleEndian(value);
    data.append(reinterpret_cast<const char *>(&le), 2);
}

void AppendLong(QByteArray &data, quint32 value)
{
    const quint32 le = qToLittleEndian(value);
    data.append(reinterpret_cast<const char *>(&le), 4);
}

// A 32 x 32 Windows cursor file: a red square on transparent ground, hot spot (5, 3).
QByteArray CursorFile()
{
    constexpr int side = 32;
    QByteArray pixels;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // The square covers columns and rows 4 to 27, 24 pixels each way. It is symmetric, so
            // the bottom-up row order of the bitmap does not matter.
            const bool inside = x >= 4 && x < 28 && y >= 4 && y < 28;
            pixels.append(inside ? QByteArray("\x00\x00\xff\xff", 4) : QByteArray(4, '\0'));
        }
    }
    // The 1-bit AND mask: 32 pixels take 4 bytes per row, and 32 rows give 128 bytes.
    const QByteArray mask(side * 4, '\0');

    QByteArray image;
    AppendLong(image, 40);       // header size
    AppendLong(image, side);     // width
    // The height counts colour and mask together, giving 64 for a 32-pixel image.
    AppendLong(image, side * 2); // height of colour and mask together
    AppendWord(image, 1);        // planes
    AppendWord(image, 32);       // bits per pixel
    for (int i = 0; i < 6; ++i)
        AppendLong(image, 0); // no compression, sizes and palette left to the reader
    image += pixels + mask;

    QByteArray file;
    AppendWord(file, 0); // reserved
    AppendWord(file, 2); // cursor
    AppendWord(file, 1); // one image
    file.append(char(side));
    file.append(char(side));
    file.append('\0');
    file.append('\0');
    // In a cursor file these two directory fields hold the hot spot, which the test expects back
    // as (5, 3).
    AppendWord(file, 5); // hot spot x
    AppendWord(file, 3); // hot spot y
    AppendLong(file, quint32(image.size()));
    // The image data starts after the 6-byte header and one 16-byte directory entry: 6 + 16 = 22.
    AppendLong(file, 22);
    return file + image;
}

// WCAG 2 relative luminance and contrast ratio.
double Luminance(const QColor &colour)
{
    auto linear = [](double channel) {
        // Turns an sRGB channel in 0..1 into linear light before the weighting below.
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double ContrastRatio(const QColor &a, const QColor &b)
{
    const double lighter = std::max(Luminance(a), Luminance(b));
    const double darker = std::min(Luminance(a), Luminance(b));
    // The ratio runs from 1 for equal colours to 21 for black on white, since (1 + 0.05) / (0 +
    // 0.05) = 21.
    return (lighter + 0.05) / (darker + 0.05);
}

// How a text of the window shows on the screen: the colour behind it (the one most of its
// pixels have) and its ink (the pixel that stands out most from that).
struct ShownText
{
    QColor background;
    QColor ink;
};

ShownText ReadText(const QImage &picture)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            ++counts[picture.pixel(x, y)];
    }
    QRgb background = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // The test is strictly greater, so among equally common colours the first one met in hash
        // order stays. On an empty picture the background stays 0.
        if (it.value() > counts.value(background))
            background = it.key();
    }
    ShownText shown{QColor(background), QColor(background)};
    // Ink starts as the background itself, with ratio 1, and moves to any colour that contrasts
    // more. A one-colour picture therefore yields ink equal to the background.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (ContrastRatio(QColor(it.key()), shown.background) >
            ContrastRatio(shown.ink, shown.background))
            shown.ink = QColor(it.key());
    }
    return shown;
}

// The colour painted behind a widget that fills no background of its own.
QColor Behind(const QWidget *widget)
{
    // Climbs to the first ancestor that paints its own background, stopping at the top-level
    // window at the latest, and takes that widget's background-role colour.
    while (!widget->autoFillBackground() && !widget->isWindow())
        widget = widget->parentWidget();
    return widget->palette().color(widget->backgroundRole());
}

} // namespace

class LookTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void skinFileRecolours_data();
    void skinFileRecolours();
    void buttonsShowTheHandPointer_data();
    void buttonsShowTheHandPointer();
    void busyKeepsTheWaitCursorOverButtons();
    void windowHasTheProgramIcon();
    void textStaysDarkOnLight_data();
    void textStaysDarkOnLight();
    void everyTextReadsUnderEachDesktopTheme_data();
    void everyTextReadsUnderEachDesktopTheme();

private:
    // Created on first use by the screenshot test and kept for its later data rows.
    std::unique_ptr<VirtualDisplay> display;
};

void LookTest::skinFileRecolours_data()
{
    QTest::addColumn<QString>("skin"); // "file", "folder" or "" for none
    QTest::addColumn<bool>("recoloured");
    QTest::newRow("no x folder") << "" << false;
    QTest::newRow("skin file") << "file" << true;
    QTest::newRow("o.cjs is a folder") << "folder" << false;
}

void LookTest::skinFileRecolours()
{
    QFETCH(QString, skin);
    QFETCH(bool, recoloured);
    Fixture f;
    // The x folder is made in every case; only a regular file named x/o.cjs recolours the window,
    // so a folder with that name does not.
    QDir().mkpath(f.program + "/x");
    if (skin == "file")
        f.write("x/o.cjs", "skin");
    else if (skin == "folder")
        QDir().mkpath(f.program + "/x/o.cjs");
    f.start();

    const QColor face = f.window->palette().color(QPalette::Button);
    // face must differ from white, or recoloured and plain windows would look the same to this
    // check.
    QVERIFY(face != QColor(Qt::white));
    const QColor expected = recoloured ? face : QColor(Qt::white);
    for (const char *name :
         {"Form1", "Frame1", "Frame3", "Frame4", "Option1", "Option2", "Label2", "Label3"}) {
        QWidget *widget = QString(name) == "Form1" ? f.window.get() : f.control(name);
        QVERIFY2(widget, name);
        QCOMPARE(widget->palette().color(QPalette::Window), expected);
    }
    // The list, the text box and the buttons keep their own colours.
    QCOMPARE(f.control("ListView1")->palette().color(QPalette::Base),
             QApplication::palette().color(QPalette::Base));
    QCOMPARE(f.control("Text1")->palette().color(QPalette::Base),
             QApplication::palette().color(QPalette::Base));
    QCOMPARE(f.control("PushButton2")->palette().color(QPalette::Button), face);
    QVERIFY(f.dialogs.shown.isEmpty());
}

void LookTest::buttonsShowTheHandPointer_data()
{
    QTest::addColumn<QByteArray>("cursorFile"); // empty: no HAND-M.CUR
    QTest::addColumn<bool>("hand");
    QTest::newRow("no HAND-M.CUR") << QByteArray() << false;
    QTest::newRow("readable cursor") << CursorFile() << true;
    // The first 60 bytes hold the 22-byte header and 38 of the 40-byte image header, so the data
    // is cut off before any pixels.
    QTest::newRow("broken cursor") << CursorFile().left(60) << false;
    QTest::newRow("not a cursor") << QByteArray("%!PS\nshowpage\n") << false;
}

void LookTest::buttonsShowTheHandPointer()
{
    QFETCH(QByteArray, cursorFile);
    QFETCH(bool, hand);
    Fixture f;
    if (!cursorFile.isEmpty())
        f.write("HAND-M.CUR", cursorFile);
    f.start();

    for (const QString &name : ButtonNames) {
        const QCursor cursor = f.control(name)->cursor();
        // Without a usable cursor every button keeps the standard arrow.
        if (!hand) {
            QCOMPARE(cursor.shape(), Qt::ArrowCursor);
            continue;
        }
        QCOMPARE(cursor.shape(), Qt::BitmapCursor);
        QCOMPARE(cursor.pixmap().size(), QSize(32, 32));
        // The size and hot spot must match what CursorFile wrote.
        QCOMPARE(cursor.hotSpot(), QPoint(5, 3));
    }
    // Everything else shows the arrow.
    QVERIFY(!f.control("ListView1")->testAttribute(Qt::WA_SetCursor));
    QVERIFY(!f.control("Frame1")->testAttribute(Qt::WA_SetCursor));
    QVERIFY(f.dialogs.shown.isEmpty());
}

void LookTest::busyKeepsTheWaitCursorOverButtons()
{
    Fixture f;
    f.write("HAND-M.CUR", CursorFile());
    f.start();
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));

    // Busy sets an application override cursor that shows over every widget. Each button's own
    // bitmap cursor stays set underneath and shows again once the override is removed.
    f.window->setBusy(true);
    for (const QString &name : ButtonNames) {
        QWidget *button = f.control(name);
        QTest::mouseMove(button, button->rect().center());
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        QCOMPARE(button->cursor().shape(), Qt::BitmapCursor);
    }
    QTest::mouseMove(f.control("Text1"));
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    f.window->setBusy(false);
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(f.control("PushButton2")->cursor().shape(), Qt::BitmapCursor);
}

void LookTest::windowHasTheProgramIcon()
{
    Fixture f;
    f.start();

    const QIcon icon = f.window->windowIcon();
    // Each size listed in ProgramIconSizes must be among the icon's available sizes.
    for (const int side : ProgramIconSizes) {
        QVERIFY2(icon.availableSizes().contains(QSize(side, side)),
                 qPrintable(QString::number(side)));
        const QImage image = icon.pixmap(QSize(side, side)).toImage();
        QCOMPARE(image.size(), QSize(side, side));
        // A page on a transparent ground.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(side / 2, side / 2)), 255);
    }
}

void LookTest::textStaysDarkOnLight_data()
{
    QTest::addColumn<bool>("darkDesktop");
    QTest::addColumn<bool>("darkWhileOpen"); // the scheme changes after the window opened
    QTest::addColumn<bool>("skin");
    QTest::newRow("light desktop") << false << false << false;
    QTest::newRow("dark desktop") << true << false << false;
    QTest::newRow("dark desktop, skin file") << true << false << true;
    QTest::newRow("desktop turns dark while the window is open") << true << true << false;
}

void LookTest::textStaysDarkOnLight()
{
    QFETCH(bool, darkDesktop);
    QFETCH(bool, darkWhileOpen);
    QFETCH(bool, skin);
    // Saved so the desktop palette can be put back before any check runs.
    const QPalette desktop = QApplication::palette();
    Fixture f;
    if (skin) {
        QDir().mkpath(f.program + "/x");
        f.write("x/o.cjs", "skin");
    }
    // A dark desktop is either in force before the window is built or, with darkWhileOpen,
    // switched on afterwards. In the second case processEvents delivers the palette change to the
    // open window.
    if (darkDesktop && !darkWhileOpen)
        QApplication::setPalette(DarkPalette());
    f.start();
    f.window->appendRow("/in/a.ps");
    if (darkWhileOpen) {
        QApplication::setPalette(DarkPalette());
        QCoreApplication::processEvents();
    }

    struct Text
    {
        QString what;
        QColor foreground;
        QColor background;
    };
    QList<Text> texts;
    // Captions drawn straight onto the window, the frames or themselves.
    for (const char *name : {"Frame1", "Frame3", "Option1", "Option2", "Label2", "Label3"}) {
        QWidget *widget = f.control(name);
        texts.append({name, widget->palette().color(QPalette::WindowText), Behind(widget)});
    }
    // Every push button in the window is checked, not only the six named above.
    for (QPushButton *button : f.window->findChildren<QPushButton *>()) {
        const QPalette palette = button->palette();
        texts.append({button->objectName(), palette.color(QPalette::ButtonText),
                      palette.color(QPalette::Button)});
    }
    auto *list = static_cast<QTreeWidget *>(f.control("ListView1"));
    const QPalette header = list->header()->palette();
    texts.append(
        {"list header", header.color(QPalette::ButtonText), header.color(QPalette::Button)});
    // The list, text box and progress bar are each checked twice: as normal text on the base
    // colour and as selected text on the highlight.
    for (const char *name : {"ListView1", "Text1", "ProgressBar1"}) {
        const QPalette palette = f.control(name)->palette();
        texts.append({name, palette.color(QPalette::Text), palette.color(QPalette::Base)});
        texts.append({QString(name) + " selected", palette.color(QPalette::HighlightedText),
                      palette.color(QPalette::Highlight)});
    }
    // Restored before the checks, because a failing QVERIFY returns at once and would otherwise
    // leave the dark palette in force for the next data row.
    QApplication::setPalette(desktop);

    for (const Text &text : texts) {
        const double ratio = ContrastRatio(text.foreground, text.background);
        // 4.5:1 is the WCAG minimum for normal text.
        QVERIFY2(ratio >= 4.5,
                 qPrintable(QStringLiteral("%1: %2 on %3, %4:1")
                                .arg(text.what, text.foreground.name(), text.background.name())
                                .arg(ratio, 0, 'f', 2)));
        // Dark on light, as the white window is.
        if (text.what.endsWith(QStringLiteral(" selected")))
            continue;
        QVERIFY2(Luminance(text.background) > Luminance(text.foreground), qPrintable(text.what));
    }
    // With the skin file present, the frame's surface must match the window's button colour.
    if (skin)
        QCOMPARE(f.control("Frame1")->palette().color(QPalette::Window),
                 f.window->palette().color(QPalette::Button));
}

void LookTest::everyTextReadsUnderEachDesktopTheme_data()
{
    QTest::addColumn<QString>("platformTheme"); // QT_QPA_PLATFORMTHEME; empty: none
    QTest::addColumn<QString>("gtkTheme");
    QTest::addColumn<bool>("darkPalette"); // Fusion with a dark application palette
    QTest::addColumn<bool>("darkDesktop");

    QTest::newRow("GTK, dark") << "gtk3"
                               << "Adwaita:dark" << false << true;
    QTest::newRow("GTK, light") << "gtk3"
                                << "Adwaita" << false << false;
    QTest::newRow("Fusion with a dark palette") << QString() << QString() << true << true;
    QTest::newRow("no theme") << QString() << QString() << false << false;
}

// The window as the screen shows it under a real desktop theme on a virtual X display: every
// text stands out from what is behind it by at least 4.5:1, and the selected option button looks
// unlike the other.
void LookTest::everyTextReadsUnderEachDesktopTheme()
{
    QFETCH(QString, platformTheme);
    QFETCH(QString, gtkTheme);
    QFETCH(bool, darkPalette);
    QFETCH(bool, darkDesktop);
    // The display is started once and reused for every data row. An empty name means it failed,
    // and its error text is shown.
    if (!display)
        display = std::make_unique<VirtualDisplay>();
    QVERIFY2(!display->name().isEmpty(), qPrintable(display->error()));
    QTemporaryDir folder;
    QProcessEnvironment environment = display->environment();
    if (!platformTheme.isEmpty())
        environment.insert("QT_QPA_PLATFORMTHEME", platformTheme);
    if (!gtkTheme.isEmpty())
        environment.insert("GTK_THEME", gtkTheme);
    QProcess probe;
    probe.setProcessEnvironment(environment);
    // Merging the channels lets a failing probe's error output appear in the failure message.
    probe.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{folder.path()};
    if (darkPalette)
        arguments << "--dark-palette";
    probe.start(QStringLiteral(LOOK_PROBE), arguments);
    // The probe gets up to 60 seconds to draw the window and write its files.
    QVERIFY(probe.waitForFinished(60000));
    QVERIFY2(probe.exitCode() == 0, probe.readAll().constData());

    const QImage window(folder.filePath("window.png"));
    QVERIFY(!window.isNull());
    QHash<QString, QRect> places;
    QStringList unreadable;
    // Each line of texts.tsv is tab-separated: a name followed by the x, y, width and height of
    // its place in window.png. A single desktop line carries two colours instead.
    for (const QByteArray &line :
         FileContents(folder.filePath("texts.tsv")).trimmed().split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split('\t');
        if (fields.first() == "desktop") {
            // The theme is in force (its plugin is installed): its scheme is as dark or light
            // as asked.
            const bool dark = Luminance(QColor(fields[1])) < Luminance(QColor(fields[2]));
            QVERIFY2(dark == darkDesktop,
                     qPrintable("desktop scheme " + fields[2] + " on " + fields[1]));
            continue;
        }
        const QRect place(fields[1].toInt(), fields[2].toInt(), fields[3].toInt(),
                          fields[4].toInt());
        // A place outside the screenshot, or an empty one, would make the reading below
        // meaningless, so the offending line is shown on failure.
        QVERIFY2(window.rect().contains(place) && !place.isEmpty(), line.constData());
        places.insert(fields.first(), place);
        // Option indicators are only located here; the 3:1 rule below judges them instead.
        if (fields.first().endsWith(" indicator"))
            continue;
        // Each text's area is cut from the screenshot and read as a background plus its most
        // contrasting ink.
        const ShownText text = ReadText(window.copy(place));
        const double ratio = ContrastRatio(text.ink, text.background);
        if (ratio < 4.5)
            unreadable << QStringLiteral("%1: %2 on %3, %4:1")
                              .arg(fields.first(), text.ink.name(), text.background.name())
                              .arg(ratio, 0, 'f', 2);
    }
    // All 19 expected places, indicators included, must have been reported.
    QCOMPARE(places.size(), 19);
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join("; ")));
    // Option1 is selected, Option2 not: the selected one's mark stands out as a control's parts
    // must (3:1), the other is hollow, like the surface it stands on.
    const QColor surface = ReadText(window.copy(places.value("Option2"))).background;
    const auto centre = [&](const char *name) {
        return window.pixelColor(places.value(name).center());
    };
    const double selected = ContrastRatio(centre("Option1 indicator"), surface);
    const double unselected = ContrastRatio(centre("Option2 indicator"), surface);
    QVERIFY2(selected >= 3.0, qPrintable(QString::number(selected)));
    // A ratio under 1.5 means Option2's mark barely differs from that surface, as a hollow mark
    // should.
    QVERIFY2(unselected < 1.5, qPrintable(QString::number(unselected)));
}

QTEST_MAIN(LookTest)
#include "app_look.moc"
