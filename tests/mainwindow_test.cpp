// The main window built from its layout table, driven through its real
// widgets: layout, tab order, fonts, thresholds, temperatures, menus,
// popups, the message list and the graph placeholder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QWheelEvent>
#include <cmath>
#include <vector>

#include "Controls.h"
#include "Main.h"
#include "MainForm.h"
#include "Resources.h"
#include "WinFunct.h"
#include "WinFunct_Main.h"
#include "logic.h"

// Readable QStrings in failure messages.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

std::vector<WinEvent> recorded;

// Sits in front of the window's handler and notes every event it gets.
void recordingHandler(const WinEvent& e)
{
    recorded.push_back(e);
    MainWindowHandler(e);
}

int saves = 0;
void countSave() { ++saves; }

QWidget* mainWindow() { return WindowByNumber(WinMainNo); }
QWidget* control(int n) { return ControlByNumber(WinMainNo, n); }

class MainWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        MakeSharedResources();
        BuildMainWindow();
        PrepareMessageList();
        CreatePopupMenus();
        DrawPlaceholder();  // before the first show, as at start-up
        RegisterWindow(WinMainNo, mainWindow(), recordingHandler);
        mainWindow()->show();
        QApplication::setActiveWindow(mainWindow());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow()));
        SetThresholdSaver(countSave);
    }

    void SetUp() override
    {
        recorded.clear();
        saves = 0;
        ProgVar.Sensors = {};
        ProgSetting.SaveCounter = 100;
        ProgSetting.WinMain = {900, 900, 900, 900, 900, 900};
        FillLimits();
    }
};

const char* expectedClass(ControlKind k)
{
    switch (k) {
    case ControlKind::Panel: return "QFrame";
    case ControlKind::Text:
    case ControlKind::TextRight:
    case ControlKind::TextCenter:
    case ControlKind::Header:
    case ControlKind::Image: return "QLabel";
    case ControlKind::Field:
    case ControlKind::Edit:
    case ControlKind::DigitsEdit: return "QLineEdit";
    case ControlKind::Spin: return "QSpinBox";
    case ControlKind::LimitSpin: return "LimitSpinBox";
    case ControlKind::Button:
    case ControlKind::Toggle: return "QPushButton";
    case ControlKind::Canvas: return "CanvasWidget";
    case ControlKind::ListView: return "QTreeWidget";
    default: return "?";
    }
}

bool takesTabFocus(ControlKind k)
{
    switch (k) {
    case ControlKind::Field:
    case ControlKind::Edit:
    case ControlKind::DigitsEdit:
    case ControlKind::Spin:
    case ControlKind::LimitSpin:
    case ControlKind::Button:
    case ControlKind::Toggle:
    case ControlKind::ListView: return true;
    default: return false;
    }
}

QString widgetText(QWidget* w)
{
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    return {};
}

bool sameFont(const QFont& a, const QFont& b)
{
    return a.family() == b.family() && a.pointSize() == b.pointSize() && a.bold() == b.bold();
}

QRect spinArrow(QAbstractSpinBox* spin, QStyle::SubControl which)
{
    QStyleOptionSpinBox opt;
    opt.initFrom(spin);
    opt.rect = spin->rect();
    opt.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame |
                      QStyle::SC_SpinBoxEditField;
    opt.buttonSymbols = spin->buttonSymbols();
    opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    opt.frame = true;
    return spin->style()->subControlRect(QStyle::CC_SpinBox, &opt, which, spin);
}

// The registered control that holds w (its spin box, not its panel).
int controlNumberOf(QWidget* w)
{
    const auto table = MainFormControls();
    for (QWidget* p = w; p; p = p->parentWidget())
        for (const ControlDef& d : table)
            if (control(d.number) == p && d.kind != ControlKind::Panel) return d.number;
    return -1;
}

TEST_F(MainWindow, SharedFontsImagesAndQtTexts)
{
    EXPECT_EQ(Font0().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(Font0().pointSize(), 16);
    EXPECT_TRUE(Font0().bold());
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(QApplication::font().pointSize(), 8);
    if (TahomaAvailable()) {
        EXPECT_EQ(QFontInfo(Font0()).family(), QStringLiteral("Tahoma"));
        EXPECT_TRUE(QFontInfo(Font0()).bold());
    }
    // 24 x 24 lamps, 16 x 16 message-level icons, all with alpha.
    for (int i = 0; i < 6; ++i) {
        const QImage img = ImageByNumber(i).toImage();
        ASSERT_FALSE(img.isNull()) << i;
        EXPECT_EQ(img.size(), i < 3 ? QSize(24, 24) : QSize(16, 16)) << i;
        EXPECT_TRUE(img.hasAlphaChannel()) << i;
        EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0) << "transparent corner, image " << i;
    }
    // The lamps by the colour at their centre: grey, red, green.
    auto centre = [](int i) { return ImageByNumber(i).toImage().pixelColor(12, 12); };
    EXPECT_LT(std::abs(centre(0).red() - centre(0).green()), 10);
    EXPECT_GT(centre(1).red(), 2 * centre(1).green());
    EXPECT_GT(centre(2).green(), 2 * centre(2).red());
    // Qt's own buttons in Russian.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
}

TEST_F(MainWindow, EveryControlIsBuiltAsItsTableRowSays)
{
    const auto table = MainFormControls();
    ASSERT_EQ(table.size(), 63u);
    QWidget* client = control(MainGraph)->parentWidget();
    for (size_t i = 0; i < table.size(); ++i) {
        const ControlDef& d = table[i];
        SCOPED_TRACE("control " + std::to_string(d.number));
        EXPECT_EQ(d.number, int(i)) << "rows in number order, no gaps";
        QWidget* w = control(d.number);
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->metaObject()->className(), expectedClass(d.kind));
        EXPECT_EQ(w->geometry(), QRect(d.x, d.y, d.w, d.h));
        EXPECT_EQ(w->parentWidget(), d.parent < 0 ? client : control(d.parent));
        EXPECT_EQ(widgetText(w), QString::fromUtf8(d.text));
        if (d.flags & CtlFont0)
            EXPECT_TRUE(sameFont(w->font(), Font0())) << w->font().toString().toStdString();
        else
            EXPECT_FALSE(sameFont(w->font(), Font0()));
        if (d.flags & CtlBlueText) {
            EXPECT_EQ(w->palette().color(QPalette::Text), QColor(0, 128, 192));
        }
        if (d.kind == ControlKind::Image) {
            auto* l = qobject_cast<QLabel*>(w);
            ASSERT_GE(d.image, 0);
            EXPECT_EQ(l->pixmap().toImage(), ImageByNumber(d.image).toImage());
        }
        if (d.kind == ControlKind::TextRight) {
            EXPECT_TRUE(qobject_cast<QLabel*>(w)->alignment() & Qt::AlignRight);
        }
        if (d.kind == ControlKind::Header) {
            EXPECT_TRUE(qobject_cast<QLabel*>(w)->alignment() & Qt::AlignHCenter);
            EXPECT_EQ(w->palette().color(QPalette::Window), QColor(64, 128, 128));
            EXPECT_EQ(w->palette().color(QPalette::WindowText), QColor(Qt::white));
            EXPECT_TRUE(w->autoFillBackground());
        }
    }
}

// A few rows written out again, independently of the table, so that a slip
// in the table itself shows up.
TEST_F(MainWindow, KeyRowsStandWhereTheWindowNeedsThem)
{
    const struct {
        int number;
        QRect geometry;
        int panel;  // -1: window level
    } rows[] = {
        {0, {0, 0, 516, 116}, -1},      {12, {0, 120, 516, 272}, -1}, {40, {0, 396, 516, 116}, -1},
        {49, {0, 516, 516, 148}, -1},   {61, {516, 0, 488, 588}, -1}, {62, {516, 588, 488, 74}, -1},
        {2, {200, 4, 96, 28}, 0},       {3, {372, 4, 96, 28}, 0},     {13, {480, 32, 24, 24}, 12},
        {19, {0, 64, 600, 4}, 12},      {44, {376, 36, 96, 28}, 40},  {51, {112, 56, 84, 28}, 49},
        {54, {376, 76, 96, 28}, 49},    {55, {0, 0, 516, 28}, 49},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.number);
        EXPECT_EQ(control(r.number)->geometry(), r.geometry);
        if (r.panel >= 0) {
            EXPECT_EQ(control(r.number)->parentWidget(), control(r.panel));
        }
    }
    for (int spin : {3, 7, 17, 44, 52, 54}) {
        auto* s = Control<LimitSpinBox>(WinMainNo, spin);
        ASSERT_NE(s, nullptr) << spin;
        EXPECT_EQ(s->minimum(), -550);
        EXPECT_EQ(s->maximum(), 1250);
        EXPECT_TRUE(s->isReadOnly());
    }
    for (int field : {2, 6, 16, 43, 51}) {
        auto* e = Control<QLineEdit>(WinMainNo, field);
        ASSERT_NE(e, nullptr) << field;
        EXPECT_TRUE(e->isReadOnly());
        EXPECT_EQ(e->palette().color(QPalette::Text), QColor(0, 128, 192));
    }
    auto* pwm = Control<QSpinBox>(WinMainNo, 23);
    EXPECT_EQ(pwm->minimum(), 0);
    EXPECT_EQ(pwm->maximum(), 100);
    EXPECT_FALSE(pwm->isReadOnly());
    EXPECT_TRUE(Control<QLineEdit>(WinMainNo, 21)->isReadOnly());
    EXPECT_NE(Control<QLineEdit>(WinMainNo, 21)->palette().color(QPalette::Text), QColor(0, 128, 192));
    EXPECT_EQ(control(19)->palette().color(QPalette::Window), QColor(192, 192, 192));
    for (int toggle : {24, 27, 29}) EXPECT_TRUE(Control<QPushButton>(WinMainNo, toggle)->isCheckable());
    for (int button : {30, 31, 32, 33, 46, 47, 56, 57})
        EXPECT_FALSE(Control<QPushButton>(WinMainNo, button)->isCheckable());
    const struct {
        int image;
        int control;
    } lamps[] = {{1, 10}, {2, 11}, {0, 13}, {0, 37}, {0, 38}, {0, 39}, {0, 48}, {0, 59}, {0, 60}};
    for (const auto& l : lamps)
        EXPECT_EQ(Control<QLabel>(WinMainNo, l.control)->pixmap().toImage(), ImageByNumber(l.image).toImage())
            << l.control;
}

TEST_F(MainWindow, WindowFrameTitleAndMenuBar)
{
    QWidget* win = mainWindow();
    EXPECT_EQ(win->windowTitle(), QStringLiteral("Селвар v 1.0 (билд 2) - тестовая версия"));
    EXPECT_EQ(win->pos(), QPoint(0, 0));
    const Qt::WindowFlags flags = win->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);

    auto* bar = win->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QWidget* client = control(MainGraph)->parentWidget();
    // 1004 x 682 below the menu bar; the window cannot be resized.
    EXPECT_EQ(client->geometry(), QRect(0, bar->height(), 1004, 682));
    EXPECT_GT(bar->height(), 0);
    EXPECT_EQ(win->size(), QSize(1004, 682 + bar->height()));
    EXPECT_EQ(win->minimumSize(), win->maximumSize());

    ASSERT_EQ(bar->actions().size(), 1);
    QMenu* menu = bar->actions()[0]->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QStringLiteral("Настроки"));
    const struct {
        const char* text;
        int command;
    } items[] = {{"Основные", 8}, {"LPT порт", 9}, {"Датчики", 10}};
    ASSERT_EQ(menu->actions().size(), 3);
    for (int i = 0; i < 3; ++i) {
        QAction* a = menu->actions()[i];
        EXPECT_EQ(a->text(), QString::fromUtf8(items[i].text));
        recorded.clear();
        a->trigger();
        ASSERT_EQ(recorded.size(), 1u) << items[i].text;
        EXPECT_EQ(recorded[0].kind, EventKind::Menu);
        EXPECT_EQ(recorded[0].window, WinMainNo);
        EXPECT_EQ(recorded[0].control, items[i].command);
    }
}

TEST_F(MainWindow, TabVisitsTheFocusableControlsInNumberOrder)
{
    std::vector<int> expected;
    for (const ControlDef& d : MainFormControls())
        if (takesTabFocus(d.kind)) expected.push_back(d.number);
    ASSERT_FALSE(expected.empty());

    ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow()));
    control(expected.front())->setFocus(Qt::TabFocusReason);
    std::vector<int> visited;
    for (size_t i = 0; i < expected.size(); ++i) {
        QWidget* f = QApplication::focusWidget();
        ASSERT_NE(f, nullptr);
        visited.push_back(controlNumberOf(f));
        QTest::keyClick(f, Qt::Key_Tab);
    }
    EXPECT_EQ(visited, expected);
    // And round again to the first.
    EXPECT_EQ(controlNumberOf(QApplication::focusWidget()), expected.front());
}

TEST_F(MainWindow, EveryTextFitsItsControlInWineTahoma)
{
    if (!TahomaAvailable()) GTEST_SKIP() << "no Tahoma on this machine; the layout was drawn for it";
    for (const ControlDef& d : MainFormControls()) {
        const QString text = QString::fromUtf8(d.text);
        if (text.isEmpty()) continue;
        SCOPED_TRACE("control " + std::to_string(d.number) + " \"" + d.text + "\"");
        QWidget* w = control(d.number);
        EXPECT_EQ(QFontInfo(w->font()).family(), QStringLiteral("Tahoma"));
        const QFontMetrics fm(w->font());
        // Room that edit frames and button bevels take from the text.
        const int padding = d.kind == ControlKind::Button || d.kind == ControlKind::Toggle ? 8
                            : d.kind == ControlKind::Field                                 ? 8
                                                                                           : 0;
        EXPECT_LE(fm.horizontalAdvance(text) + padding, d.w);
        EXPECT_LE(fm.height(), d.h);
    }
}

TEST_F(MainWindow, FillLimitsWritesEachThresholdIntoItsSpin)
{
    ProgSetting.WinMain = {-5, 5, -10, 1250, -550, 0};
    FillLimits();
    const struct {
        int spin;
        const char* text;
        int position;
    } expected[] = {{3, "-0.5", -5},     {7, "0.5", 5},       {17, "-1.0", -10},
                    {44, "125.0", 1250}, {52, "-55.0", -550}, {54, "0.0", 0}};
    for (const auto& e : expected) {
        auto* spin = Control<LimitSpinBox>(WinMainNo, e.spin);
        EXPECT_EQ(spin->text(), e.text) << e.spin;
        EXPECT_EQ(spin->position(), e.position) << e.spin;
    }
    EXPECT_EQ(ProgSetting.SaveCounter, 100) << "filling is not a change";
}

struct ThresholdCase {
    int spin;
    int16_t WinMainSettings::*value;
};
const ThresholdCase ThresholdSpins[] = {
    {3, &WinMainSettings::d1_Limit},     {7, &WinMainSettings::d2_Limit},
    {17, &WinMainSettings::d3_Limit},    {44, &WinMainSettings::d4_Limit},
    {52, &WinMainSettings::d5_LimitMax}, {54, &WinMainSettings::d5_LimitMin},
};

TEST_F(MainWindow, ArrowsStoreTheThresholdAndStartTheSaveCount)
{
    for (const auto& c : ThresholdSpins) {
        SCOPED_TRACE(c.spin);
        SetUp();
        auto* spin = Control<LimitSpinBox>(WinMainNo, c.spin);
        QTest::mouseClick(spin, Qt::LeftButton, {}, spinArrow(spin, QStyle::SC_SpinBoxUp).center());
        EXPECT_EQ(spin->position(), 901);
        EXPECT_EQ(spin->text(), "90.1");
        EXPECT_EQ(ProgSetting.WinMain.*(c.value), 901);
        EXPECT_EQ(ProgSetting.SaveCounter, 0);

        ProgSetting.SaveCounter = 5;
        QTest::mouseClick(spin, Qt::LeftButton, {}, spinArrow(spin, QStyle::SC_SpinBoxDown).center());
        QTest::keyClick(spin, Qt::Key_Down);
        QTest::keyClick(spin, Qt::Key_Down);
        EXPECT_EQ(spin->text(), "89.8");
        EXPECT_EQ(ProgSetting.WinMain.*(c.value), 898);
        EXPECT_EQ(ProgSetting.SaveCounter, 0) << "every change starts the count again";
        // The other thresholds stay.
        for (const auto& other : ThresholdSpins)
            if (other.spin != c.spin) {
                EXPECT_EQ(ProgSetting.WinMain.*(other.value), 900) << other.spin;
            }
    }
}

TEST_F(MainWindow, ThresholdTextIsReadOnlyAndOnlyArrowsStep)
{
    auto* spin = Control<LimitSpinBox>(WinMainNo, 3);
    spin->setFocus();
    QTest::keyClicks(spin, "57");
    QTest::keyClick(spin, Qt::Key_Backspace);
    QTest::keyClick(spin, Qt::Key_PageUp);
    QWheelEvent wheel(QPointF(10, 10), spin->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(spin, &wheel);
    EXPECT_EQ(spin->text(), "90.0");
    EXPECT_EQ(spin->position(), 900);
    EXPECT_EQ(ProgSetting.WinMain.d1_Limit, 900);
    EXPECT_EQ(ProgSetting.SaveCounter, 100);
}

TEST_F(MainWindow, ArrowAtTheEndOfTheRangeChangesNothing)
{
    ProgSetting.WinMain = {1250, -550, 900, 900, 900, 900};
    FillLimits();
    auto* top = Control<LimitSpinBox>(WinMainNo, 3);
    auto* bottom = Control<LimitSpinBox>(WinMainNo, 7);
    QTest::mouseClick(top, Qt::LeftButton, {}, spinArrow(top, QStyle::SC_SpinBoxUp).center());
    QTest::keyClick(top, Qt::Key_Up);
    QTest::keyClick(bottom, Qt::Key_Down);
    EXPECT_EQ(top->text(), "125.0");
    EXPECT_EQ(bottom->text(), "-55.0");
    EXPECT_EQ(ProgSetting.WinMain.d1_Limit, 1250);
    EXPECT_EQ(ProgSetting.WinMain.d2_Limit, -550);
    EXPECT_EQ(ProgSetting.SaveCounter, 100);
}

TEST_F(MainWindow, LowerWashThresholdMayPassTheUpperOne)
{
    ProgSetting.WinMain.d5_LimitMax = 300;
    ProgSetting.WinMain.d5_LimitMin = 300;
    FillLimits();
    QTest::keyClick(Control<LimitSpinBox>(WinMainNo, 54), Qt::Key_Up);
    EXPECT_EQ(ProgSetting.WinMain.d5_LimitMin, 301);
    EXPECT_EQ(ProgSetting.WinMain.d5_LimitMax, 300);
}

TEST_F(MainWindow, ArrowThenTicksSaveOnTheEleventhTick)
{
    auto* spin = Control<LimitSpinBox>(WinMainNo, 17);
    QTest::keyClick(spin, Qt::Key_Up);
    for (int tick = 1; tick <= 10; ++tick) {
        MainTick();
        EXPECT_EQ(saves, 0) << "tick " << tick;
    }
    MainTick();
    EXPECT_EQ(saves, 1);
    for (int tick = 0; tick < 20; ++tick) MainTick();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(ProgSetting.WinMain.d3_Limit, 901);
}

TEST_F(MainWindow, ControlsWithoutBehaviourChangeNothing)
{
    const WinMainSettings limits = ProgSetting.WinMain;
    for (int b : {30, 31, 32, 33, 46, 47, 56, 57, 24, 27, 29})
        QTest::mouseClick(Control<QPushButton>(WinMainNo, b), Qt::LeftButton);
    auto* digits = Control<QLineEdit>(WinMainNo, 26);
    QTest::keyClicks(digits, "12a3-");
    EXPECT_EQ(digits->text(), "123") << "digits only";
    auto* pwm = Control<QSpinBox>(WinMainNo, 23);
    pwm->selectAll();
    QTest::keyClicks(pwm, "42");
    EXPECT_EQ(pwm->value(), 42) << "spin 23 takes typing";
    QTest::keyClicks(pwm, "0");
    EXPECT_LE(pwm->value(), 100);

    EXPECT_TRUE(Control<QPushButton>(WinMainNo, 24)->isChecked()) << "a toggle keeps its pressed look";
    EXPECT_FALSE(Control<QPushButton>(WinMainNo, 30)->isChecked());
    EXPECT_EQ(std::memcmp(&limits, &ProgSetting.WinMain, sizeof limits), 0);
    EXPECT_EQ(ProgSetting.SaveCounter, 100);
    for (const WinEvent& e : recorded) EXPECT_NE(e.kind, EventKind::Menu);
    for (int t : {24, 27, 29}) Control<QPushButton>(WinMainNo, t)->setChecked(false);
}

TEST(TemperatureText, Examples)
{
    const struct {
        int16_t tenths;
        const char* text;
    } cases[] = {{-5, "-0.5 °C"},     {0, "0.0 °C"},       {1250, "125.0 °C"},   {253, "25.3 °C"},
                 {-55, "-5.5 °C"},    {-550, "-55.0 °C"},  {9, "0.9 °C"},        {-1, "-0.1 °C"},
                 {10, "1.0 °C"},      {-10, "-1.0 °C"},    {850, "85.0 °C"},     {32767, "3276.7 °C"},
                 {-32768, "-3276.8 °C"}};
    for (const auto& c : cases) EXPECT_EQ(TemperatureText(c.tenths), c.text) << c.tenths;
}

SensorParam sensor(uint8_t role, int16_t termo, uint8_t flag, int64_t id)
{
    SensorParam s;
    s.SetID(id);
    s.Use = role;
    s.Termo = termo;
    s.Flag = flag;
    return s;
}

QString fieldText(int field) { return Control<QLineEdit>(WinMainNo, field)->text(); }
void setField(int field, const char* text) { Control<QLineEdit>(WinMainNo, field)->setText(QString::fromUtf8(text)); }

const int RoleFieldOf[6] = {-1, 2, 6, 16, 43, 51};

TEST_F(MainWindow, ShowTemperaturesWritesEachRoleField)
{
    const uint8_t T = FlagThermometer, N = FlagNewTermo, E = FlagError;
    const struct {
        const char* name;
        intptr_t port;
        std::vector<SensorParam> sensors;
        const char* before;     // text of every field before the call
        const char* after[6];   // per role 1..5
        std::vector<uint8_t> flagsAfter;
    } cases[] = {
        {"no port: whatever the sensors hold",
         0,
         {sensor(1, 250, T | N, 1), sensor(2, 0, T | E, 2), sensor(3, 10, T | N, 3)},
         "23.0 °C",
         {"", "Нет данных", "Нет данных", "Нет данных", "Нет данных", "Нет данных"},
         {T | N, T | E, T | N}},
        {"port open, no sensor has a role",
         7,
         {sensor(0, 250, T | N, 1)},
         "Нет данных",
         {"", "Не выбран", "Не выбран", "Не выбран", "Не выбран", "Не выбран"},
         {T | N}},
        {"new readings are written once and their flag cleared",
         7,
         {sensor(1, -5, T | N, 1), sensor(2, 0, T | N, 2), sensor(3, 1250, T | N, 3), sensor(4, 784, T | N, 4),
          sensor(5, -550, T | N, 5)},
         "Нет данных",
         {"", "-0.5 °C", "0.0 °C", "125.0 °C", "78.4 °C", "-55.0 °C"},
         {T, T, T, T, T}},
        {"an error wins over a new reading and leaves the flags",
         7,
         {sensor(1, 250, T | N | E, 1), sensor(2, 250, T | E, 2)},
         "Нет данных",
         {"", "Ошибка", "Ошибка", "Не выбран", "Не выбран", "Не выбран"},
         {T | N | E, T | E}},
        {"no new reading: the field keeps its text",
         7,
         {sensor(1, 250, T, 1), sensor(5, 250, T, 5)},
         "Нет данных",
         {"", "Нет данных", "Не выбран", "Не выбран", "Не выбран", "Нет данных"},
         {T, T}},
        {"two sensors of one role: the first in the list",
         7,
         {sensor(0, 999, T | N, 9), sensor(3, 301, T | N, 1), sensor(3, 402, T | N, 2)},
         "x",
         {"", "Не выбран", "Не выбран", "30.1 °C", "Не выбран", "Не выбран"},
         {T | N, T, T | N}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgVar.Sensors.PortID = c.port;
        ProgVar.Sensors.Sensor = c.sensors;
        for (int role = 1; role <= 5; ++role) setField(RoleFieldOf[role], c.before);
        ShowTemperatures();
        for (int role = 1; role <= 5; ++role)
            EXPECT_EQ(fieldText(RoleFieldOf[role]), QString::fromUtf8(c.after[role])) << "role " << role;
        ASSERT_EQ(ProgVar.Sensors.Sensor.size(), c.flagsAfter.size());
        for (size_t i = 0; i < c.flagsAfter.size(); ++i)
            EXPECT_EQ(ProgVar.Sensors.Sensor[i].Flag, c.flagsAfter[i]) << "sensor " << i;
    }
}

TEST_F(MainWindow, AReadingIsShownOncePerNewValue)
{
    ProgVar.Sensors.PortID = 3;
    ProgVar.Sensors.Sensor = {sensor(RoleStill, 612, FlagNewTermo, 1)};
    ShowTemperatures();
    EXPECT_EQ(fieldText(43), "61.2 °C");
    ProgVar.Sensors.Sensor[0].Termo = 700;  // changed but not flagged new
    ShowTemperatures();
    EXPECT_EQ(fieldText(43), "61.2 °C");
    ProgVar.Sensors.Sensor[0].Flag |= FlagNewTermo;
    ShowTemperatures();
    EXPECT_EQ(fieldText(43), "70.0 °C");
    // A long text shows its beginning.
    ProgVar.Sensors.PortID = 0;
    ShowTemperatures();
    EXPECT_EQ(Control<QLineEdit>(WinMainNo, 43)->cursorPosition(), 0);
}

// Runs f once the popup menu is up and returns which popup it was.
QMenu* whilePopupShown(std::function<void()> open, bool choose)
{
    QMenu* seen = nullptr;
    QTimer::singleShot(50, [&] {
        seen = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!seen) return;
        if (choose) {
            QTest::keyClick(seen, Qt::Key_Down);
            QTest::keyClick(seen, Qt::Key_Return);
        } else {
            seen->close();
        }
    });
    // Fallback so that a missing popup cannot hang the test.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (auto* m = QApplication::activePopupWidget()) m->close();
    });
    guard.start(3000);
    open();
    QTest::qWait(100);
    return seen;
}

void rightClickOn(QWidget* w)
{
    QWindow* window = mainWindow()->windowHandle();
    QTest::mouseClick(window, Qt::RightButton, {}, w->mapTo(mainWindow(), w->rect().center()));
}

TEST_F(MainWindow, RightClickOnTheGraphOpensPopup10)
{
    ASSERT_NE(PopupMenu(10), nullptr);
    QMenu* shown = whilePopupShown([] { rightClickOn(control(MainGraph)); }, true);
    EXPECT_EQ(shown, PopupMenu(10));
    ASSERT_EQ(PopupMenu(10)->actions().size(), 1);
    EXPECT_EQ(PopupMenu(10)->actions()[0]->text(), QStringLiteral("Настройки"));
    bool chosen = false;
    for (const WinEvent& e : recorded)
        if (e.kind == EventKind::Menu && e.control == 0) chosen = true;
    EXPECT_TRUE(chosen) << "command 0 reaches the window's handler";
}

TEST_F(MainWindow, RightClickOnTheMessageListOpensPopup11)
{
    ASSERT_NE(PopupMenu(11), nullptr);
    QMenu* shown = whilePopupShown([] { rightClickOn(Control<QTreeWidget>(WinMainNo, MainMessageList)->viewport()); }, true);
    EXPECT_EQ(shown, PopupMenu(11));
    bool chosen = false;
    for (const WinEvent& e : recorded)
        if (e.kind == EventKind::Menu && e.control == 1) chosen = true;
    EXPECT_TRUE(chosen) << "command 1 reaches the window's handler";
}

TEST_F(MainWindow, PopupMenusHoldTheirCommands)
{
    const struct {
        int popup;
        std::vector<std::pair<int, const char*>> items;  // command -1: separator
    } popups[] = {
        {10, {{0, "Настройки"}}},
        {11, {{1, "Настройки"}}},
        {12,
         {{2, "Не назначено"}, {-1, ""}, {3, "ав. ТСА"}, {4, "ав. Конденсатор"}, {5, "д. Колонна"},
          {6, "д. Куб"}, {7, "д. браги"}}},
    };
    for (const auto& p : popups) {
        QMenu* m = PopupMenu(p.popup);
        ASSERT_NE(m, nullptr) << p.popup;
        ASSERT_EQ(m->actions().size(), qsizetype(p.items.size())) << p.popup;
        for (size_t i = 0; i < p.items.size(); ++i) {
            QAction* a = m->actions()[int(i)];
            if (p.items[i].first < 0) {
                EXPECT_TRUE(a->isSeparator());
                continue;
            }
            EXPECT_EQ(a->data().toInt(), p.items[i].first);
            EXPECT_EQ(a->text(), QString::fromUtf8(p.items[i].second));
        }
    }
}

TEST_F(MainWindow, CloseBoxEndsTheEventLoopAndKeepsTheWindow)
{
    QEventLoop loop;
    QTimer::singleShot(0, [] { mainWindow()->close(); });
    QTimer::singleShot(3000, &loop, [&] { loop.exit(99); });
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_TRUE(mainWindow()->isVisible()) << "the loop's owner ends the program, not the close box";
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.back().kind, EventKind::Close);
}

TEST_F(MainWindow, MessageListHasOneHeaderlessColumnAndTipsForCutRows)
{
    auto* list = Control<QTreeWidget>(WinMainNo, MainMessageList);
    EXPECT_TRUE(list->header()->isHidden());
    EXPECT_EQ(list->columnCount(), 1);
    EXPECT_EQ(list->columnWidth(0), 458);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);

    // Rows as the message log appends them.
    const QString shortText = QStringLiteral("[14:05:09]  Найдено 2  '1-Wire' устройства");
    const QString longText =
        QStringLiteral("[14:05:09]  В программе обнаружена ошибка и она будет перезапущена. Подробности - "
                       "Билд: 2; Строка: 120; Файл 'Sensor.cpp'; Ошибка: Invalid memory access");
    for (const QString& t : {shortText, longText}) {
        auto* item = new QTreeWidgetItem(list, QStringList{t});
        item->setIcon(0, QIcon(ImageByNumber(3)));
    }
    auto tipAt = [&](int row) {
        QToolTip::hideText();  // hides after a short delay
        for (int i = 0; i < 150 && QToolTip::isVisible(); ++i) QTest::qWait(20);
        const QRect r = list->visualItemRect(list->topLevelItem(row));
        QHelpEvent help(QEvent::ToolTip, r.center(), list->viewport()->mapToGlobal(r.center()));
        QApplication::sendEvent(list->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipAt(0), QString()) << "a row that fits has no tooltip";
    EXPECT_EQ(tipAt(1), longText);
    QToolTip::hideText();
    list->clear();
}

// Distance from p to the nearest point of the path.
double distanceToPath(const QPainterPath& path, QPointF p)
{
    double best = 1e9;
    for (int i = 0; i <= 4000; ++i) {
        const QPointF q = path.pointAtPercent(i / 4000.0);
        best = std::min(best, std::hypot(q.x() - p.x(), q.y() - p.y()));
    }
    return best;
}

TEST(Placeholder, ZigzagWithCornersRoundedToRadius20)
{
    const QPainterPath path = PlaceholderPath();
    EXPECT_EQ(path.elementAt(0), QPointF(40, 60));
    EXPECT_EQ(path.currentPosition(), QPointF(340, 120));
    const QPointF points[] = {{40, 60}, {100, 140}, {160, 20}, {220, 180}, {280, 80}, {340, 120}};
    for (int i = 1; i <= 4; ++i) {
        // A corner rounded to radius r stays r / sin(a/2) - r away from the
        // corner point, a being the angle between its two legs.
        const QPointF c = points[i];
        const QLineF in(c, points[i - 1]), out(c, points[i + 1]);
        const double a = in.angleTo(out) * M_PI / 180;
        const double half = std::min(a, 2 * M_PI - a) / 2;
        const double expected = 20 / std::sin(half) - 20;
        EXPECT_NEAR(distanceToPath(path, c), expected, 0.3) << "corner " << i;
        // The legs themselves are straight: their middles lie on the path.
        const QPointF mid = (points[i - 1] + c) / 2;
        EXPECT_LT(distanceToPath(path, mid), 0.3) << "leg " << i;
    }
}

TEST_F(MainWindow, PlaceholderDrawnOnTheGraphArea)
{
    const QImage img = Control<CanvasWidget>(WinMainNo, MainGraph)->surface().toImage();
    ASSERT_FALSE(img.isNull());
    auto pixel = [&](int x, int y) { return img.pixelColor(x, y); };
    EXPECT_EQ(pixel(40, 60), QColor(255, 0, 0, 255)) << "start of the stroke";
    EXPECT_EQ(pixel(340, 120), QColor(255, 0, 0, 255)) << "end of the stroke";
    EXPECT_EQ(pixel(100, 140).alpha(), 0) << "corners are rounded";
    EXPECT_EQ(pixel(160, 20).alpha(), 0);
    EXPECT_GT(pixel(36, 57).alpha(), 100) << "round line end beyond the start";
    EXPECT_EQ(pixel(10, 10).alpha(), 0);

    // The text: black at alpha 100, its top-left corner at (150, 130).
    int textPixels = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.alpha() == 0 || c.red() > 0) continue;
            ++textPixels;
            EXPECT_GE(x, 150);
            EXPECT_GE(y, 130);
            EXPECT_LE(c.alpha(), 100);
            if (x < 150 || y < 130) return;
        }
    EXPECT_GT(textPixels, 500);
}

}  // namespace
