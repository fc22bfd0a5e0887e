// The runs through the main window's own buttons, toggles and lamps, with
// an emulated USB relay board as the output device and the readings put
// where the display takes them: what the operator presses and sees, and
// what the relays do.
#include "RelayRig.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include "MainWindowFixture.h"
#include "ModalAnswer.h"
#include "SensorRoles.h"
#include "control/ControlSettings.h"
#include "control/ControlStage.h"
#include "control/Outputs.h"
#include "logic.h"
#include "platform/Resources.h"
#include "platform/SerialPort.h"
#include "records/Settings.h"
#include "watch/Alarm.h"
#include "watch/AlarmSound.h"
#include "windows/RunDisplay.h"
#include "windows/WinNumbers.h"
#include "windows/MainControls.h"

namespace {

std::string portFolder;
std::string PortFolder() { return portFolder; }
int64_t clockMs = 0;
int64_t Clock() { return clockMs; }

class QuietSound : public AlarmSound {
public:
    void startSiren() override { ++sirens; }
    void stopSiren() override {}
    void chime() override { ++chimes; }
    bool takeFailure() override { return false; }
    int sirens = 0, chimes = 0;
};

// Relays of the default pin table: the pulse on 1, the rectification's
// heater on 2, the valves on 3 to 5, the still's heater on 6.
constexpr uint8_t HeaterRelay = 0x02, HeadsRelay = 0x04, StillRelays = 0x3E;

class MainWindowRuns : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        ResetAlarms();
        ResetRuns();
        SetAlarmSound(&sound);
        SetAlarmClock(Clock);
        SetRunClock(Clock);
        clockMs = 1'000'000;
        for (int t : {RunHeadsToggle, RunSpiritToggle, RunTailsToggle}) {
            Control<QPushButton>(WinMainNo, t)->setChecked(false);
            Control<QPushButton>(WinMainNo, t)->setText(QString::fromUtf8(ToggleClosedText));
        }
        ProgSetting.Logic = {1000, 2, 50, 4, 50, 950};
        ProgSetting.WinMain = {500, 500, 780, 900, 900, 100};
        ProgVar.Sensors.PortID = 7;
        readings = {{RoleVent, 300}, {RoleCondenser, 250}, {RoleColumn, 600}};
    }
    void TearDown() override
    {
        ResetRuns();
        ResetAlarms();
        ControlSettings = {};
        ApplyOutputChoice();
        SetPortFolderSource(nullptr);
        SetAlarmSound(nullptr);
        SetAlarmClock(nullptr);
        SetRunClock(nullptr);
        ProgVar.Sensors = {};
    }
    void ChooseBoard()
    {
        ASSERT_TRUE(rig.Ok()) << rig.Error();
        portFolder = rig.Folder();
        SetPortFolderSource(PortFolder);
        ControlSettings.Output = {OutputKind::UsbRelay, 2, 8};
        ApplyOutputChoice();
        ASSERT_TRUE(OutputDeviceAnswers());
    }
    // One tick a second with the readings as they are now, new each tick.
    void Tick(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            clockMs += 1000;
            ProgVar.Sensors.Sensor.clear();
            int64_t id = 1;
            for (const auto& [role, tenths] : readings) {
                SensorParam s;
                s.SetID(id++);
                s.Use = role;
                s.Termo = tenths;
                s.Flag = FlagThermometer | FlagNewTermo;
                ProgVar.Sensors.Sensor.push_back(s);
            }
            MainTick();
        }
    }
    bool Board(uint8_t mask, uint8_t want)
    {
        return rig.Board().WaitUntil([&](const owsim::RelayBoard& b) { return (b.States() & mask) == want; }, 2000);
    }
    // Clicks the button; the text of the message box it brings up, answered with "OK".
    QString Click(int button)
    {
        QString text;
        ModalAnswer<QMessageBox> answer([&](QMessageBox* box) {
            text = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(Control<QPushButton>(WinMainNo, button), Qt::LeftButton);
        return text;
    }
    static int Lamp(int lamp) { return Control<QLabel>(WinMainNo, lamp)->property("lampImage").toInt(); }
    static QString Text(int control) { return Control<QLabel>(WinMainNo, control)->text(); }
    static bool Logged(const std::string& part)
    {
        auto* list = Control<QTreeWidget>(WinMainNo, MainMessageList);
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            for (int c = 0; c < list->columnCount(); ++c)
                if (list->topLevelItem(i)->text(c).contains(QString::fromStdString(part))) return true;
        return false;
    }

    RelayRig rig{8};
    QuietSound sound;
    std::vector<std::pair<uint8_t, int16_t>> readings;
};

TEST_F(MainWindowRuns, StartIsRefusedWithAMessageBoxThatSaysWhy)
{
    struct {
        const char* name;
        bool board;
        std::vector<std::pair<uint8_t, int16_t>> readings;
        const char* says;
    } cases[] = {
        {"no device chosen", false, {{RoleVent, 300}, {RoleCondenser, 250}, {RoleColumn, 600}}, "Устройство вывода"},
        {"the column has no reading", true, {{RoleVent, 300}, {RoleCondenser, 250}}, "Нет показаний датчика"},
        {"an emergency", true, {{RoleVent, 700}, {RoleCondenser, 250}, {RoleColumn, 600}}, "Активна авария"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.board) ChooseBoard();
        readings = c.readings;
        Tick(2);
        const QString text = Click(RunRectStart);
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.says))) << text.toStdString();
        Tick();
        EXPECT_FALSE(RectUnderWay(CurrentRuns().rect));
        EXPECT_EQ(OutputState() & StillRelays, 0);
        if (c.board) {
            EXPECT_TRUE(Board(StillRelays, 0));
        }
        EXPECT_EQ(Text(RunPhaseLabel), "");
        EXPECT_NE(Lamp(LampColumn), 2);
    }
}

TEST_F(MainWindowRuns, StartTurnsTheHeaterOnAtOnceAndStopOff)
{
    ChooseBoard();
    Tick();
    EXPECT_EQ(Click(RunRectStart), "");
    EXPECT_TRUE(Board(HeaterRelay, HeaterRelay)) << "on with the press, before any tick";
    EXPECT_EQ(Text(RunPhaseLabel), "Разгон");
    EXPECT_EQ(Lamp(LampColumn), 2);
    Tick(3);
    EXPECT_TRUE(Board(StillRelays, HeaterRelay)) << "heating: every valve closed";
    EXPECT_EQ(Control<QLineEdit>(WinMainNo, RunDutyField)->text(), "0%");
    EXPECT_EQ(Click(RunRectStop), "");
    EXPECT_TRUE(Board(StillRelays, 0));
    EXPECT_EQ(Text(RunPhaseLabel), "");
    EXPECT_EQ(Lamp(LampColumn), 0);
    EXPECT_TRUE(Logged("Ректификация: остановлена оператором"));
}

TEST_F(MainWindowRuns, AToggleOpensItsValveOnlyDuringARun)
{
    ChooseBoard();
    Tick();
    auto* toggle = Control<QPushButton>(WinMainNo, RunHeadsToggle);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(toggle->isChecked()) << "no run: the toggle is let go at once";
    EXPECT_EQ(toggle->text(), "Закр.");
    Tick(2);
    EXPECT_TRUE(Board(StillRelays, 0)) << "no run: the toggle opens nothing";
    EXPECT_EQ(Lamp(RunHeadsLamp), 0);
    EXPECT_EQ(Click(RunRectStart), "");
    EXPECT_TRUE(Board(StillRelays, HeaterRelay)) << "a toggle pressed before the run opens nothing with it";
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(toggle->text(), "Откр.");
    EXPECT_TRUE(Board(StillRelays, HeaterRelay | HeadsRelay));
    EXPECT_EQ(Lamp(RunHeadsLamp), 2);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(toggle->text(), "Закр.");
    EXPECT_TRUE(Board(StillRelays, HeaterRelay)) << "closed with the release";
    EXPECT_EQ(Lamp(RunHeadsLamp), 0);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(Board(StillRelays, HeaterRelay | HeadsRelay));
    EXPECT_EQ(Click(RunRectStop), "");
    EXPECT_TRUE(Board(StillRelays, 0)) << "stop closes a valve held open by hand";
    EXPECT_EQ(Lamp(RunHeadsLamp), 0);
    EXPECT_FALSE(toggle->isChecked()) << "and lets its toggle go";
    EXPECT_EQ(toggle->text(), "Закр.");
    EXPECT_EQ(Click(RunRectStart), "");
    Tick();
    EXPECT_TRUE(Board(StillRelays, HeaterRelay)) << "the next run opens no forgotten valve";
}

// A restarted copy shows the toggles and targets the record brought, and the
// valve a toggle held open is open again with the run.
TEST_F(MainWindowRuns, ARestartShowsTheTogglesAndTargetsOfTheRecord)
{
    ChooseBoard();
    RunsState restored;
    restored.rect.phase = RectPhase::Spirit;
    restored.rect.haveWorking = true;
    restored.rect.workingTenths = 600;
    restored.hand.heads = true;
    restored.hand.headsTensOfMl = 35;
    restored.hand.spiritMl = 2500;
    RestoreRuns(restored);
    ShowRunHand();
    auto* toggle = Control<QPushButton>(WinMainNo, RunHeadsToggle);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(toggle->text(), "Откр.");
    EXPECT_FALSE(Control<QPushButton>(WinMainNo, RunSpiritToggle)->isChecked());
    EXPECT_EQ(Control<QSpinBox>(WinMainNo, RunHeadsSpin)->value(), 35);
    EXPECT_EQ(Control<QLineEdit>(WinMainNo, RunSpiritField)->text(), "2500");
    Tick();
    EXPECT_TRUE(Board(HeadsRelay, HeadsRelay)) << "the hand-opened valve with the resumed run";
    EXPECT_EQ(CurrentRuns().hand, restored.hand);
}

// Texts 34 and 35 are narrow: however many ml, the digits stay whole and in
// sight, the unit going to the hint when it does not fit beside them.
TEST_F(MainWindowRuns, TheVolumesTakenShowTheirDigitsWhole)
{
    for (const double ml : {35.0, 420.0, 1234.5, 99999.0}) {
        SCOPED_TRACE(ml);
        RunsState r;
        r.rect.phase = RectPhase::Spirit;
        r.rect.headsMl = ml;
        r.rect.spiritMl = ml;
        RestoreRuns(r);
        ShowRuns();
        const QString digits = QString::number(static_cast<int>(ml));
        for (int control : {RunHeadsTaken, RunSpiritTaken}) {
            auto* l = Control<QLabel>(WinMainNo, control);
            EXPECT_TRUE(l->text() == digits + " мл" || (l->text() == digits && l->toolTip() == digits + " мл"))
                << l->text().toStdString();
            EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->contentsRect().width()) << l->text().toStdString();
        }
    }
}

TEST_F(MainWindowRuns, AnEmergencyMidRunTurnsEverythingOffInItsTickAndNothingRestartsBeforeStart)
{
    ChooseBoard();
    Tick();
    EXPECT_EQ(Click(RunRectStart), "");
    QTest::mouseClick(Control<QPushButton>(WinMainNo, RunHeadsToggle), Qt::LeftButton);
    ASSERT_TRUE(Board(StillRelays, HeaterRelay | HeadsRelay));
    readings[0].second = 650;  // the vent tube over its 50.0 °C
    Tick();
    EXPECT_TRUE(EmergencyActive(CurrentAlarms()));
    EXPECT_EQ(OutputState() & StillRelays, 0) << "off within the tick that saw it";
    EXPECT_TRUE(Board(StillRelays, 0));
    EXPECT_EQ(Text(RunPhaseLabel), "Авария");
    EXPECT_EQ(Lamp(RunHeadsLamp), 0);
    EXPECT_GE(sound.sirens, 1);
    readings[0].second = 300;
    Tick(4);
    EXPECT_FALSE(EmergencyActive(CurrentAlarms()));
    EXPECT_TRUE(Board(StillRelays, 0)) << "no restart by itself";
    EXPECT_EQ(Text(RunPhaseLabel), "Авария");
    EXPECT_FALSE(Control<QPushButton>(WinMainNo, RunHeadsToggle)->isChecked()) << "the emergency let the toggle go";
    EXPECT_EQ(Click(RunRectStart), "");
    EXPECT_TRUE(Board(StillRelays, HeaterRelay)) << "Пуск resumes the phase, with no valve opened by a toggle";
    EXPECT_EQ(Text(RunPhaseLabel), "Разгон");
}

TEST_F(MainWindowRuns, TheColumnsThresholdIsAControlPointDuringARunAndAnAlarmIdle)
{
    ChooseBoard();
    readings[2].second = 700;  // under the column's 78.0 °C
    Tick();
    EXPECT_EQ(Click(RunRectStart), "");
    readings[2].second = 800;
    Tick();
    EXPECT_FALSE(RoleAlarmed(CurrentAlarms(), RoleColumn));
    EXPECT_EQ(Lamp(LampColumn), 2) << "the run's green, not the alarm's red";
    EXPECT_FALSE(Logged("Превышен порог"));
    EXPECT_EQ(sound.chimes, 0);
    EXPECT_TRUE(Text(RunPhaseLabel).startsWith("Стабилизация")) << Text(RunPhaseLabel).toStdString();
    EXPECT_EQ(Click(RunRectStop), "");
    Tick();
    EXPECT_TRUE(RoleAlarmed(CurrentAlarms(), RoleColumn)) << "idle, the threshold alarms as ever";
    EXPECT_EQ(Lamp(LampColumn), 1);
    EXPECT_TRUE(Logged("Превышен порог"));
    EXPECT_EQ(sound.chimes, 1);
}

TEST_F(MainWindowRuns, ADistillationRunsToTheStillsThresholdWithoutItsAlarmAndChimesAtTheEnd)
{
    ChooseBoard();
    readings.push_back({RoleStill, 850});
    Tick();
    EXPECT_TRUE(Click(RunRectStart).isEmpty());
    EXPECT_TRUE(Click(RunDistStart).contains("Идёт ректификация")) << "the two exclude each other";
    EXPECT_EQ(Click(RunRectStop), "");
    EXPECT_EQ(Click(RunDistStart), "");
    EXPECT_TRUE(Board(StillRelays, 0x20));
    EXPECT_EQ(Lamp(LampStill), 2);
    readings.back().second = 950;
    Tick();
    EXPECT_TRUE(Board(StillRelays, 0));
    EXPECT_EQ(Lamp(LampStill), 0) << "ended: the threshold is no alarm of the run";
    EXPECT_TRUE(Logged("Дистиляция: завершена"));
    EXPECT_EQ(sound.chimes, 1) << "the process chime, once";
    Tick();
    EXPECT_EQ(Lamp(LampStill), 1) << "idle again: the still over its threshold alarms";
}

}  // namespace
