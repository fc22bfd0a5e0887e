// Window 1 "Основные настройки программы", driven through its real widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <functional>
#include <string>

#include "ModalAnswer.h"
#include "platform/Controls.h"
#include "records/Settings.h"
#include "windows/GraphPlot.h"
#include "windows/Setting_Form.h"
#include "windows/WinFunct.h"

namespace {

// Opens the settings window with OpenSettingsWindow, works its widgets with simulated keys and
// clicks, and checks what reaches ProgSetting and Setting.ini. The helpers look widgets up by
// window and control number and read colours or frame positions from rendered pixels. The fixture
// gives its tests default settings, an empty temporary working directory and a registered main
// window, so one test's edits or saved file can't leak into the next. Tests usually fill
// ProgSetting first, because the window copies it on opening, then edit, and finish with OK,
// Apply, Cancel or a close. Those that open it repeatedly mostly flush deferred deletes in
// between, so that old widgets are gone before the next round.
constexpr int W = WinSettingsNo;

// ProgSetting is global and tests overwrite it, so the fixture restores it before each one.
// Several tests rely on these numbers without setting them: Performance 10, Valve1_PWM 100,
// Valve3_PWM 50 and a ticked InfoShow.
void SetDefaultSettings()
{
    // In order: Performance, TimeStable, Valve1_PWM, Valve2_Stable, Valve3_PWM and Valve3_Termo.
    // The last is held in tenths, so 900 shows as 90.0.
    ProgSetting.Logic = {10, 2, 100, 4, 50, 900};
    ProgSetting.Log = {1, 0, 1, 1, 1, 1};
    for (int32_t& c : ProgSetting.Graph.Color) c = 0;
    ProgSetting.Graph.StoreHour = 10;
    ProgSetting.Graph.StoreMin = 0;
}

QString ReadSettingIni()
{
    // The relative name resolves inside the fixture's temporary directory. The file is opened
    // without text mode, so line ends arrive as the \r\n that ApplyWritesSettingIni looks for. A
    // file that can't be opened reads as an empty string.
    QFile f("Setting.ini");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// Looked up afresh on each call instead of being kept, so a null result is how tests see that the
// window has closed.
QWidget* Win() { return WindowByNumber(W); }
// Finds a control of the window by number. The pointer belongs to the window now open; after a
// close and reopen it must be fetched again.
template <class T> T* Ctl(int n) { return Control<T>(W, n); }

// Renders the swatch and samples its centre pixel, which keeps clear of the border and the focus
// frame. grab() paints the widget even while its tab is hidden, so FillShowsTheSettings can use
// this with the first tab in front. Without a swatch the result is an invalid QColor, which equals
// no real colour and so fails the comparison.
QColor SwatchColour()
{
    auto* swatch = Ctl<CanvasWidget>(SetSwatch);
    if (!swatch) return {};
    const QImage img = swatch->grab().toImage();
    return img.pixelColor(img.width() / 2, img.height() / 2);
}

// Presses and releases at the control's centre. The control must exist, since the pointer isn't
// checked, but its tab need not be in front: CancelAndCloseBoxDropEdits clicks a check box while
// the first tab is shown.
void Click(int control) { QTest::mouseClick(Ctl<QWidget>(control), Qt::LeftButton); }

// Row of a frame's top line: the first row whose right half is drawn in
// another colour than the frame's inside.
int FrameTopLine(QWidget* frame)
{
    // The centre pixel stands for the frame's inside, so nothing may be drawn at that point of the
    // frame itself.
    const QImage img = frame->grab().toImage();
    const int inside = img.pixelColor(img.width() / 2, img.height() / 2).lightness();
    for (int y = 0; y < img.height() / 2; ++y) {
        int drawn = 0, span = 0;
        // The caption is at the left end, so scanning the right half keeps its letters from being
        // taken for the line; the last 4 columns are left out to avoid the corner and the right
        // edge. A row counts when at least 90% of it differs: in a frame 200 px wide, x runs from
        // 100 to 195, span is 96, and 87 differing pixels are enough.
        for (int x = img.width() / 2; x < img.width() - 4; ++x, ++span)
            if (std::abs(img.pixelColor(x, y).lightness() - inside) > 20) ++drawn;
        if (drawn * 10 >= span * 9) return y;
    }
    // No line was found. The caller requires a row of at least 4, so -1 fails there.
    return -1;
}

// Rows of the caption's dark ink, near the frame's left end.
std::pair<int, int> CaptionRows(QWidget* frame)
{
    // Columns 4 to 59 are read, so the frame must be at least 60 px wide. Starting at 4 leaves out
    // the frame's own left edge.
    const QImage img = frame->grab().toImage();
    int top = -1, bottom = -1;
    for (int y = 0; y < img.height() / 2; ++y)
        for (int x = 4; x < 60; ++x)
            if (img.pixelColor(x, y).lightness() < 90) {
                // The first dark row fixes the top, while each later one moves the bottom down.
                // One dark pixel is enough for a row, hence the break.
                if (top < 0) top = y;
                bottom = y;
                break;
            }
    // Without any dark ink both values stay -1, and the caller's check that the bottom lies below
    // the line fails.
    return {top, bottom};
}

// Surroundings for the window tests: default settings, a private working directory and an owner
// window. TearDown copes with a test that leaves the settings window open, has closed it, or has
// already deleted main_.
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDefaultSettings();
        ASSERT_TRUE(tmp_.isValid());
        // The old directory is remembered before switching, because Setting.ini is read and
        // written by a relative name and the process must return to where it was.
        old_ = QDir::currentPath();
        QDir::setCurrent(tmp_.path());
        main_ = new QWidget;
        // A known position and size, against which WindowTextsAndShape measures the centring of
        // the settings window.
        main_->setGeometry(0, 0, 1004, 682);
        main_->show();
        RegisterWindow(WinMainNo, main_, nullptr);
    }
    void TearDown() override
    {
        // The settings window is closed while its owner still exists. Pending deferred deletes run
        // next, so no widget is left waiting for deletion when main_ is destroyed.
        if (Win()) PostEvent(WinEvent{EventKind::Close, W, -1});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UnregisterWindow(WinMainNo);
        delete main_;
        // Leaves the temporary directory before tmp_ removes it in its destructor, which runs
        // after TearDown; some platforms refuse to delete a current directory.
        QDir::setCurrent(old_);
    }

    QTemporaryDir tmp_;
    QString old_;
    // Owned by the fixture. A test that deletes it must set it to null, which makes the delete in
    // TearDown do nothing.
    QWidget* main_ = nullptr;
};

// Walks the layout table and compares each entry with the live widget, so a control that was left
// out, moved or put on the wrong page is reported with its number.
TEST_F(SettingsWindowTest, ControlsMatchTheLayoutTable)
{
    OpenSettingsWindow(-1);
    QWidget* win = Win();
    ASSERT_NE(win, nullptr);
    auto* tabs = Ctl<QTabWidget>(SetTabs);
    ASSERT_NE(tabs, nullptr);
    for (size_t i = 0; i < SettingsControlCount; ++i) {
        const ControlDef& d = SettingsControls[i];
        SCOPED_TRACE(d.number);
        QWidget* c = ControlByNumber(W, d.number);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->geometry(), QRect(d.x, d.y, d.w, d.h));
        // A negative parent means the control sits on the window itself; otherwise it must be a
        // direct child of its tab page. Controls drawn inside a group frame are thus siblings of
        // that frame and share its coordinates.
        QWidget* parent = d.parent < 0 ? win : tabs->widget(d.page);
        EXPECT_EQ(c->parentWidget(), parent);
        EXPECT_EQ(c->toolTip(), QString::fromUtf8(d.tooltip));
        const QString text = QString::fromUtf8(d.text);
        // Image controls may also be QLabels, but their text isn't compared with the table.
        if (auto* l = qobject_cast<QLabel*>(c); l && d.kind != ControlKind::Image) {
            EXPECT_EQ(l->text(), text);
        }
        if (auto* b = qobject_cast<QAbstractButton*>(c)) {
            EXPECT_EQ(b->text(), text);
        }
        if (auto* g = qobject_cast<QGroupBox*>(c)) {
            EXPECT_EQ(g->title(), text);
        }
        // Every number, in creation order: the first three tabs and the
        // buttons 63..102, then the tab "Сеть" from 135 on (the numbers
        // between belong to the other windows).
        EXPECT_EQ(d.number, i < 40 ? 63 + int(i) : 135 + int(i - 40));
    }
    // The numbers just outside the two runs must be free in this window. With 64 entries, index 39
    // gives 102, index 40 gives 135 and the last, 63, gives 158.
    EXPECT_FALSE(HasControl(W, 62));
    EXPECT_FALSE(HasControl(W, 103));
    EXPECT_FALSE(HasControl(W, 134));
    EXPECT_EQ(SettingsControlCount, 64u);
}

TEST_F(SettingsWindowTest, WindowTextsAndShape)
{
    OpenSettingsWindow(-1);
    QWidget* win = Win();
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->windowTitle(), "Основные настройки программы");
    EXPECT_EQ(win->size(), QSize(436, 284));
    // Equal minimum and maximum sizes are what make the window impossible to resize.
    EXPECT_EQ(win->minimumSize(), win->maximumSize());
    const Qt::WindowFlags f = win->windowFlags();
    EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
    // It has main_ as its parent and yet is a top-level window: owned by the main window, but
    // neither embedded in it nor blocking it.
    EXPECT_TRUE(win->isWindow());
    EXPECT_TRUE(win->isVisible());
    EXPECT_EQ(win->windowModality(), Qt::NonModal);
    EXPECT_EQ(win->parentWidget(), main_);
    // Horizontal and vertical offsets are added, and 2 px are tolerated because centring halves
    // sizes in whole pixels.
    const QPoint d = win->geometry().center() - main_->geometry().center();
    EXPECT_LE(d.manhattanLength(), 2) << win->geometry().x() << "," << win->geometry().y() << " "
                                      << main_->geometry().x() << "," << main_->geometry().y();

    EXPECT_EQ(Ctl<QWidget>(68)->toolTip(),
              "Время стабилизации в минутах после перехода порога 'датчик3' (д. Колонна), до начала работы  "
              "'клапан1' (Г. Фракция)");
    EXPECT_EQ(Ctl<QWidget>(78)->toolTip(),
              "Порог температуры свыше которого останавливается работа 'клапана 3' (Т. Фракция) и "
              "останавливается вся работа колонки1 (Ректификация)");
    EXPECT_EQ(Ctl<QWidget>(71)->toolTip(), "ШИМ клапана 1 (г. фракция)");
    EXPECT_EQ(Ctl<QWidget>(73)->toolTip(), "Время стабилизации работы 'клапан2' (Спирт)");
    EXPECT_EQ(Ctl<QWidget>(76)->toolTip(), "ШИМ клапана 3 (Т. фракция)");

    auto* tabs = Ctl<QTabWidget>(SetTabs);
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), "Установка");
    EXPECT_EQ(tabs->tabText(1), "Лог");
    EXPECT_EQ(tabs->tabText(2), "График");
    EXPECT_EQ(tabs->tabText(3), "Сеть");
    // Written as escapes because the Latin letters look the same but would not compare equal.
    EXPECT_EQ(Ctl<QPushButton>(SetOk)->text(), "\u041E\u041A");  // Cyrillic О and К

    auto* list = Ctl<QComboBox>(SetColourList);
    const char* items[] = {"Фоновый цвет",       "Цвет линий сетки",           "Текст",
                           "Датчик 1 (ав. ТСА)", "Датчик 2 (ав. Конденсатор)", "Датчик 3 (д. Колонна)",
                           "Датчик 4 (д. Куб)",  "Датчик 5 (д. браги)"};
    ASSERT_EQ(list->count(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(list->itemText(i), QString::fromUtf8(items[i])) << i;
    EXPECT_FALSE(list->isEditable());
    EXPECT_NE(Ctl<QWidget>(SetSwatch)->focusPolicy() & Qt::TabFocus, 0);

    struct {
        int control, min, max;
    } ranges[] = {{71, 0, 100}, {76, 0, 100}, {96, 0, 99}, {98, 0, 59}};
    for (const auto& r : ranges) {
        auto* s = Ctl<QSpinBox>(r.control);
        ASSERT_NE(s, nullptr) << r.control;
        EXPECT_EQ(s->minimum(), r.min) << r.control;
        EXPECT_EQ(s->maximum(), r.max) << r.control;
    }
    // The limits are in tenths of a degree, so the range runs from -55.0 to 125.0.
    EXPECT_EQ(Ctl<LimitSpinBox>(78)->minimum(), -550);
    EXPECT_EQ(Ctl<LimitSpinBox>(78)->maximum(), 1250);
}

// Uses values unlike the defaults and unlike one another where possible, so a field filled from
// the wrong setting shows up.
TEST_F(SettingsWindowTest, FillShowsTheSettings)
{
    ProgSetting.Logic = {1500, 7, 80, 12, 35, 5};
    ProgSetting.Log = {0, 1, 1, 0, 0, 1};
    // Eight different colours, from 0x010203 to 0x081018, so an item holding its neighbour's
    // colour is noticed.
    for (int i = 0; i < 8; ++i) ProgSetting.Graph.Color[i] = 0x010203 * (i + 1);
    ProgSetting.Graph.StoreHour = 23;
    ProgSetting.Graph.StoreMin = 45;
    OpenSettingsWindow(-1);

    EXPECT_EQ(Ctl<QLineEdit>(65)->text(), "1500");
    EXPECT_EQ(Ctl<QLineEdit>(68)->text(), "7");
    EXPECT_EQ(Ctl<QSpinBox>(71)->value(), 80);
    EXPECT_EQ(Ctl<QLineEdit>(73)->text(), "12");
    EXPECT_EQ(Ctl<QSpinBox>(76)->value(), 35);
    EXPECT_EQ(Ctl<LimitSpinBox>(78)->text(), "0.5");
    EXPECT_EQ(Ctl<LimitSpinBox>(78)->position(), 5);
    const int checks[] = {82, 83, 86, 87, 90, 91};
    const bool ticked[] = {false, true, true, false, false, true};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Ctl<QCheckBox>(checks[i])->isChecked(), ticked[i]) << checks[i];
    auto* list = Ctl<QComboBox>(SetColourList);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(list->itemData(i).toInt(), 0x010203 * (i + 1)) << i;
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(SwatchColour(), QColor(0x03, 0x02, 0x01));  // red is the low byte
    EXPECT_EQ(Ctl<QSpinBox>(96)->value(), 23);
    EXPECT_EQ(Ctl<QSpinBox>(98)->value(), 45);
    EXPECT_EQ(Ctl<QTabWidget>(SetTabs)->currentIndex(), 0);
}

// Runs one whole open, edit and OK cycle per case, checking the stored number, the shown text and
// the clamping at both limits.
TEST_F(SettingsWindowTest, ThresholdSpinShowsTenthsAndStepsByArrows)
{
    struct {
        int16_t stored;
        const char* shown;
        Qt::Key key;
        int presses;
        int position;
        const char* after;
    } cases[] = {
        {900, "90.0", Qt::Key_Up, 1, 901, "90.1"},      {5, "0.5", Qt::Key_Down, 6, -1, "-0.1"},
        {-5, "-0.5", Qt::Key_Up, 15, 10, "1.0"},        {1250, "125.0", Qt::Key_Up, 3, 1250, "125.0"},
        {-550, "-55.0", Qt::Key_Down, 1, -550, "-55.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ProgSetting.Logic.Valve3_Termo = c.stored;
        OpenSettingsWindow(-1);
        auto* spin = Ctl<LimitSpinBox>(SetValve3Termo);
        ASSERT_NE(spin, nullptr);
        EXPECT_EQ(spin->text(), c.shown);
        QTest::keyClicks(spin, "7");  // typing does nothing
        EXPECT_EQ(spin->text(), c.shown);
        for (int i = 0; i < c.presses; ++i) QTest::keyClick(spin, c.key);
        EXPECT_EQ(spin->position(), c.position);
        EXPECT_EQ(spin->text(), c.after);
        EXPECT_EQ(ProgSetting.Logic.Valve3_Termo, c.stored);  // not before OK
        Click(SetOk);
        EXPECT_EQ(ProgSetting.Logic.Valve3_Termo, c.position);
        EXPECT_EQ(Win(), nullptr);
        // Win() is already null here, but the closed widget may still be queued for deletion.
        // Flushing the queue gives the next case a clean start.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(SettingsWindowTest, NumberSpinsChangeOnlyByArrowsWithinRange)
{
    // Each number starts at or next to a limit, so that a few presses are enough to reach it and
    // try to pass it.
    ProgSetting.Logic.Valve1_PWM = 100;
    ProgSetting.Logic.Valve3_PWM = 0;
    ProgSetting.Graph.StoreHour = 98;
    ProgSetting.Graph.StoreMin = 59;
    OpenSettingsWindow(-1);
    struct {
        int control;
        Qt::Key key;
        int presses;
        int expected;
    } cases[] = {{71, Qt::Key_Up, 2, 100}, {71, Qt::Key_Down, 3, 97}, {76, Qt::Key_Down, 1, 0},
                 {76, Qt::Key_Up, 4, 4},   {96, Qt::Key_Up, 3, 99},   {98, Qt::Key_Up, 1, 59},
                 {98, Qt::Key_Down, 2, 57}};
    for (const auto& c : cases) {
        auto* spin = Ctl<QSpinBox>(c.control);
        const int before = spin->value();
        // End puts the cursor behind the last digit, so Backspace would remove that digit if the
        // text could be edited.
        QTest::keyClick(spin, Qt::Key_End);
        QTest::keyClick(spin, Qt::Key_Backspace);
        QTest::keyClicks(spin, "1");
        EXPECT_EQ(spin->value(), before) << c.control << ": typing changed the number";
        EXPECT_EQ(spin->text(), QString::number(before)) << c.control;
        for (int i = 0; i < c.presses; ++i) QTest::keyClick(spin, c.key);
        EXPECT_EQ(spin->value(), c.expected) << c.control;
    }
    Click(SetOk);
    EXPECT_EQ(ProgSetting.Logic.Valve1_PWM, 97);
    EXPECT_EQ(ProgSetting.Logic.Valve3_PWM, 4);
    EXPECT_EQ(ProgSetting.Graph.StoreHour, 99);
    EXPECT_EQ(ProgSetting.Graph.StoreMin, 57);
}

TEST_F(SettingsWindowTest, NumberSpinsIgnoreTheWheelAndThePageKeys)
{
    // Values in the middle of the ranges leave room both ways. At a limit, clamping could hide a
    // wheel or page key that still worked.
    ProgSetting.Logic.Valve1_PWM = 50;
    ProgSetting.Logic.Valve3_PWM = 50;
    ProgSetting.Graph.StoreHour = 50;
    ProgSetting.Graph.StoreMin = 30;
    OpenSettingsWindow(-1);
    auto* tabs = Ctl<QTabWidget>(SetTabs);
    const struct {
        int control;
        int tab;
    } spins[] = {{71, 0}, {76, 0}, {96, 2}, {98, 2}};
    for (const auto& c : spins) {
        SCOPED_TRACE(c.control);
        tabs->setCurrentIndex(c.tab);
        auto* spin = Ctl<QSpinBox>(c.control);
        const int before = spin->value();
        // One notch up, one notch down and a fast turn of four notches, since Qt counts 120 per
        // notch.
        for (int notch : {120, -120, 480}) {
            QWheelEvent wheel(QPointF(10, 10), spin->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, notch),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(spin, &wheel);
            EXPECT_EQ(spin->value(), before) << "wheel " << notch;
        }
        spin->setFocus();
        for (Qt::Key key : {Qt::Key_PageUp, Qt::Key_PageDown}) {
            QTest::keyClick(spin, key);
            EXPECT_EQ(spin->value(), before) << "page key";
        }
    }
    Click(SetOk);
    EXPECT_EQ(ProgSetting.Logic.Valve1_PWM, 50);
    EXPECT_EQ(ProgSetting.Logic.Valve3_PWM, 50);
    EXPECT_EQ(ProgSetting.Graph.StoreHour, 50);
    EXPECT_EQ(ProgSetting.Graph.StoreMin, 30);
}

// The caption sits on the frame's top line, about 7 px down, so that the
// controls laid out below it (icon 80, swatch 94) stay inside the frame.
TEST_F(SettingsWindowTest, FrameCaptionsSitOnTheFrameLine)
{
    OpenSettingsWindow(-1);
    const struct {
        int frame;
        int tab;
        int below;  // a control that must lie below the top line
    } frames[] = {{79, 1, 80}, {92, 2, 94}};
    for (const auto& f : frames) {
        SCOPED_TRACE(f.frame);
        // The frame's page is brought to the front before its picture and geometry are read.
        Ctl<QTabWidget>(SetTabs)->setCurrentIndex(f.tab);
        QWidget* frame = Ctl<QWidget>(f.frame);
        const int line = FrameTopLine(frame);
        EXPECT_GE(line, 4);
        EXPECT_LE(line, 9);
        const auto [top, bottom] = CaptionRows(frame);
        EXPECT_LT(top, line) << "the caption crosses the line";
        EXPECT_GT(bottom, line);
        // Both top edges can be compared directly because the frame and the control are children
        // of the same page. The 2 px keep the control clear of the line itself.
        EXPECT_GT(Ctl<QWidget>(f.below)->geometry().top(), frame->geometry().top() + line + 2);
    }
}

// Pixels of the swatch's inside that stand out clearly from its colour.
int PixelsStandingOut(const QColor& fill)
{
    auto* swatch = Ctl<CanvasWidget>(SetSwatch);
    const QImage img = swatch->grab().toImage();
    const QRect inside = swatch->contentsRect();
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            const int d = std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) +
                          std::abs(c.blue() - fill.blue());
            if (d > 250) ++count;
        }
    return count;
}

// Tries dark, light, mid-grey and saturated fills. Mid-grey is the hard one: inverting 128 gives
// 127, a total difference of 3, so a frame drawn by inversion would not count, while black or
// white differs by more than 380.
TEST_F(SettingsWindowTest, SwatchFocusFrameShowsOnAnyColour)
{
    OpenSettingsWindow(2);
    // A widget gets the keyboard focus only in the active window; without this the hasFocus check
    // below would fail.
    QApplication::setActiveWindow(Win());
    auto* swatch = Ctl<CanvasWidget>(SetSwatch);
    const QColor colours[] = {Qt::black, Qt::white, QColor(128, 128, 128), Qt::red, Qt::blue, QColor(255, 255, 0)};
    for (const QColor& c : colours) {
        SCOPED_TRACE(c.name().toStdString());
        FillSwatch(W, SetSwatch, QColorToColour(c));
        // Takes the focus away from the swatch first, so that the count of 0 describes the plain
        // fill and the later count comes from the focus frame alone.
        Ctl<QWidget>(SetColourList)->setFocus();
        EXPECT_EQ(PixelsStandingOut(c), 0) << "no frame without the focus";
        swatch->setFocus();
        ASSERT_TRUE(swatch->hasFocus());
        // A ring around a 36 x 36 inside has over 120 pixels; a visible one
        // stands out over much of it.
        EXPECT_GE(PixelsStandingOut(c), 40);
    }
}

// Covers the conversion of a digit field's text: reading stops at the first non-digit after an
// optional sign, text without leading digits gives 0, and large numbers wrap instead of being
// clamped. So 2147483648 becomes INT32_MIN and 4294967296 becomes 0.
TEST(DecimalFieldValue, ReadsDigitsAndKeepsLow32Bits)
{
    const std::string nines(1000, '9');  // 10^1000 - 1, which is -1 modulo 2^32
    struct {
        std::string text;
        int32_t value;
    } cases[] = {
        {"", 0},
        {"0", 0},
        {"0042", 42},
        {"123", 123},
        {"-5", -5},  // a negative value read from Setting.ini survives the window
        {"+7", 7},
        {"12ab", 12},
        {"abc", 0},
        {"2147483647", 2147483647},
        {"2147483648", INT32_MIN},
        {"4294967295", -1},
        {"4294967296", 0},
        {"99999999999999999999", 1661992959},
        {nines, -1},
    };
    // The text is cut to 24 characters so that a failure doesn't print the thousand nines.
    for (const auto& c : cases) EXPECT_EQ(DecimalFieldValue(c.text), c.value) << c.text.substr(0, 24);
}

// Typing and pasting are refused differently. Each typed key is judged alone, so the digits of a
// mixed string get through; a paste is judged whole, so "4x5" leaves nothing rather than 45.
TEST_F(SettingsWindowTest, DigitFieldsRefuseOtherCharactersTypedOrPasted)
{
    OpenSettingsWindow(-1);
    for (int n : {65, 68, 73}) {
        SCOPED_TRACE(n);
        auto* e = Ctl<QLineEdit>(n);
        e->clear();
        QTest::keyClicks(e, "1a-2 b3.,+");
        EXPECT_EQ(e->text(), "123");
        e->clear();
        QGuiApplication::clipboard()->setText("4x5");
        QTest::keySequence(e, QKeySequence::Paste);
        EXPECT_EQ(e->text(), "");
        QGuiApplication::clipboard()->setText("-45");
        QTest::keySequence(e, QKeySequence::Paste);
        EXPECT_EQ(e->text(), "");
        // The field is still empty after the two refused pastes, so "4560" can come only from this
        // one.
        QGuiApplication::clipboard()->setText("4560");
        QTest::keySequence(e, QKeySequence::Paste);
        EXPECT_EQ(e->text(), "4560");
    }
}

// Checks the three unusual contents OK can meet: a negative number the operator could not have
// typed, an empty field and one too long for 32 bits.
TEST_F(SettingsWindowTest, OkStoresFieldsEmptyAsZeroAndLongAsLowBits)
{
    ProgSetting.Logic.Performance = -5;  // from a hand-edited file: kept as it is
    OpenSettingsWindow(-1);
    auto* f68 = Ctl<QLineEdit>(68);
    f68->selectAll();
    QTest::keyClick(f68, Qt::Key_Delete);
    auto* f73 = Ctl<QLineEdit>(73);
    f73->clear();
    QTest::keyClicks(f73, "99999999999999999999");
    // The field itself holds all 20 digits; the reduction happens on storing. 10^20 - 1 modulo
    // 2^32 is 1661992959.
    EXPECT_EQ(f73->text(), "99999999999999999999");
    Click(SetOk);
    EXPECT_EQ(ProgSetting.Logic.Performance, -5);
    EXPECT_EQ(ProgSetting.Logic.TimeStable, 0);
    EXPECT_EQ(ProgSetting.Logic.Valve2_Stable, 1661992959);
    EXPECT_EQ(Win(), nullptr);
}

// Edits a text field, a spin box and a check box, then leaves by each of the two ways that
// discard. Both must leave ProgSetting at the fixture's defaults.
TEST_F(SettingsWindowTest, CancelAndCloseBoxDropEdits)
{
    for (bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox);
        OpenSettingsWindow(-1);
        QTest::keyClicks(Ctl<QLineEdit>(65), "99");
        QTest::keyClick(Ctl<QSpinBox>(71), Qt::Key_Down);
        Click(SetInfoShow);
        if (closeBox)
            Win()->close();
        else
            Click(SetCancel);
        EXPECT_EQ(Win(), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(ProgSetting.Logic.Performance, 10);
        EXPECT_EQ(ProgSetting.Logic.Valve1_PWM, 100);
        EXPECT_EQ(ProgSetting.Log.InfoShow, 1);
        OpenSettingsWindow(-1);  // built afresh from the settings
        EXPECT_EQ(Ctl<QLineEdit>(65)->text(), "10");
        EXPECT_EQ(Ctl<QSpinBox>(71)->value(), 100);
        EXPECT_TRUE(Ctl<QCheckBox>(SetInfoShow)->isChecked());
        Click(SetCancel);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A second opening call must reuse the window instead of rebuilding it, because rebuilding would
// lose what the operator has typed. The digit is appended to the default 10, giving "105", and one
// press takes 50 to 51.
TEST_F(SettingsWindowTest, ReopeningAnOpenWindowKeepsEditsAndRestoresIt)
{
    OpenSettingsWindow(-1);
    QWidget* first = Win();
    QTest::keyClicks(Ctl<QLineEdit>(65), "5");
    QTest::keyClick(Ctl<QSpinBox>(76), Qt::Key_Up);
    first->showMinimized();
    OpenSettingsWindow(1);
    EXPECT_EQ(Win(), first);
    EXPECT_FALSE(first->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(Ctl<QLineEdit>(65)->text(), "105");
    EXPECT_EQ(Ctl<QSpinBox>(76)->value(), 51);
    EXPECT_EQ(ProgSetting.Logic.Performance, 10);
}

TEST_F(SettingsWindowTest, EachOpenerSelectsItsTab)
{
    struct {
        int first;   // tab of the opening call
        int userTab; // tab the operator switches to before the second call; -1 none
        // No call needs its own mark, -2, because -1 is a real argument here: open without
        // choosing a tab.
        int second;  // tab of the call on the open window; -2 no second call
        int shown;
    } cases[] = {
        {-1, -1, -2, 0},  // menu on a new window: first tab
        {1, -1, -2, 1},   // message list popup: "Лог"
        {2, -1, -2, 2},   // graph popup: "График"
        {1, -1, -1, 1},   // menu on an open window keeps its tab
        {-1, 2, -1, 2},
        {2, -1, 1, 1},
        {1, 0, 2, 2},
    };
    for (const auto& c : cases) {
        // Prints the three inputs of a failing case, since the cases have no names.
        SCOPED_TRACE(testing::Message() << c.first << " " << c.userTab << " " << c.second);
        OpenSettingsWindow(c.first);
        auto* tabs = Ctl<QTabWidget>(SetTabs);
        if (c.userTab >= 0) tabs->setCurrentIndex(c.userTab);
        if (c.second != -2) OpenSettingsWindow(c.second);
        EXPECT_EQ(Ctl<QTabWidget>(SetTabs)->currentIndex(), c.shown);
        Click(SetCancel);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Steps through the list by keyboard, with neighbouring colours always different, so a swatch that
// fails to repaint is caught at the next item.
TEST_F(SettingsWindowTest, SwatchFollowsTheSelectedItem)
{
    const int32_t colours[8] = {0x0000FF, 0x00FF00, 0xFF0000, 0x123456, 0x000000, 0xFFFFFF, 0x808080, 0x00A5FF};
    for (int i = 0; i < 8; ++i) ProgSetting.Graph.Color[i] = colours[i];
    OpenSettingsWindow(2);
    auto* list = Ctl<QComboBox>(SetColourList);
    EXPECT_EQ(SwatchColour(), QColor(255, 0, 0));
    for (int i = 1; i < 8; ++i) {
        QTest::keyClick(list, Qt::Key_Down);
        ASSERT_EQ(list->currentIndex(), i);
        EXPECT_EQ(SwatchColour(), ColourToQColor(colours[i])) << i;
    }
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(SwatchColour(), QColor(255, 0, 0));
}

// Checks both directions of the conversion. 0x563412 has three different bytes, so swapping red
// and blue can't go unnoticed: red is 0x12, green 0x34 and blue 0x56.
TEST(Colours, RedIsTheLowByte)
{
    struct {
        int32_t value;
        QColor colour;
    } cases[] = {{0x000000, QColor(0, 0, 0)},       {0x0000FF, QColor(255, 0, 0)},
                 {0x00FF00, QColor(0, 255, 0)},     {0xFF0000, QColor(0, 0, 255)},
                 {0x563412, QColor(0x12, 0x34, 0x56)}, {0xFFFFFF, QColor(255, 255, 255)}};
    for (const auto& c : cases) {
        EXPECT_EQ(ColourToQColor(c.value), c.colour) << c.value;
        EXPECT_EQ(QColorToColour(c.colour), c.value) << c.value;
    }
}

// A chosen colour lives in the list item's data until it is applied. The test follows it there,
// moves away and back, then cancels and reopens to see the stored colours again.
TEST_F(SettingsWindowTest, ChosenColoursThenCancelLeaveGraphColourUnchanged)
{
    for (int i = 0; i < 8; ++i) ProgSetting.Graph.Color[i] = 0x101010 * i;
    OpenSettingsWindow(2);
    auto* list = Ctl<QComboBox>(SetColourList);
    for (int i = 0; i < 3; ++i) QTest::keyClick(list, Qt::Key_Down);
    QColor startedFrom;
    {
        // The answer is set up before the click, because the chooser opens and is answered while
        // the click is being handled.
        ModalAnswer<QColorDialog> answer([&](QColorDialog* d) {
            startedFrom = d->currentColor();
            d->setCurrentColor(QColor(0x12, 0x34, 0x56));
            d->accept();
        });
        QTest::mouseClick(Ctl<QWidget>(SetSwatch), Qt::LeftButton);
        EXPECT_EQ(answer.answered(), 1);
    }
    // The chooser must start from the selected item's colour: three presses down select item 3,
    // whose colour is 0x101010 * 3.
    EXPECT_EQ(startedFrom, ColourToQColor(0x303030));
    EXPECT_EQ(list->itemData(3).toInt(), 0x563412);
    EXPECT_EQ(SwatchColour(), QColor(0x12, 0x34, 0x56));
    // Another item and back: the unapplied choice is still shown.
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(SwatchColour(), ColourToQColor(0x202020));
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(SwatchColour(), QColor(0x12, 0x34, 0x56));

    Click(SetCancel);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ProgSetting.Graph.Color[i], 0x101010 * i) << i;
    OpenSettingsWindow(2);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Ctl<QComboBox>(SetColourList)->itemData(i).toInt(), 0x101010 * i);
}

// Green is selected in the chooser before it is rejected, so a colour taken without regard to the
// result would be seen. OK is then pressed to prove that nothing was left pending.
TEST_F(SettingsWindowTest, CancelledChooserChangesNothing)
{
    ProgSetting.Graph.Color[0] = 0x0080FF;
    OpenSettingsWindow(2);
    {
        ModalAnswer<QColorDialog> answer([](QColorDialog* d) {
            d->setCurrentColor(Qt::green);
            d->reject();
        });
        QTest::mouseClick(Ctl<QWidget>(SetSwatch), Qt::LeftButton);
        EXPECT_EQ(answer.answered(), 1);
    }
    EXPECT_EQ(Ctl<QComboBox>(SetColourList)->itemData(0).toInt(), 0x0080FF);
    EXPECT_EQ(SwatchColour(), QColor(0xFF, 0x80, 0x00));
    Click(SetOk);
    EXPECT_EQ(ProgSetting.Graph.Color[0], 0x0080FF);
}

TEST_F(SettingsWindowTest, SpaceReleaseOpensChooserOtherInputDoesNot)
{
    OpenSettingsWindow(2);
    auto* swatch = Ctl<QWidget>(SetSwatch);
    {
        // Would answer a chooser that must not appear.
        ModalAnswer<QColorDialog> stray([](QColorDialog* d) { d->reject(); });
        QTest::keyClick(swatch, Qt::Key_A);
        QTest::keyClick(swatch, Qt::Key_Return);
        QTest::mouseClick(swatch, Qt::RightButton);
        QTest::mouseDClick(swatch, Qt::MiddleButton);
        EXPECT_EQ(stray.answered(), 0);
    }

    ModalAnswer<QColorDialog> answer([](QColorDialog* d) {
        d->setCurrentColor(QColor(1, 2, 3));
        d->accept();
    });
    QTest::keyClick(swatch, Qt::Key_Space);
    EXPECT_EQ(answer.answered(), 1);
    // Red goes into the low byte, so the colour 1, 2, 3 is stored as 1 + 512 + 196608 = 197121.
    EXPECT_EQ(Ctl<QComboBox>(SetColourList)->itemData(0).toInt(), 1 + 2 * 256 + 3 * 65536);
    Click(SetApply);
    EXPECT_EQ(ProgSetting.Graph.Color[0], 1 + 2 * 256 + 3 * 65536);
}

// Apply must store without closing. The second round ticks the same box again, showing that the
// window still works and can be applied repeatedly.
TEST_F(SettingsWindowTest, ApplyStoresAndTheWindowStays)
{
    OpenSettingsWindow(1);
    Click(SetInfoShow);  // untick "Отображать в окне" for information
    Click(SetErrFile);
    EXPECT_EQ(ProgSetting.Log.InfoShow, 1);  // the filter changes on apply only
    Click(SetApply);
    // The message filter reads these at the next message.
    EXPECT_EQ(ProgSetting.Log.InfoShow, 0);
    EXPECT_EQ(ProgSetting.Log.ErrFile, 0);
    // A box that wasn't clicked keeps its value.
    EXPECT_EQ(ProgSetting.Log.WarnShow, 1);
    ASSERT_NE(Win(), nullptr);
    EXPECT_TRUE(Win()->isVisible());
    Click(SetInfoShow);
    Click(SetApply);
    EXPECT_EQ(ProgSetting.Log.InfoShow, 1);
}

// Follows the file through Cancel, Apply and OK. The temporary directory starts empty, so the
// file's existence alone tells whether something was written.
TEST_F(SettingsWindowTest, ApplyWritesSettingIni)
{
    OpenSettingsWindow(-1);
    auto* f = Ctl<QLineEdit>(65);
    f->clear();
    QTest::keyClicks(f, "1234");
    Click(SetCancel);
    EXPECT_FALSE(QFile::exists("Setting.ini")) << "nothing is written without OK or Применить";

    OpenSettingsWindow(-1);
    f = Ctl<QLineEdit>(65);
    f->clear();
    QTest::keyClicks(f, "1234");
    EXPECT_FALSE(QFile::exists("Setting.ini"));
    Click(SetApply);
    ASSERT_TRUE(QFile::exists("Setting.ini"));
    const QString first = ReadSettingIni();
    // The leading line break ties the match to the start of a line, so a longer key that merely
    // ends in Performance would not pass.
    EXPECT_TRUE(first.contains("\r\nPerformance = 1234\r\n")) << first.toStdString();
    ASSERT_NE(Win(), nullptr);
    EXPECT_TRUE(Win()->isVisible());
    // With the file removed and no field changed, Apply must still write it again in full, with
    // the same content.
    ASSERT_TRUE(QFile::remove("Setting.ini"));
    Click(SetApply);
    EXPECT_EQ(ReadSettingIni(), first);
    Click(SetOk);
    EXPECT_EQ(ReadSettingIni(), first);
}

// With no main window registered, the settings window must open without a parent and still work.
TEST_F(SettingsWindowTest, OpensWithoutAMainWindow)
{
    UnregisterWindow(WinMainNo);
    OpenSettingsWindow(2);
    ASSERT_NE(Win(), nullptr);
    EXPECT_EQ(Win()->parentWidget(), nullptr);
    EXPECT_EQ(Ctl<QTabWidget>(SetTabs)->currentIndex(), 2);
    Click(SetOk);
    EXPECT_EQ(Win(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Puts the registration back, so TearDown finds the state that SetUp left.
    RegisterWindow(WinMainNo, main_, nullptr);
}

// Deleting the owner also destroys the settings window, its Qt child, without a close event. The
// lookups by number must then give null instead of pointers to freed widgets.
TEST_F(SettingsWindowTest, OwnerGoingAwayLeavesNoDanglingWindow)
{
    OpenSettingsWindow(-1);
    ASSERT_NE(Win(), nullptr);
    UnregisterWindow(WinMainNo);
    delete main_;
    // Keeps TearDown from deleting the main window a second time.
    main_ = nullptr;
    EXPECT_EQ(Win(), nullptr);
    EXPECT_EQ(ControlByNumber(W, SetOk), nullptr);
}

}  // namespace
