// Bus faults end to end: the program's start-up in this process, in a
// program folder whose COM1 links to the emulator, the main window's own
// one-second timer polling three thermometers, and the emulator breaking
// the bus in the ways a column's wiring does. Every tick is stamped when it
// starts and right after MainTick, and the five temperature fields are read
// then, as the operator sees them for that second.
//
// For each fault: the tick keeps its rhythm within what the driver's time
// limits allow, the fields say what the program promises (the last value,
// "Ошибка", "Нет данных"), never a value the sensor did not have, and once
// the fault is gone the readings come back.
#include <gtest/gtest.h>
#include <unistd.h>

// The emulator's headers first: its counters have a member named like Qt's
// `slots` macro.
#include "SimMemoryPort.h"
#include "SimPty.h"

#include <QComboBox>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "logic.h"
#include "Main.h"
#include "ModalAnswer.h"
#include "ScratchFolder.h"
#include "TickRhythm.h"
#include "bus/OWire_Module.h"
#include "bus/Sensor.h"
#include "platform/Controls.h"
#include "platform/SerialPort.h"
#include "windows/MainForm.h"
#include "windows/WinFunct.h"

namespace {

// --- Time limits ---------------------------------------------------------

// The longest one tick may take by the driver's time limits: per sensor and
// step at most two selects (reset echo 32 ms plus its 2 ms look, the Match
// ROM byte 38 ms, the eight code bytes 52 ms), one scratchpad read (command
// 38 ms, nine bytes 54 ms) and one Convert T (38 ms).
constexpr int SelectMs = 32 + 2 + 38 + 52;
constexpr int SensorStepMs = 2 * SelectMs + (38 + 54) + 38;
constexpr int TickMs = 1000;
// The machine is shared and tests run in parallel.
constexpr int SchedulingMarginMs = 250;

// --- The bus -------------------------------------------------------------

const owsim::Rom Column = owsim::MakeRom(0x28, 0x00C0FFEE01);  // DS18B20, role 3
const owsim::Rom Still = owsim::MakeRom(0x10, 0x0000AB0002);   // DS18S20, role 4
const owsim::Rom Wash = owsim::MakeRom(0x28, 0x00C0FFEE03);    // DS18B20, role 5
constexpr int SensorCount = 3;
constexpr RhythmLimits Rhythm{TickMs, SensorCount * SensorStepMs, SchedulingMarginMs};

std::string Id(const owsim::Rom& rom) { return std::to_string(SnToId(SimSn(rom))); }

// The thresholds out of the way of every reading: the matrix is about the
// bus, not the alarms.
std::string SettingIni()
{
    return "\xEF\xBB\xBF\r\n"
           "[WinMain]\r\nd1_Limit = 1250\r\nd2_Limit = 1250\r\nd3_Limit = 1250\r\nd4_Limit = 1250\r\n"
           "d5_LimitMax = 1250\r\nd5_LimitMin = -550\r\n"
           "[Sensor]\r\nNumPort = 1\r\nSerial = 0\r\nSensorsCount = 3\r\n"
           "ID_1 = " + Id(Column) + "\r\nUse_1 = 3\r\n"
           "ID_2 = " + Id(Still) + "\r\nUse_2 = 4\r\n"
           "ID_3 = " + Id(Wash) + "\r\nUse_3 = 5\r\n";
}

// The five temperature fields in window order: vent, condenser, column,
// still, wash.
constexpr int Fields[5] = {MainVentTemp, MainCondenserTemp, MainColumnTemp, MainStillTemp, MainWashTemp};
using FieldTexts = std::array<std::string, 5>;

struct Tick {
    FieldTexts texts;  // right after MainTick
};

std::string FieldText(int field) { return Control<QLineEdit>(WinMainNo, field)->text().toStdString(); }

// --- The table -----------------------------------------------------------

// What a field must say; nullptr: anything.
constexpr const char* NotChosen = "Не выбран";
constexpr const char* NoData = "Нет данных";
constexpr const char* Error = "Ошибка";

struct Expect {
    const char* vent = NotChosen;
    const char* condenser = NotChosen;
    const char* column = nullptr;
    const char* still = nullptr;
    const char* wash = nullptr;
};

// Actions, done right after a tick: an emulator command ("temp ...",
// "fault ...", "remove ...", "add ..."), or
//   "vanish" / "return"   the port vanishes like an unplugged USB adapter /
//                         comes back as a new device behind the same COM1
//   "choose <n>"          the operator chooses the port COM<n> again
struct Step {
    std::vector<std::string> actions;
    int ticks;          // real ticks to wait after the actions
    bool everyTick;     // the expectation holds at every one of them, else at the last
    Expect expect;
};

struct BusFault {
    const char* name;
    std::vector<Step> steps;
};

const std::string ColumnRom = owsim::RomText(Column);
const std::string StillRom = owsim::RomText(Still);
const std::string WashRom = owsim::RomText(Wash);

// Rows run in this order on one running program; each starts where the one
// before ended (the temperatures of its last step).
const std::vector<BusFault>& Matrix()
{
    static const std::vector<BusFault> rows = {
        {"start: the first tick starts conversions, the second reads them",
         {{{}, 2, false, {NotChosen, NotChosen, "78.4 °C", "92.5 °C", "25.1 °C"}}}},
        {"scratchpad CRC errors: the last value for four reads, then an error",
         {{{"fault scratchcrc " + ColumnRom + " on", "temp " + ColumnRom + " 790"}, 4, true,
           {NotChosen, NotChosen, "78.4 °C", "92.5 °C", "25.1 °C"}},
          {{}, 1, false, {NotChosen, NotChosen, Error, "92.5 °C", "25.1 °C"}},
          {{"fault scratchcrc " + ColumnRom + " off"}, 1, false,
           {NotChosen, NotChosen, "79.0 °C", "92.5 °C", "25.1 °C"}}}},
        {"no adapter: nothing echoes",
         {{{"fault noadapter on", "temp " + StillRom + " 900"}, 2, true, {NotChosen, NotChosen, Error, Error, Error}},
          {{"fault noadapter off"}, 2, false, {NotChosen, NotChosen, "79.0 °C", "90.0 °C", "25.1 °C"}}}},
        {"no presence: no device answers a reset",
         {{{"fault nopresence on", "temp " + WashRom + " 262"}, 2, true, {NotChosen, NotChosen, Error, Error, Error}},
          {{"fault nopresence off"}, 2, false, {NotChosen, NotChosen, "79.0 °C", "90.0 °C", "26.2 °C"}}}},
        {"echoes delayed beyond the time limits",
         {{{"fault delay 100", "temp " + ColumnRom + " 801"}, 2, true, {NotChosen, NotChosen, Error, Error, Error}},
          {{"fault delay 0"}, 2, false, {NotChosen, NotChosen, "80.1 °C", "90.0 °C", "26.2 °C"}}}},
        {"echoes delayed within the time limits: a slow adapter still reads",
         {{{"fault delay 10", "temp " + StillRom + " 915"}, 2, true, {NotChosen, NotChosen, "80.1 °C", nullptr, "26.2 °C"}},
          {{"fault delay 0"}, 1, false, {NotChosen, NotChosen, "80.1 °C", "91.5 °C", "26.2 °C"}}}},
        {"one lost echo: the read fails, the field keeps its value",
         {{{"fault dropecho 1", "temp " + ColumnRom + " 795"}, 1, false,
           {NotChosen, NotChosen, "80.1 °C", "91.5 °C", "26.2 °C"}},
          {{}, 1, false, {NotChosen, NotChosen, "79.5 °C", "91.5 °C", "26.2 °C"}}}},
        {"a device that vanishes and returns",
         {{{"remove " + WashRom}, 4, true, {NotChosen, NotChosen, "79.5 °C", "91.5 °C", "26.2 °C"}},
          {{}, 1, false, {NotChosen, NotChosen, "79.5 °C", "91.5 °C", Error}},
          // It comes back with the power-on value in its scratchpad.
          {{"add " + WashRom + " 270"}, 1, false, {NotChosen, NotChosen, "79.5 °C", "91.5 °C", Error}},
          {{}, 1, false, {NotChosen, NotChosen, "79.5 °C", "91.5 °C", "27.0 °C"}}}},
        {"a device that loses its supply between start and read",
         {{{"remove " + ColumnRom, "add " + ColumnRom + " 799"}, 1, false,
           {NotChosen, NotChosen, "79.5 °C", "91.5 °C", "27.0 °C"}},
          {{}, 1, false, {NotChosen, NotChosen, "79.9 °C", "91.5 °C", "27.0 °C"}}}},
        {"adapter unplugged during polling for a minute and plugged in again: it comes back by itself",
         {{{"vanish"}, 2, true, {NotChosen, NotChosen, Error, Error, Error}},
          // Away, its link dangling: the program tries quietly once a tick.
          {{}, 58, true, {NotChosen, NotChosen, Error, Error, Error}},
          // Back as a new device behind COM1: opened by the next tick, whose
          // step only starts conversions; the one after reads them.
          {{"return", "temp " + StillRom + " 880"}, 1, false, {NotChosen, NotChosen, Error, Error, Error}},
          {{}, 1, false, {NotChosen, NotChosen, "79.9 °C", "88.0 °C", "27.0 °C"}}}},
        {"adapter unplugged, the operator chooses the port while it is away: the choice stays in charge",
         {{{"vanish"}, 2, true, {NotChosen, NotChosen, Error, Error, Error}},
          // Chosen again while still unplugged: the port cannot be opened.
          {{"choose 1"}, 1, false, {NoData, NoData, NoData, NoData, NoData}},
          // No attempts of the program's own after the operator's choice.
          {{"return", "temp " + StillRom + " 870"}, 2, true, {NoData, NoData, NoData, NoData, NoData}},
          // Opened: the first tick only starts conversions.
          {{"choose 1"}, 1, false, {NotChosen, NotChosen, NoData, NoData, NoData}},
          {{}, 1, false, {NotChosen, NotChosen, "79.9 °C", "87.0 °C", "27.0 °C"}}}},
    };
    return rows;
}

// The temperatures a row's commands set, so that a field showing a value
// the sensor never had is caught on any tick.
void NoteTemperatures(const std::string& action, std::map<int, std::set<std::string>>& allowed)
{
    std::istringstream in(action);
    std::string cmd, rom;
    int tenths = 0;
    in >> cmd >> rom >> tenths;
    if ((cmd != "temp" && cmd != "add") || !in) return;
    const int field = rom == ColumnRom ? 2 : rom == StillRom ? 3 : rom == WashRom ? 4 : -1;
    if (field < 0) return;
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d °C", tenths / 10, tenths % 10);
    allowed[field].insert(text);
}

class BusFaults : public ::testing::Test {
protected:
    static inline SimPty* sim = nullptr;
    static inline std::string folder;
    static inline bool started = false;
    static inline std::vector<Tick> ticks;
    static inline std::vector<TickTimes> times;  // one for each of ticks

    static QTimer* Timer0() { return WindowByNumber(WinMainNo)->findChild<QTimer*>(QStringLiteral("timer0")); }

    static void SetUpTestSuite()
    {
        sim = new SimPty(ColumnRom + " 784\n" + StillRom + " 925\n" + WashRom + " 251\n");
        ASSERT_TRUE(sim->Ok()) << sim->Error();
        folder = sim->ProgramFolderWithCom(1);
        ASSERT_TRUE(sim->Ok()) << sim->Error();
        WriteFileBytes(folder + "Setting.ini", SettingIni());
        ASSERT_EQ(chdir(folder.c_str()), 0);
        // As the program entry does it.
        SetProgramFolder(folder);
        OW_Init();
        MakeSharedResources();
        InitProgram();
        // Connected after start-up's own slot: runs right after MainTick.
        QTimer* t0 = Timer0();
        ASSERT_NE(t0, nullptr);
        auto* start = new TickStart(t0);
        QObject::connect(t0, &QTimer::timeout, t0, [start] {
            times.push_back({start->lastUs(), SteadyNowUs()});
            Tick t;
            for (int i = 0; i < 5; ++i) t.texts[i] = FieldText(Fields[i]);
            ticks.push_back(t);
        });
        started = true;
    }
    static void TearDownTestSuite()
    {
        if (QWidget* w = WindowByNumber(WinMainNo))
            for (QTimer* t : w->findChildren<QTimer*>()) t->stop();
        OW_CloseAll();
        SetPortFolderSource(nullptr);
        delete sim;
        sim = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started); }

    // Runs the event loop until n more ticks have happened.
    static bool WaitTicks(int n)
    {
        const size_t target = ticks.size() + n;
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(Timer0(), &QTimer::timeout, &loop, [&] {
            if (ticks.size() >= target) loop.quit();
        });
        guard.start((n + 1) * 4 * TickMs);
        loop.exec();
        return ticks.size() >= target;
    }

    // The operator opens the sensors window ("Датчики"), chooses COM<n> in
    // its port selector, answers the box of a failed open, and closes the
    // window with "Отмена" (the configured port is COM1, so nothing reopens).
    static void ChoosePortAgain(int n)
    {
        PostEvent(WinEvent{EventKind::Menu, WinMainNo, 10});
        auto* port = Control<QComboBox>(WinSensorsNo, 127);
        ASSERT_NE(port, nullptr);
        ModalAnswer<QMessageBox> failure([](QMessageBox* box) { box->accept(); });
        port->setCurrentIndex(n);
        emit port->activated(n);  // as a choice in the drop-down list
        if (ProgVar.Sensors.PortID == 0) {
            EXPECT_EQ(failure.answered(), 1) << "a failed open is shown in a box";
            ++portFailures;
        }
        auto* cancel = Control<QPushButton>(WinSensorsNo, 133);
        ASSERT_NE(cancel, nullptr);
        cancel->click();
        EXPECT_EQ(ProgSetting.SensorsWindowOpen, 0);
    }
    static inline int portFailures = 0;

    static void Act(const std::string& action)
    {
        if (action == "vanish") {
            ASSERT_TRUE(sim->Server().Vanish());
        } else if (action == "return") {
            ASSERT_TRUE(sim->Server().Return());
        } else if (action.rfind("choose ", 0) == 0) {
            ChoosePortAgain(std::stoi(action.substr(7)));
        } else {
            const std::string reply = sim->Command(action);
            ASSERT_EQ(reply.rfind("ok", 0), 0u) << action << ": " << reply;
        }
    }
};

void ExpectField(const char* want, const std::string& seen, const char* what)
{
    if (want) {
        EXPECT_EQ(seen, want) << what;
    }
}

TEST_F(BusFaults, TheProgramKeepsItsRhythmAndSaysWhatIsWrong)
{
    const std::string settingsBefore = ReadFileBytes(folder + "Setting.ini");
    // Field index (column 2, still 3, wash 4) -> the values it may show.
    std::map<int, std::set<std::string>> allowed = {{2, {"78.4 °C"}}, {3, {"92.5 °C"}}, {4, {"25.1 °C"}}};
    std::printf("a tick every %d ms, at most %d sensors x %d ms long, %d ms margin\n", TickMs, SensorCount,
                SensorStepMs, SchedulingMarginMs);

    for (const BusFault& row : Matrix()) {
        SCOPED_TRACE(row.name);
        const size_t first = ticks.size();
        for (size_t s = 0; s < row.steps.size(); ++s) {
            const Step& step = row.steps[s];
            SCOPED_TRACE("step " + std::to_string(s + 1));
            for (const std::string& a : step.actions) {
                Act(a);
                NoteTemperatures(a, allowed);
            }
            const size_t from = ticks.size();
            ASSERT_TRUE(WaitTicks(step.ticks)) << "the timer stopped ticking";
            for (size_t i = step.everyTick ? from : ticks.size() - 1; i < ticks.size(); ++i) {
                SCOPED_TRACE("tick " + std::to_string(i - from + 1) + " of the step");
                const FieldTexts& t = ticks[i].texts;
                ExpectField(step.expect.vent, t[0], "vent");
                ExpectField(step.expect.condenser, t[1], "condenser");
                ExpectField(step.expect.column, t[2], "column");
                ExpectField(step.expect.still, t[3], "still");
                ExpectField(step.expect.wash, t[4], "wash");
            }
        }

        // No tick of the row showed a value its sensor did not have.
        for (size_t i = first; i < ticks.size(); ++i)
            for (int f = 2; f < 5; ++f) {
                const std::string& text = ticks[i].texts[f];
                if (text.ends_with(" °C")) {
                    EXPECT_TRUE(allowed[f].count(text)) << "field " << Fields[f] << " showed " << text;
                }
            }

        // The rhythm: each tick came one period after the one before, give
        // or take what the bus may cost.
        const RhythmFigures rhythm = ExpectRhythm(times, first, Rhythm);
        std::printf("%-70s ticks %2zu, gaps %4lld to %4lld ms, longest tick %4lld ms\n", row.name, rhythm.ticks,
                    static_cast<long long>(rhythm.shortestGapMs), static_cast<long long>(rhythm.longestGapMs),
                    static_cast<long long>(rhythm.longestTickMs));
    }

    // Polling reports nothing but the lost adapter: one message when it goes,
    // one when it is back by itself, and the port choice that failed while
    // it was away the second time. A silent adapter ("no adapter", "no
    // presence") is a bus fault, not a lost port: no message for it. The
    // alarms' note of a sensor without readings for five seconds comes with
    // the adapter's absences and is left out here.
    auto* list = Control<QTreeWidget>(WinMainNo, MainMessageList);
    ASSERT_EQ(portFailures, 1);
    std::vector<std::string> seen;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const std::string row = list->topLevelItem(i)->text(0).toStdString();
        if (row.find("]  Нет показаний: д. ") == std::string::npos) seen.push_back(row);
    }
    const char* rows[] = {"]  Потеряна связь с адаптером COM1", "]  Связь с адаптером COM1 восстановлена",
                          "]  Потеряна связь с адаптером COM1", "]  Не удалось открыть порт COM1"};
    ASSERT_EQ(seen.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(seen[i].ends_with(rows[i])) << i << ": " << seen[i];
    // Nothing was lost or written: the configuration is as it was.
    EXPECT_EQ(ReadFileBytes(folder + "Setting.ini"), settingsBefore);
    ASSERT_EQ(ProgVar.Sensors.Sensor.size(), 3u);
    EXPECT_EQ(ProgVar.Sensors.Sensor[0].Use, RoleColumn);
    EXPECT_EQ(ProgVar.Sensors.Sensor[1].Use, RoleStill);
    EXPECT_EQ(ProgVar.Sensors.Sensor[2].Use, RoleWash);
}

}  // namespace
