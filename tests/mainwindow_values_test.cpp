// Main window values: thresholds through the real spins (and their
// autosave), the temperature fields, and the graph placeholder.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <cstring>

#include "DegreeText.h"
#include "logic.h"
#include "MainWindowFixture.h"
#include "ModalAnswer.h"
#include "SensorRoles.h"
#include "platform/Controls.h"
#include "platform/Resources.h"
#include "windows/MainForm.h"
#include "windows/WinFunct.h"
#include "windows/WinFunct_Main.h"
#include "control/ControlStage.h"

namespace {

using MainWindow = MainWindowFixture;

TEST_F(MainWindow, FillLimitsWritesEachThresholdIntoItsSpin)
{
    // The values are in tenths and follow the order of the struct's members: -5 becomes "-0.5",
    // which must keep its sign although the whole part is 0. The fifth value goes to spin 52 and
    // the sixth to spin 54.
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
    // A change made by the user sets this counter to 0, so finding 100 shows that writing the
    // spins from code did not start a save.
    EXPECT_EQ(ProgSetting.SaveCounter, 100) << "filling is not a change";
}

// Pairs a spin with the setting it edits. The pointer to member lets one loop read that setting
// from whatever WinMainSettings object it is applied to.
struct ThresholdCase {
    int spin;
    int16_t WinMainSettings::*value;
};
// Spin 52 belongs to the upper limit and 54 to the lower one. Swapping the two would still
// compile, as both members have the same type.
const ThresholdCase ThresholdSpins[] = {
    {3, &WinMainSettings::d1_Limit},     {7, &WinMainSettings::d2_Limit},
    {17, &WinMainSettings::d3_Limit},    {44, &WinMainSettings::d4_Limit},
    {52, &WinMainSettings::d5_LimitMax}, {54, &WinMainSettings::d5_LimitMin},
};

TEST_F(MainWindow, ArrowsStoreTheThresholdAndStartTheSaveCount)
{
    for (const auto& c : ThresholdSpins) {
        SCOPED_TRACE(c.spin);
        // Called again by hand for each spin, so that every round starts from thresholds of 900
        // and the changes of the round before do not count.
        SetUp();
        auto* spin = Control<LimitSpinBox>(WinMainNo, c.spin);
        // The arrow's rectangle is looked up for the spin at hand, so the click lands on it
        // whatever size the style gives it.
        QTest::mouseClick(spin, Qt::LeftButton, {}, spinArrow(spin, QStyle::SC_SpinBoxUp).center());
        // One step is one tenth: 900 becomes 901, shown as "90.1".
        EXPECT_EQ(spin->position(), 901);
        EXPECT_EQ(spin->text(), "90.1");
        EXPECT_EQ(ProgSetting.WinMain.*(c.value), 901);
        EXPECT_EQ(ProgSetting.SaveCounter, 0);

        // Set to a value other than 0, since otherwise the check below could not tell a restarted
        // count from one left alone.
        ProgSetting.SaveCounter = 5;
        QTest::mouseClick(spin, Qt::LeftButton, {}, spinArrow(spin, QStyle::SC_SpinBoxDown).center());
        QTest::keyClick(spin, Qt::Key_Down);
        QTest::keyClick(spin, Qt::Key_Down);
        // One click and two key presses take three steps from 901 down to 898, which reads "89.8".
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
    // Digits, Backspace, Page Up and the wheel are each ways in which an ordinary spin box could
    // change. None of them may reach the value or the stored setting here.
    QTest::keyClicks(spin, "57");
    QTest::keyClick(spin, Qt::Key_Backspace);
    QTest::keyClick(spin, Qt::Key_PageUp);
    // An angle of 120 is one notch of a common mouse wheel, enough for one step in a spin box that
    // listens to it.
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
    // Puts the first threshold at the top of the range and the second at the bottom, so that a
    // single step in the wrong direction would leave it.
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
    // A step that is refused must not count as a change, or holding an arrow at the end of the
    // range would keep restarting the save count.
    EXPECT_EQ(ProgSetting.SaveCounter, 100);
}

TEST_F(MainWindow, LowerWashThresholdMayPassTheUpperOne)
{
    ProgSetting.WinMain.d5_LimitMax = 300;
    ProgSetting.WinMain.d5_LimitMin = 300;
    FillLimits();
    // Both limits start at 300 and the lower one goes to 301. Neither spin is bounded by the
    // other, and the upper limit is not pushed along.
    QTest::keyClick(Control<LimitSpinBox>(WinMainNo, 54), Qt::Key_Up);
    EXPECT_EQ(ProgSetting.WinMain.d5_LimitMin, 301);
    EXPECT_EQ(ProgSetting.WinMain.d5_LimitMax, 300);
}

TEST_F(MainWindow, ArrowThenTicksSaveOnTheEleventhTick)
{
    auto* spin = Control<LimitSpinBox>(WinMainNo, 17);
    QTest::keyClick(spin, Qt::Key_Up);
    for (int tick = 1; tick <= 10; ++tick) {
        // The key press has set the counter to 0. Ten ticks pass without a save, and the next one
        // writes.
        MainTick();
        EXPECT_EQ(saves(), 0) << "tick " << tick;
    }
    MainTick();
    EXPECT_EQ(saves(), 1);
    // Further ticks must not write again: one change leads to one save, however long the program
    // then runs.
    for (int tick = 0; tick < 20; ++tick) MainTick();
    EXPECT_EQ(saves(), 1);
    EXPECT_EQ(ProgSetting.WinMain.d3_Limit, 901);
}

TEST_F(MainWindow, RunControlsWithoutADeviceChangeNoSetting)
{
    // A copy taken before the clicks, to be compared with the settings at the end.
    const WinMainSettings limits = ProgSetting.WinMain;
    // No output device: every "Пуск" is refused with a box, answered here.
    int boxes = 0;
    for (int b : {30, 31, 32, 33, 46, 47, 56, 57, 24, 27, 29}) {
        // The helper must exist before the click, because a message box runs its own event loop
        // and the click does not return until the box is answered.
        ModalAnswer<QMessageBox> answer([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
        QTest::mouseClick(Control<QPushButton>(WinMainNo, b), Qt::LeftButton);
        boxes += answer.answered();
    }
    // Eleven buttons are pressed but three boxes are expected, so the other eight must do their
    // work, or nothing, without asking.
    EXPECT_EQ(boxes, 3);
    auto* digits = Control<QLineEdit>(WinMainNo, 26);
    QTest::keyClicks(digits, "12a3-");
    // Each key is judged by itself: the letter and the minus are dropped while the digits around
    // them are kept.
    EXPECT_EQ(digits->text(), "123") << "digits only";
    auto* pwm = Control<QSpinBox>(WinMainNo, 23);
    // The old value is selected first, so that the typed digits replace it instead of being added
    // to it.
    pwm->selectAll();
    QTest::keyClicks(pwm, "42");
    EXPECT_EQ(pwm->value(), 42) << "spin 23 takes typing";
    // A further 0 would make 420, which is beyond the maximum. Whether the key is refused or the
    // value cut, the result may not exceed 100.
    QTest::keyClicks(pwm, "0");
    EXPECT_LE(pwm->value(), 100);

    EXPECT_FALSE(Control<QPushButton>(WinMainNo, 24)->isChecked()) << "no run: a toggle is let go at once";
    EXPECT_FALSE(Control<QPushButton>(WinMainNo, 30)->isChecked());
    // Compares all the thresholds at once, so a member added to the struct is covered without a
    // change here.
    EXPECT_EQ(std::memcmp(&limits, &ProgSetting.WinMain, sizeof limits), 0);
    EXPECT_EQ(ProgSetting.SaveCounter, 100);
    for (const WinEvent& e : recorded()) EXPECT_NE(e.kind, EventKind::Menu);
    // Lets go of the toggles and resets the runs, so that no run state is carried into the next
    // test.
    for (int t : {24, 27, 29}) Control<QPushButton>(WinMainNo, t)->setChecked(false);
    ResetRuns();
}

TEST(TemperatureText, Examples)
{
    // The cases sit where the division by ten is delicate: values between -9 and 9 need a leading
    // 0 and their sign, and the ends of int16_t must survive. The magnitude of -32768 does not fit
    // into 16 bits, so it has to be worked out in a wider type.
    const struct {
        int16_t tenths;
        const char* text;
    } cases[] = {{-5, "-0.5 °C"},     {0, "0.0 °C"},       {1250, "125.0 °C"},   {253, "25.3 °C"},
                 {-55, "-5.5 °C"},    {-550, "-55.0 °C"},  {9, "0.9 °C"},        {-1, "-0.1 °C"},
                 {10, "1.0 °C"},      {-10, "-1.0 °C"},    {850, "85.0 °C"},     {32767, "3276.7 °C"},
                 {-32768, "-3276.8 °C"}};
    for (const auto& c : cases) EXPECT_EQ(TemperatureText(c.tenths), c.text) << c.tenths;
}

// Builds a sensor with just the members that the display tests vary. The others, ReadCount among
// them, keep what the constructor gives them, and tests that need them set them afterwards.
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

// Indexed by role, so role 4 gives field 43. Slot 0 holds -1 because a sensor without a role has
// no field, and the loops therefore start at 1.
const int RoleFieldOf[6] = {-1, 2, 6, 16, 43, 51};

TEST_F(MainWindow, ShowTemperaturesWritesEachRoleField)
{
    const uint8_t T = FlagThermometer, N = FlagNewTermo, E = FlagError;
    const struct {
        const char* name;
        intptr_t port;
        std::vector<SensorParam> sensors;
        // Also the expected result where a field must be left alone: with 250 stored but not
        // flagged new, the field still reads what stood here before.
        const char* before;     // text of every field before the call
        const char* after[6];   // per role 1..5
        // Compared sensor by sensor after the call. With two sensors of role 3, the first shows
        // 30.1 and loses its new flag, while the second keeps it because it was not used.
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
        // A port of 0 means that none is open. Then each role field reads "Нет данных" and the
        // sensors are not touched, not even their flags.
        ProgVar.Sensors.PortID = c.port;
        ProgVar.Sensors.Sensor = c.sensors;
        // Every field gets the same known text first, so a field that was rewritten can be told
        // from one that was skipped.
        for (int role = 1; role <= 5; ++role) setField(RoleFieldOf[role], c.before);
        ShowTemperatures();
        for (int role = 1; role <= 5; ++role)
            EXPECT_EQ(fieldText(RoleFieldOf[role]), QString::fromUtf8(c.after[role])) << "role " << role;
        // The sizes must agree before the loop indexes both lists.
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
    // With the flag raised again the stored 700 is taken over. So it is the flag that decides, not
    // a comparison of values.
    ProgVar.Sensors.Sensor[0].Flag |= FlagNewTermo;
    ShowTemperatures();
    EXPECT_EQ(fieldText(43), "70.0 °C");
    // A long text shows its beginning.
    ProgVar.Sensors.PortID = 0;
    ShowTemperatures();
    // setText leaves the cursor at the end, and a line edit scrolls to keep its cursor in view.
    // Moving it to 0 is what keeps the start of a long text visible.
    EXPECT_EQ(Control<QLineEdit>(WinMainNo, 43)->cursorPosition(), 0);
}

// The consumers after the display (history, record, alarms) see what each
// field shows, though the display has cleared FlagNewTermo by then.
TEST_F(MainWindow, ConsumersAfterTheDisplaySeeWhatTheFieldsShow)
{
    // Number and count are compared just for a field that shows a value, so the zeros passed with
    // the other states are not looked at. The field's text is checked against the same tenths,
    // which ties the record to the screen.
    auto expectShown = [&](uint8_t role, FieldShows shows, int16_t tenths, uint32_t count) {
        const RoleShown& r = ShownOfRole(role);
        EXPECT_EQ(r.shows, shows) << "role " << int(role);
        if (shows == FieldShows::Value) {
            EXPECT_EQ(r.tenths, tenths) << "role " << int(role);
            EXPECT_EQ(r.readCount, count) << "role " << int(role);
            EXPECT_EQ(fieldText(RoleFieldOf[role]), QString::fromStdString(TemperatureText(tenths)));
        }
    };
    ProgVar.Sensors.PortID = 0;
    ShowTemperatures();
    for (uint8_t role = 1; role <= 5; ++role) expectShown(role, FieldShows::NoData, 0, 0);

    ProgVar.Sensors.PortID = 1;
    ProgVar.Sensors.Sensor = {sensor(RoleColumn, 783, FlagThermometer | FlagNewTermo, 1),
                              sensor(RoleStill, 912, FlagThermometer | FlagError, 2)};
    ProgVar.Sensors.Sensor[0].ReadCount = 7;
    ShowTemperatures();
    // The flag is gone by now, so a later consumer cannot use it to find new readings. It has to
    // go by the record and its read count.
    EXPECT_EQ(ProgVar.Sensors.Sensor[0].Flag & FlagNewTermo, 0) << "the display still takes the flag";
    expectShown(RoleColumn, FieldShows::Value, 783, 7);
    expectShown(RoleStill, FieldShows::Error, 0, 0);
    expectShown(RoleVent, FieldShows::NotChosen, 0, 0);

    // No new reading: the field keeps its value, and so does what it shows.
    ProgVar.Sensors.Sensor[0].Termo = 800;
    ShowTemperatures();
    // The sensor already holds 800, but without the flag the record stays at 783 with count 7, in
    // step with the field.
    expectShown(RoleColumn, FieldShows::Value, 783, 7);
    ProgVar.Sensors.Sensor[0].Flag |= FlagNewTermo;
    ProgVar.Sensors.Sensor[0].ReadCount = 8;
    ShowTemperatures();
    expectShown(RoleColumn, FieldShows::Value, 800, 8);

    // Roles just outside 1 to 5 must still give a valid entry, since ShownOfRole returns something
    // the caller reads at once.
    EXPECT_EQ(ShownOfRole(0).shows, FieldShows::Nothing) << "no role 0";
    EXPECT_EQ(ShownOfRole(6).shows, FieldShows::Nothing) << "no role 6";
}

// Horizontal extent of the ink of a text in RGB(0, 128, 192) on a grey or
// white background: first and last column with a clearly blue pixel.
std::pair<int, int> inkColumns(const QImage& img)
{
    // Both stay at -1 when the image holds no ink, which callers can test for.
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y) {
            const QColor c = img.pixelColor(x, y);
            // Full ink has 192 - 0 = 192 between blue and red, while grey and white have 0. The
            // limit of 60 keeps edge pixels with about a third of the ink or more and drops
            // fainter ones.
            if (c.blue() - c.red() < 60) continue;
            if (first < 0) first = x;
            last = x;
            // One inked pixel settles the column, so the rest of it need not be read.
            break;
        }
    return {first, last};
}

// Width of the ink of the whole text in font f, drawn with room to spare.
int fullInkWidth(const QString& text, const QFont& f)
{
    const QFontMetrics fm(f);
    // The 40 extra columns leave 20 on each side of the text, which starts at x = 20, so strokes
    // that reach beyond the advance are not cut off.
    QImage img(fm.horizontalAdvance(text) + 40, fm.height() + 8, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(f);
    p.setPen(QColor(0, 128, 192));
    // Drawing at a point places the baseline there, hence the ascent is added to the 4 pixels of
    // space above.
    p.drawText(20, 4 + fm.ascent(), text);
    p.end();
    const auto [first, last] = inkColumns(img);
    // Both columns belong to the ink, so 1 is added: columns 20 to 29 are ten wide.
    return last - first + 1;
}

TEST_F(MainWindow, TextsThatDoNotFitTheirFieldAreDrawnSmallerInTheSameFace)
{
    const uint8_t T = FlagThermometer, N = FlagNewTermo;
    // The order matters for field 51: it shows long texts first and then "5.0 °C", which must
    // bring the full size back. Field 43 is 96 wide and holds "-55.0 °C" at full size, while
    // "-10.0 °C" is too wide for the 84 of field 51.
    const struct {
        const char* name;
        intptr_t port;
        std::vector<SensorParam> sensors;
        int field;
        const char* text;
        bool smaller;  // the text is wider than the field in font 0
    } cases[] = {
        {"no port", 0, {}, 2, "Нет данных", true},
        {"no port", 0, {}, 51, "Нет данных", true},
        {"no sensor with the role", 7, {}, 6, "Не выбран", true},
        {"no sensor with the role", 7, {}, 16, "Не выбран", true},
        {"wash at 100.0", 7, {sensor(RoleWash, 1000, T | N, 1)}, 51, "100.0 °C", true},
        {"wash at -10.0", 7, {sensor(RoleWash, -100, T | N, 1)}, 51, "-10.0 °C", true},
        {"a short text again", 7, {sensor(RoleWash, 50, T | N, 1)}, 51, "5.0 °C", false},
        {"still at -55.0", 7, {sensor(RoleStill, -550, T | N, 1)}, 43, "-55.0 °C", false},
        {"an error", 7, {sensor(RoleStill, 0, T | FlagError, 1)}, 43, "Ошибка", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", field " + std::to_string(c.field));
        ProgVar.Sensors.PortID = c.port;
        ProgVar.Sensors.Sensor = c.sensors;
        ShowTemperatures();
        auto* field = Control<QLineEdit>(WinMainNo, c.field);
        ASSERT_EQ(field->text(), QString::fromUtf8(c.text));
        const QFont f = field->font();
        EXPECT_EQ(f.family(), Font0().family());
        EXPECT_TRUE(f.bold());
        if (c.smaller) {
            EXPECT_LT(f.pointSizeF(), Font0().pointSizeF());
            EXPECT_GE(f.pointSizeF(), 8) << "still readable at a glance";
        } else {
            EXPECT_EQ(f.pointSizeF(), Font0().pointSizeF());
        }
        // The field shows the whole text: as much ink as the text has, and
        // inside the field's frame.
        const QImage img = field->grab().toImage();
        const auto [first, last] = inkColumns(img);
        // Without any ink the width below would be computed from -1 and -1 and mean nothing.
        ASSERT_GE(first, 0);
        // One pixel of slack allows for the different position of the text on the pixel grid in
        // the two drawings.
        EXPECT_GE(last - first + 1, fullInkWidth(field->text(), f) - 1) << "ink from " << first << " to " << last;
        // In a field 84 wide the last ink may stand in column 81, which leaves columns 82 and 83
        // to the frame.
        EXPECT_LE(last, field->width() - 3);
        EXPECT_EQ(field->geometry().size(), c.field == 51 ? QSize(84, 28) : QSize(96, 28)) << "the layout stays";
    }
    ProgVar.Sensors.PortID = 0;
}

// Distance from p to the nearest point of the path.
double distanceToPath(const QPainterPath& path, QPointF p)
{
    double best = 1e9;
    // The path is at most about 594 pixels long, the sum of its straight legs, so 4000 steps lie
    // some 0.15 pixels apart. That is finer than the 0.3 tolerated by the test below.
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
        // Both lines start at the corner, so the angle between them is the one inside the corner.
        const QLineF in(c, points[i - 1]), out(c, points[i + 1]);
        const double a = in.angleTo(out) * M_PI / 180;
        // angleTo runs from 0 to 360 degrees depending on the turn, so the larger of the two
        // possible angles is folded back before it is halved.
        const double half = std::min(a, 2 * M_PI - a) / 2;
        // At (100, 140) the legs meet at about 63.4 degrees, which gives 20 / sin(31.7) - 20, or
        // about 18 pixels.
        const double expected = 20 / std::sin(half) - 20;
        EXPECT_NEAR(distanceToPath(path, c), expected, 0.3) << "corner " << i;
        // The legs themselves are straight: their middles lie on the path.
        const QPointF mid = (points[i - 1] + c) / 2;
        // The rounding at the first corner uses up about 32 pixels of each leg, and the middle of
        // the first leg is 50 away, so this point is clear of the arc.
        EXPECT_LT(distanceToPath(path, mid), 0.3) << "leg " << i;
    }
}

TEST_F(MainWindow, PlaceholderDrawnOnTheGraphArea)
{
    // Reads the canvas's own surface and not a grab of the widget, so that untouched places can be
    // recognised by their alpha of 0.
    const QImage img = Control<CanvasWidget>(WinMainNo, MainGraph)->surface().toImage();
    ASSERT_FALSE(img.isNull());
    auto pixel = [&](int x, int y) { return img.pixelColor(x, y); };
    EXPECT_EQ(pixel(40, 60), QColor(255, 0, 0, 255)) << "start of the stroke";
    EXPECT_EQ(pixel(340, 120), QColor(255, 0, 0, 255)) << "end of the stroke";
    EXPECT_EQ(pixel(100, 140).alpha(), 0) << "corners are rounded";
    EXPECT_EQ(pixel(160, 20).alpha(), 0);
    // The point is 4 left and 3 up from the start, 5 pixels away and behind the first leg. A flat
    // line end would leave it empty.
    EXPECT_GT(pixel(36, 57).alpha(), 100) << "round line end beyond the start";
    EXPECT_EQ(pixel(10, 10).alpha(), 0);

    // The text: black at alpha 100, its top-left corner at (150, 130); the
    // emboldened strokes of font 0 may reach one pixel above the text's box.
    int textPixels = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // Skips empty pixels and those of the red stroke, so that what remains is the black
            // text.
            if (c.alpha() == 0 || c.red() > 0) continue;
            ++textPixels;
            EXPECT_GE(x, 150);
            EXPECT_GE(y, 129);
            EXPECT_LE(c.alpha(), 100);
            // Ends the test at the first misplaced pixel. The checks above have already recorded
            // it, and going on would repeat the failure for each further pixel.
            if (x < 150 || y < 129) return;
        }
    // Without this the loop would also pass on a surface with no text at all.
    EXPECT_GT(textPixels, 500);
}

}  // namespace
