// Alarms end to end on the emulator: the program's start-up in this process
// with its own one-second timer, five thermometers behind COM1, lamps read
// through the control registry and lines from the log file; the tick's
// rhythm with every alarm active; then the real program file on the owsim
// tool, watched through its log file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <signal.h>
#include <unistd.h>

// The emulator's headers first: its counters have a member named like Qt's
// `slots` macro.
#include "SimMemoryPort.h"
#include "SimPty.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "logic.h"
#include "Main.h"
#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "TickRhythm.h"
#include "bus/OWire_Module.h"
#include "platform/Controls.h"
#include "platform/Resources.h"
#include "platform/SerialPort.h"
#include "watch/Alarm.h"
#include "windows/AlarmDisplay.h"
#include "windows/WinFunct.h"

namespace {

const owsim::Rom Vent = owsim::MakeRom(0x28, 0x00A1A10001);
const owsim::Rom Condenser = owsim::MakeRom(0x28, 0x00A1A10002);
const owsim::Rom Column = owsim::MakeRom(0x28, 0x00A1A10003);
const owsim::Rom Still = owsim::MakeRom(0x10, 0x0000A10004);  // DS18S20
const owsim::Rom Wash = owsim::MakeRom(0x28, 0x00A1A10005);

std::string Id(const owsim::Rom& rom) { return std::to_string(SnToId(SimSn(rom))); }
std::string Rom(const owsim::Rom& rom) { return owsim::RomText(rom); }

// Only the column's threshold is within reach of the readings; every
// message goes to the file.
std::string SettingIni(bool allRoles)
{
    std::string ini = "\xEF\xBB\xBF\r\n"
                      "[Log]\r\nInfoShow = 1\r\nInfoFile = 1\r\nWarnShow = 1\r\nWarnFile = 1\r\nErrShow = 1\r\nErrFile = 1\r\n"
                      "[WinMain]\r\nd1_Limit = 1250\r\nd2_Limit = 1250\r\nd3_Limit = 785\r\nd4_Limit = 1250\r\n"
                      "d5_LimitMax = 1250\r\nd5_LimitMin = -550\r\n"
                      "[Sensor]\r\nNumPort = 1\r\nSerial = 0\r\n";
    if (!allRoles) return ini + "SensorsCount = 1\r\nID_1 = " + Id(Column) + "\r\nUse_1 = 3\r\n";
    const owsim::Rom roms[] = {Vent, Condenser, Column, Still, Wash};
    ini += "SensorsCount = 5\r\n";
    for (int i = 0; i < 5; ++i)
        ini += "ID_" + std::to_string(i + 1) + " = " + Id(roms[i]) + "\r\nUse_" + std::to_string(i + 1) + " = " +
               std::to_string(i + 1) + "\r\n";
    return ini;
}

// The log's lines without their time stamps and the byte-order mark, and
// without the line of a machine that has no sound device (it depends on
// the machine, not on the alarms).
std::vector<std::string> LogTexts(const std::string& file)
{
    std::vector<std::string> texts;
    std::istringstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t at = line.find("]  ");
        if (at == std::string::npos) continue;
        const std::string text = line.substr(at + 3);
        if (text != SoundFailedText) texts.push_back(text);
    }
    return texts;
}

std::string Joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& x : v) s += x + "\n";
    return s;
}

// The bound of the bus fault matrix: per sensor and step at most two
// selects, one scratchpad read and one Convert T at the driver's limits.
constexpr int SelectMs = 32 + 2 + 38 + 52;
constexpr int SensorStepMs = 2 * SelectMs + (38 + 54) + 38;
constexpr int TickMs = 1000;
constexpr int SchedulingMarginMs = 250;  // the machine is shared and tests run in parallel
constexpr int SensorCount = 5;
constexpr RhythmLimits Rhythm{TickMs, SensorCount * SensorStepMs, SchedulingMarginMs};

class AlarmsLive : public ::testing::Test {
protected:
    static inline SimPty* sim = nullptr;
    static inline std::string folder;
    static inline bool started = false;
    static inline std::vector<TickTimes> stamps;

    static void SetUpTestSuite()
    {
        // No sound server to reach: the run is silent on any machine.
        setenv("PULSE_SERVER", "unix:/nonexistent/selvar-no-sound", 1);
        sim = new SimPty(Rom(Vent) + " 300\n" + Rom(Condenser) + " 300\n" + Rom(Column) + " 784\n" + Rom(Still) +
                         " 900\n" + Rom(Wash) + " 250\n");
        ASSERT_TRUE(sim->Ok()) << sim->Error();
        folder = sim->ProgramFolderWithCom(1);
        ASSERT_TRUE(sim->Ok()) << sim->Error();
        WriteFileBytes(folder + "Setting.ini", SettingIni(true));
        ASSERT_EQ(chdir(folder.c_str()), 0);
        // As the program entry does it.
        SetProgramFolder(folder);
        OW_Init();
        MakeSharedResources();
        InitProgram();
        QTimer* t0 = Timer0();
        ASSERT_NE(t0, nullptr);
        // Connected after start-up's own slot: runs right after MainTick.
        auto* start = new TickStart(t0);
        QObject::connect(t0, &QTimer::timeout, t0, [start] { stamps.push_back({start->lastUs(), SteadyNowUs()}); });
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

    static QTimer* Timer0() { return WindowByNumber(WinMainNo)->findChild<QTimer*>(QStringLiteral("timer0")); }
    // The timer's own ticks.
    static bool WaitTick()
    {
        QSignalSpy tick(Timer0(), &QTimer::timeout);
        return tick.wait(5000);
    }
    static bool LampRedNow(int lamp)
    {
        return Control<QLabel>(WinMainNo, lamp)->pixmap().toImage() == ImageByNumber(1).toImage();
    }
    static void Cmd(const std::string& line)
    {
        const std::string reply = sim->Command(line);
        ASSERT_EQ(reply.rfind("ok", 0), 0u) << line << ": " << reply;
    }
    static std::vector<std::string> Rows()
    {
        auto* list = Control<QTreeWidget>(WinMainNo, MainMessageList);
        std::vector<std::string> rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const std::string row = list->topLevelItem(i)->text(0).toStdString();
            const std::string text = row.substr(row.find("]  ") + 3);
            if (text != SoundFailedText) rows.push_back(text);
        }
        return rows;
    }
};

std::vector<std::string> From(const std::vector<std::string>& v, size_t first)
{
    return {v.begin() + static_cast<std::ptrdiff_t>(std::min(first, v.size())), v.end()};
}

// The cases share one running program; each starts from the thresholds and
// readings of Setting.ini and the emulator, whatever ran before, and looks
// only at the messages that come after its start.
TEST_F(AlarmsLive, TheColumnCrossingItsThresholdLightsLamp13WithinTwoTicks)
{
    ProgSetting.WinMain = {1250, 1250, 785, 1250, 1250, -550};
    // An alarm raised before ends only below its threshold by the
    // hysteresis: the column well inside first, then where the case wants it.
    Cmd("temp " + Rom(Column) + " 780");
    const auto anyRed = [] {
        for (int lamp : AlarmLamps)
            if (LampRedNow(lamp)) return true;
        return false;
    };
    for (int i = 0; i < 6 && anyRed(); ++i) ASSERT_TRUE(WaitTick());
    Cmd("temp " + Rom(Column) + " 784");
    for (int i = 0; i < 6 && Control<QLineEdit>(WinMainNo, MainColumnTemp)->text() != "78.4 °C"; ++i)
        ASSERT_TRUE(WaitTick());
    ASSERT_EQ(Control<QLineEdit>(WinMainNo, MainColumnTemp)->text(), QStringLiteral("78.4 °C"));
    for (int lamp : AlarmLamps) EXPECT_FALSE(LampRedNow(lamp)) << "lamp " << lamp;
    ASSERT_TRUE(WaitTick());  // the last alarm's end is said by now
    const size_t logFirst = LogTexts(ReadFileBytes(ProgVar.LogInfo_FileName)).size();
    const size_t rowFirst = Rows().size();
    const auto logSince = [&] { return Joined(From(LogTexts(ReadFileBytes(ProgVar.LogInfo_FileName)), logFirst)); };

    Cmd("temp " + Rom(Column) + " 790");
    int ticks = 0;
    while (ticks < 2 && !LampRedNow(LampColumn)) {
        ASSERT_TRUE(WaitTick());
        ++ticks;
    }
    EXPECT_TRUE(LampRedNow(LampColumn)) << "not red two ticks after the reading changed";
    EXPECT_EQ(Control<QLineEdit>(WinMainNo, MainColumnTemp)->palette().color(QPalette::Text), QColor(255, 0, 0));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(WaitTick());  // it stays one alarm
    EXPECT_TRUE(LampRedNow(LampColumn));
    EXPECT_EQ(logSince(), "Превышен порог: д. Колонна 79.0 °C (порог 78.5 °C)\n");

    Cmd("temp " + Rom(Column) + " 780");
    ticks = 0;
    while (ticks < 2 && LampRedNow(LampColumn)) {
        ASSERT_TRUE(WaitTick());
        ++ticks;
    }
    EXPECT_FALSE(LampRedNow(LampColumn)) << "still red two ticks after the reading came back";
    EXPECT_EQ(Control<QLineEdit>(WinMainNo, MainColumnTemp)->palette().color(QPalette::Text), QColor(0, 128, 192));
    ASSERT_TRUE(WaitTick());
    const std::string both = "Превышен порог: д. Колонна 79.0 °C (порог 78.5 °C)\nВ норме: д. Колонна 78.0 °C\n";
    EXPECT_EQ(logSince(), both);
    EXPECT_EQ(Joined(From(Rows(), rowFirst)), both);
}

TEST_F(AlarmsLive, TheTickKeepsItsRhythmWithEveryAlarmActive)
{
    const auto alarmStarts = [] {
        int n = 0;
        for (const std::string& r : Rows()) n += r.rfind("Превышен порог: ", 0) == 0 || r.rfind("Ниже порога: ", 0) == 0;
        return n;
    };
    const int startsBefore = alarmStarts();  // the cases before this one may have raised some
    // Every threshold past its reading, the lower wash one above it:
    // all six alarms at once.
    ProgSetting.WinMain = {100, 100, 100, 100, 100, 500};
    // Run alone, the program has just started: its first tick only starts
    // the conversions.
    for (int i = 0; i < 5 && !(LampRedNow(LampColumn) && LampRedNow(LampEmergency)); ++i) ASSERT_TRUE(WaitTick());
    ASSERT_TRUE(WaitTick());
    for (int lamp : AlarmLamps) EXPECT_TRUE(LampRedNow(lamp)) << "lamp " << lamp;
    EXPECT_TRUE(WindowByNumber(WinMainNo)->windowTitle().startsWith(QString::fromUtf8(AlarmTitlePrefix)));
    const size_t first = stamps.size();
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(WaitTick());
    std::printf("a tick every %d ms, at most %d sensors x %d ms long, %d ms margin\n", TickMs, SensorCount, SensorStepMs,
                SchedulingMarginMs);
    const RhythmFigures rhythm = ExpectRhythm(stamps, first, Rhythm);
    std::printf("every alarm active: ticks %zu, gaps %lld to %lld ms, longest tick %lld ms\n", rhythm.ticks,
                static_cast<long long>(rhythm.shortestGapMs), static_cast<long long>(rhythm.longestGapMs),
                static_cast<long long>(rhythm.longestTickMs));
    for (int lamp : AlarmLamps) EXPECT_TRUE(LampRedNow(lamp)) << "lamp " << lamp;
    // Each alarm said so once.
    EXPECT_EQ(alarmStarts() - startsBefore, 6) << Joined(Rows());
}

// --- The real program file ----------------------------------------------

std::optional<std::string> LogFileText(const ProgramRun& run)
{
    for (const auto& [name, state] : run.snapshot())
        if (name.rfind("Log/", 0) == 0 && name.find("Termo_") == std::string::npos && name.ends_with(".log"))
            return state.content;
    return std::nullopt;
}

// Waits until the log's alarm lines are `want`; returns what it saw last.
std::string WaitForLogTexts(const ProgramRun& run, const std::string& want, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string seen;
    while (std::chrono::steady_clock::now() < end) {
        seen = Joined(LogTexts(LogFileText(run).value_or("")));
        if (seen == want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return seen;
}

TEST(AlarmsProgram, TheColumnAlarmStartsAndEndsInTheLogFile)
{
    ProgramRun run;
    ASSERT_TRUE(run.ok());
    SimProcess owsim({"--link", run.programFolder() + "COM1", "--device", Rom(Column) + " 784"});
    ASSERT_TRUE(owsim.Ok());
    ASSERT_TRUE(run.writeFile("Setting.ini", SettingIni(false)));
    ASSERT_TRUE(run.start({}, {"PULSE_SERVER=unix:/nonexistent/selvar-no-sound"}));
    ASSERT_TRUE(run.waitReady()) << run.output();
    // Two ticks for the first reading, then the change.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(Joined(LogTexts(LogFileText(run).value_or(""))), "");
    ASSERT_EQ(owsim.Command("temp " + Rom(Column) + " 790").rfind("ok", 0), 0u);
    const std::string start = "Превышен порог: д. Колонна 79.0 °C (порог 78.5 °C)\n";
    // Two ticks and a margin for a loaded machine.
    EXPECT_EQ(WaitForLogTexts(run, start, std::chrono::milliseconds(4000)), start) << run.output();
    ASSERT_EQ(owsim.Command("temp " + Rom(Column) + " 780").rfind("ok", 0), 0u);
    const std::string both = start + "В норме: д. Колонна 78.0 °C\n";
    EXPECT_EQ(WaitForLogTexts(run, both, std::chrono::milliseconds(4000)), both) << run.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // nothing more comes
    const ProgramRun::Exit exit = run.stop(SIGTERM);
    EXPECT_TRUE(exit.exited && exit.code == 0) << run.output();
    EXPECT_EQ(Joined(LogTexts(LogFileText(run).value_or(""))), both);
    EXPECT_EQ(run.readFile("Setting.ini"), SettingIni(false)) << "the alarms write no settings";
}

}  // namespace
