// Live temperatures from start to window: the program's start-up in this
// process, in a program folder whose COM1 links to the emulator, its own
// timer ticking the polling cycle, and the main window's fields read through
// the control registry; then the real program file, offscreen, on the owsim
// tool and on a COM port that does not exist (the message in its log file).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

// The emulator's headers first: its counters have a member named like Qt's
// `slots` macro.
#include "SimMemoryPort.h"
#include "SimPty.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "logic.h"
#include "Main.h"
#include "ProgramRun.h"
#include "bus/OWire_Module.h"
#include "bus/Sensor.h"
#include "platform/Controls.h"
#include "platform/SerialPort.h"
#include "windows/MainForm.h"
#include "windows/WinFunct.h"

// Readable QStrings in failure messages (found beside QString, outside the
// anonymous namespace).
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const owsim::Rom Column = owsim::MakeRom(0x28, 0x00A1B2C3D4);  // DS18B20
const owsim::Rom Still = owsim::MakeRom(0x10, 0x0000080123);   // DS18S20
const owsim::Rom Other = owsim::MakeRom(0x22, 0x0000000777);   // DS1822-like family, not read

std::string Id(const owsim::Rom& rom) { return std::to_string(SnToId(SimSn(rom))); }

// Column and still have roles 3 and 4; the 0x22 device holds the wash role;
// vent and condenser are assigned to nobody.
std::string SettingIni()
{
    return "\xEF\xBB\xBF\r\n"
           "[Sensor]\r\nNumPort = 1\r\nSerial = 0\r\nSensorsCount = 3\r\n"
           "ID_1 = " + Id(Column) + "\r\nUse_1 = 3\r\n"
           "ID_2 = " + Id(Still) + "\r\nUse_2 = 4\r\n"
           "ID_3 = " + Id(Other) + "\r\nUse_3 = 5\r\n";
}

QString Field(int n) { return Control<QLineEdit>(WinMainNo, n)->text(); }

constexpr int VentField = 2, CondenserField = 6, ColumnField = 16, StillField = 43, WashField = 51;

class LiveInProcess : public ::testing::Test {
protected:
    static inline SimPty* sim = nullptr;
    static inline std::string folder;
    static inline bool started = false;
    // What the start-up left, before any case changed it.
    static inline bool portOpenAtStart = false;
    static inline int rowsAtStart = -1;
    static inline int baudAtStart = 0;

    static void SetUpTestSuite()
    {
        sim = new SimPty(owsim::RomText(Column) + " 784\n" + owsim::RomText(Still) + " 925\n" +
                         owsim::RomText(Other) + "\n");
        ASSERT_TRUE(sim->Ok()) << sim->Error();
        folder = sim->ProgramFolderWithCom(1);
        ASSERT_TRUE(sim->Ok()) << sim->Error();
        std::ofstream(folder + "Setting.ini", std::ios::binary) << SettingIni();
        ASSERT_EQ(chdir(folder.c_str()), 0);
        // As the program entry does it.
        SetProgramFolder(folder);
        OW_Init();
        MakeSharedResources();
        InitProgram();
        portOpenAtStart = ProgVar.Sensors.PortID != 0;
        rowsAtStart = Control<QTreeWidget>(WinMainNo, MainMessageList)->topLevelItemCount();
        baudAtStart = sim->Server().HostBaud();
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
    // Every case starts from the same bus and fields, whatever ran before
    // it: no faults, the port opened anew, the column at 79.1 and the still
    // at 20.0, shown, and the timer stopped.
    void SetUp() override
    {
        ASSERT_TRUE(started);
        Cmd("fault clear");
        Cmd("temp " + owsim::RomText(Column) + " 791");
        Cmd("temp " + owsim::RomText(Still) + " 200");
        ProgVar.Sensors.PortID = OpenSensorPort(1);
        ASSERT_NE(ProgVar.Sensors.PortID, 0);
        Ticks(2);
        ASSERT_EQ(Field(ColumnField), QStringLiteral("79.1 °C"));
        ASSERT_EQ(Field(StillField), QStringLiteral("20.0 °C"));
    }

    static QTimer* Timer0() { return WindowByNumber(WinMainNo)->findChild<QTimer*>(QStringLiteral("timer0")); }
    // Further ticks by hand, with the timer stopped: as many as a case needs.
    static void Ticks(int n)
    {
        Timer0()->stop();
        for (int i = 0; i < n; ++i) MainTick();
    }
    static std::string Cmd(const std::string& line)
    {
        const std::string reply = sim->Command(line);
        EXPECT_EQ(reply.rfind("ok", 0), 0u) << line << ": " << reply;
        return reply;
    }
};

TEST_F(LiveInProcess, StartUpOpensTheConfiguredPortWithoutComplaint)
{
    EXPECT_TRUE(portOpenAtStart);
    ASSERT_EQ(ProgVar.Sensors.Sensor.size(), 3u);
    EXPECT_EQ(rowsAtStart, 0);
    EXPECT_EQ(baudAtStart, 115200);
}

TEST_F(LiveInProcess, TheTimerBringsTheValuesIntoTheFields)
{
    Cmd("temp " + owsim::RomText(Column) + " 784");
    Cmd("temp " + owsim::RomText(Still) + " 925");
    const QString washBefore = Field(WashField);
    QSignalSpy ticks(Timer0(), &QTimer::timeout);
    Timer0()->start();
    // The first tick reads the conversions of the old values and starts new
    // ones; the second reads those.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(ticks.wait(5000)) << "tick " << i;
    Timer0()->stop();
    EXPECT_EQ(Field(ColumnField), QStringLiteral("78.4 °C"));
    EXPECT_EQ(Field(StillField), QStringLiteral("92.5 °C"));
    EXPECT_EQ(Field(VentField), QStringLiteral("Не выбран"));
    EXPECT_EQ(Field(CondenserField), QStringLiteral("Не выбран"));
    EXPECT_EQ(Field(WashField), washBefore) << "a 0x22 device is never read: its field keeps its text";
}

TEST_F(LiveInProcess, TheFieldsFollowTheTemperatures)
{
    Cmd("temp " + owsim::RomText(Column) + " 802");
    Cmd("temp " + owsim::RomText(Still) + " -55");
    Ticks(2);  // taken by the next conversion, read a tick later
    EXPECT_EQ(Field(ColumnField), QStringLiteral("80.2 °C"));
    EXPECT_EQ(Field(StillField), QStringLiteral("-5.5 °C"));
    Cmd("temp " + owsim::RomText(Still) + " 0");
    Ticks(2);
    EXPECT_EQ(Field(StillField), QStringLiteral("0.0 °C"));
}

TEST_F(LiveInProcess, ReadsThatKeepFailingEndInAnError)
{
    Cmd("fault scratchcrc " + owsim::RomText(Column) + " on");
    // A few bad reads keep the last value; five in a row are an error.
    for (int tick = 1; tick <= 4; ++tick) {
        Ticks(1);
        EXPECT_EQ(Field(ColumnField), QStringLiteral("79.1 °C")) << "tick " << tick;
    }
    Ticks(1);
    EXPECT_EQ(Field(ColumnField), QStringLiteral("Ошибка"));
    EXPECT_EQ(Field(StillField), QStringLiteral("20.0 °C"));
    Cmd("fault scratchcrc " + owsim::RomText(Column) + " off");
    Ticks(1);
    EXPECT_EQ(Field(ColumnField), QStringLiteral("79.1 °C"));
}

TEST_F(LiveInProcess, PowerOnValueIsNotShownAsAReading)
{
    // From now on every conversion of the still sensor keeps 85.0, as when
    // it loses its supply during each conversion.
    Cmd("fault poweron " + owsim::RomText(Still) + " on");
    Ticks(1);  // reads the conversion started before
    for (int tick = 1; tick <= 4; ++tick) {
        Ticks(1);
        EXPECT_EQ(Field(StillField), QStringLiteral("20.0 °C")) << "tick " << tick;
    }
    Ticks(1);
    EXPECT_EQ(Field(StillField), QStringLiteral("Ошибка")) << "85.0 far from 20.0 is never believed";
    EXPECT_EQ(ProgVar.Sensors.Sensor[1].Termo, 200);
    Cmd("fault poweron " + owsim::RomText(Still) + " off");
    Ticks(2);
    EXPECT_EQ(Field(StillField), QStringLiteral("20.0 °C"));
}

TEST_F(LiveInProcess, UnpluggedAdapterShowsErrorsAndReopeningBringsValuesBack)
{
    ASSERT_TRUE(sim->Server().Vanish());
    Ticks(1);
    EXPECT_EQ(Field(ColumnField), QStringLiteral("Ошибка"));
    EXPECT_EQ(Field(StillField), QStringLiteral("Ошибка"));
    EXPECT_NE(ProgVar.Sensors.PortID, 0) << "the port stays the program's until it is reopened";
    EXPECT_EQ(ProgVar.Sensors.Sensor[0].Termo, 791);

    // Plugged in again: the old handle stays dead; reopening the port (as
    // the sensors window does) brings the readings back.
    ASSERT_TRUE(sim->Server().Return());
    Ticks(1);
    EXPECT_EQ(Field(ColumnField), QStringLiteral("Ошибка"));
    ProgVar.Sensors.PortID = OpenSensorPort(1);
    ASSERT_NE(ProgVar.Sensors.PortID, 0);
    Ticks(2);
    EXPECT_EQ(Field(ColumnField), QStringLiteral("79.1 °C"));
    EXPECT_EQ(Field(StillField), QStringLiteral("20.0 °C"));
}

TEST_F(LiveInProcess, NoAdapterEchoesShowErrors)
{
    Cmd("fault noadapter on");
    Ticks(1);
    EXPECT_EQ(Field(ColumnField), QStringLiteral("Ошибка"));
    EXPECT_EQ(Field(StillField), QStringLiteral("Ошибка"));
    Cmd("fault noadapter off");
    Ticks(2);
    EXPECT_EQ(Field(ColumnField), QStringLiteral("79.1 °C"));
}

TEST_F(LiveInProcess, ClosingThePortShowsNoData)
{
    ProgVar.Sensors.PortID = OpenSensorPort(0);
    Ticks(1);
    for (int f : {VentField, CondenserField, ColumnField, StillField, WashField})
        EXPECT_EQ(Field(f), QStringLiteral("Нет данных")) << f;
}

// --- The real program file ----------------------------------------------

// The message log file of the run (not the temperature log).
std::optional<std::string> LogFileText(const ProgramRun& run)
{
    for (const auto& [name, state] : run.snapshot())
        if (name.rfind("Log/", 0) == 0 && name.find("Termo_") == std::string::npos && name.ends_with(".log"))
            return state.content;
    return std::nullopt;
}

std::optional<std::string> WaitForLog(const ProgramRun& run, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (auto text = LogFileText(run)) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

TEST(LiveProgram, AMissingPortIsLoggedAndTheProgramRunsOn)
{
    const struct {
        const char* name;
        int port;
        bool danglingLink;
    } cases[] = {
        {"the COM3 link of an unplugged adapter", 3, true},
        {"no link and no built-in port", 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.danglingLink && std::filesystem::exists("/dev/ttyS" + std::to_string(c.port - 1))) {
            std::printf("note: this machine has /dev/ttyS%d; case left out\n", c.port - 1);
            continue;
        }
        ProgramRun run;
        ASSERT_TRUE(run.ok());
        // Only errors go to the file: the line there is an error message.
        ASSERT_TRUE(run.writeFile("Setting.ini", "\xEF\xBB\xBF\r\n[Log]\r\nInfoFile = 0\r\nWarnFile = 0\r\nErrFile = 1\r\n"
                                                 "[Sensor]\r\nNumPort = " + std::to_string(c.port) +
                                                     "\r\nSensorsCount = 1\r\nID_1 = " + Id(Column) +
                                                     "\r\nUse_1 = 3\r\n"));
        if (c.danglingLink)
            std::filesystem::create_symlink("/dev/selvar-no-such-adapter", run.programFolder() + "COM3");
        ASSERT_TRUE(run.start());
        ASSERT_TRUE(run.waitReady()) << run.output();
        const auto log = WaitForLog(run, std::chrono::milliseconds(20000));
        ASSERT_TRUE(log.has_value()) << "no log file; output:\n" << run.output();
        // Still running a tick later: no bus, but no end either.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        EXPECT_TRUE(run.running());
        const ProgramRun::Exit exit = run.stop(SIGTERM);
        EXPECT_TRUE(exit.exited && exit.code == 0) << run.output();

        const std::string text = *LogFileText(run);
        const std::regex line("^\xEF\xBB\xBF\\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\]  "
                              "Не удалось открыть порт COM" + std::to_string(c.port) + "\r\n$");
        EXPECT_TRUE(std::regex_match(text, line)) << text;
    }
}

TEST(LiveProgram, PollsTheEmulatorBehindItsCom1Link)
{
    ProgramRun run;
    ASSERT_TRUE(run.ok());
    // The still under its default threshold of 90.0 °C: nothing to report.
    SimProcess owsim({"--link", run.programFolder() + "COM1", "--device", owsim::RomText(Column) + " 784",
                      "--device", owsim::RomText(Still) + " 825"});
    ASSERT_TRUE(owsim.Ok());
    ASSERT_TRUE(run.writeFile("Setting.ini", SettingIni()));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitReady()) << run.output();
    // Wait for a few scratchpad reads of each sensor.
    int reads = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (reads < 4 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string counters = owsim.Command("counters");
        std::smatch m;
        if (std::regex_search(counters, m, std::regex("scratchpads=(\\d+)"))) reads = std::stoi(m[1]);
    }
    EXPECT_GE(reads, 4) << "the program does not poll; output:\n" << run.output();
    const ProgramRun::Exit exit = run.stop(SIGTERM);
    EXPECT_TRUE(exit.exited && exit.code == 0) << run.output();
    EXPECT_FALSE(LogFileText(run).has_value()) << "nothing to report: " << LogFileText(run).value_or("");
    // The run left Setting.ini as it was.
    EXPECT_EQ(run.readFile("Setting.ini"), SettingIni());
}

}  // namespace
