// The column's history end to end on the emulator: the start-up in this
// process with three role sensors, its own timer ticking, the graph area
// showing their three curves and the record holding their readings, the
// graph reloaded from that record as after a restart; then the real program
// file for fifteen seconds, whose record must hold what the emulator was
// set to, and its restarted copy appending to the same record.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

// The emulator's headers first: its counters have a member named like Qt's
// `slots` macro.
#include "SimMemoryPort.h"
#include "SimPty.h"

#include <QSignalSpy>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "logic.h"
#include "Main.h"
#include "ProgramRun.h"
#include "bus/OWire_Module.h"
#include "bus/Sensor.h"
#include "platform/Controls.h"
#include "platform/SerialPort.h"
#include "records/TermoLog.h"
#include "windows/GraphPlot.h"
#include "windows/Setting_Form.h"
#include "windows/WinFunct.h"

namespace {

const owsim::Rom Column = owsim::MakeRom(0x28, 0x00A1B2C3D4);  // DS18B20
const owsim::Rom Still = owsim::MakeRom(0x10, 0x0000080123);   // DS18S20: half degrees
const owsim::Rom Wash = owsim::MakeRom(0x28, 0x0000C0FFEE);

std::string Id(const owsim::Rom& rom) { return std::to_string(SnToId(SimSn(rom))); }

// Column, still and wash have roles 3, 4, 5; vent and condenser nobody.
std::string SettingIni()
{
    return "\xEF\xBB\xBF\r\n"
           "[Sensor]\r\nNumPort = 1\r\nSerial = 0\r\nSensorsCount = 3\r\n"
           "ID_1 = " + Id(Column) + "\r\nUse_1 = 3\r\n"
           "ID_2 = " + Id(Still) + "\r\nUse_2 = 4\r\n"
           "ID_3 = " + Id(Wash) + "\r\nUse_3 = 5\r\n";
}

// The record of the run in a program folder, or "".
std::string RecordName(const std::string& folder)
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder + "Log", ec))
        if (e.path().filename().string().rfind("Termo_", 0) == 0) return e.path().string();
    return "";
}

std::vector<TermoRow> RecordRows(const std::string& file)
{
    std::vector<TermoRow> rows;
    ReadTermoFile(file, [&](const TermoRow& r) { rows.push_back(r); });
    return rows;
}

// Pixels of each colour in an image.
int Count(const QImage& img, const QColor& c)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, y) == c;
    return n;
}

TEST(HistoryInProcess, TheGraphAreaShowsTheThreeCurvesAndTheRecordTheirReadings)
{
    SimPty sim(owsim::RomText(Column) + " 784\n" + owsim::RomText(Still) + " 925\n" + owsim::RomText(Wash) +
               " 605\n");
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    const std::string folder = sim.ProgramFolderWithCom(1);
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    std::ofstream(folder + "Setting.ini", std::ios::binary) << SettingIni();
    ASSERT_EQ(chdir(folder.c_str()), 0);
    SetProgramFolder(folder);
    OW_Init();
    MakeSharedResources();
    InitProgram();
    GraphPlot* plot = TheGraphPlot();
    ASSERT_NE(plot, nullptr);
    EXPECT_FALSE(plot->isVisible()) << "the placeholder until the first reading";

    // Its own timer: the first tick starts conversions, the second reads
    // them; then a few seconds of curve.
    QTimer* timer0 = WindowByNumber(WinMainNo)->findChild<QTimer*>(QStringLiteral("timer0"));
    QSignalSpy ticks(timer0, &QTimer::timeout);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(ticks.wait(5000)) << "tick " << i;
    timer0->stop();
    ASSERT_TRUE(plot->isVisible());

    const GraphColours colours = GraphColoursOf(ProgSetting.Graph.Color);
    plot->replot();
    const QImage img = ControlByNumber(WinMainNo, MainGraph)->grab().toImage();
    for (int role : {RoleColumn, RoleStill, RoleWash})
        EXPECT_GT(Count(img, ColourToQColor(colours.curve[role - 1])), 20) << "the curve of role " << role;
    for (int role : {RoleVent, RoleCondenser})
        EXPECT_EQ(Count(img, ColourToQColor(colours.curve[role - 1])), 0) << "no sensor, no curve: role " << role;

    // The record holds the same seconds the graph keeps, with the readings.
    const std::string record = RecordName(folder);
    ASSERT_FALSE(record.empty());
    const std::vector<TermoRow> rows = RecordRows(record);
    ASSERT_GE(rows.size(), 4u);
    for (const TermoRow& r : rows) {
        EXPECT_FALSE(r.value[0] || r.value[1]) << TermoLineText(r);
        EXPECT_EQ(r.value[2], std::optional<int16_t>(784)) << TermoLineText(r);
        EXPECT_EQ(r.value[3], std::optional<int16_t>(925)) << TermoLineText(r);
        EXPECT_EQ(r.value[4], std::optional<int16_t>(605)) << TermoLineText(r);
    }
    const GraphHistory live = TheGraphHistory();
    EXPECT_EQ(live.rows.size(), rows.size());

    // As after a restart: the graph reloaded from the record is the live one.
    ResetGraph();
    GraphReloadRecord();
    EXPECT_TRUE(TheGraphHistory() == live);
    EXPECT_TRUE(plot->isVisible());

    OW_CloseAll();
    SetPortFolderSource(nullptr);
}

// --- The real program file ----------------------------------------------

TEST(HistoryProgram, TheRecordHoldsWhatTheEmulatorWasSetTo)
{
    ProgramRun run;
    ASSERT_TRUE(run.ok());
    SimProcess owsim({"--link", run.programFolder() + "COM1", "--device", owsim::RomText(Column) + " 784",
                      "--device", owsim::RomText(Still) + " 925", "--device", owsim::RomText(Wash) + " 605"});
    ASSERT_TRUE(owsim.Ok());
    ASSERT_TRUE(run.writeFile("Setting.ini", SettingIni()));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitReady()) << run.output();
    std::this_thread::sleep_for(std::chrono::seconds(7));
    for (const std::string& line : {"temp " + owsim::RomText(Column) + " 791", "temp " + owsim::RomText(Still) + " -55",
                                    "temp " + owsim::RomText(Wash) + " 0"})
        ASSERT_EQ(owsim.Command(line).rfind("ok", 0), 0u) << line;
    std::this_thread::sleep_for(std::chrono::seconds(8));
    const ProgramRun::Exit exit = run.stop(SIGTERM);
    EXPECT_TRUE(exit.exited && exit.code == 0) << run.output();

    const std::string record = RecordName(run.programFolder());
    ASSERT_FALSE(record.empty()) << "no record; output:\n" << run.output();
    const std::string text = *run.readFile(record.substr(run.programFolder().size()));
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF" + TermoLogHeader() + "\r\n", 0), 0u);
    const std::vector<TermoRow> rows = RecordRows(record);
    ASSERT_GE(rows.size(), 10u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::ptrdiff_t(rows.size() + 1)) << "every line a row";

    // Each role's cells: the first value, then from one row on the second.
    const int16_t before[3] = {784, 925, 605}, after[3] = {791, -55, 0};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(testing::Message() << "role " << (k + 3));
        bool changed = false;
        for (const TermoRow& r : rows) {
            EXPECT_FALSE(r.value[0] || r.value[1]) << TermoLineText(r);
            ASSERT_TRUE(r.value[k + 2].has_value()) << TermoLineText(r);
            const int16_t v = *r.value[k + 2];
            if (changed) {
                EXPECT_EQ(v, after[k]) << TermoLineText(r);
            } else if (v == after[k]) {
                changed = true;
            } else {
                EXPECT_EQ(v, before[k]) << TermoLineText(r);
            }
        }
        EXPECT_TRUE(changed);
    }
    // One line a tick: a second apart, give or take a tick that came late
    // (on a loaded machine the next one may then fall in the same second).
    for (size_t i = 1; i < rows.size(); ++i) {
        const int64_t step = GraphSecondOf(rows[i].time) - GraphSecondOf(rows[i - 1].time);
        EXPECT_TRUE(step >= 0 && step <= 2) << TermoLineText(rows[i - 1]) << " / " << TermoLineText(rows[i]);
    }
    const int64_t span = GraphSecondOf(rows.back().time) - GraphSecondOf(rows.front().time);
    EXPECT_LE(std::abs(int64_t(rows.size()) - 1 - span), 2) << "about one line a second";
}

TEST(HistoryProgram, TheRestartedCopyAppendsToTheSameRecord)
{
    ProgramRun run;
    ASSERT_TRUE(run.ok());
    SimProcess owsim({"--link", run.programFolder() + "COM1", "--device", owsim::RomText(Column) + " 800"});
    ASSERT_TRUE(owsim.Ok());
    ASSERT_TRUE(run.writeFile("Setting.ini", SettingIni()));
    // What the failed run left: its record, and the crash record carrying
    // the record's path and its live set (the column's sensor alone).
    const std::string logName = "Log/Termo_25_12_2026__09_00_00.log";
    const std::string record = run.programFolder() + logName;
    const std::string old = "\xEF\xBB\xBF" + TermoLogHeader() + "\r\n25.12.2026 09:00:01;;;78.3;92.5;60.5\r\n";
    ASSERT_TRUE(run.writeFile(logName, old));
    std::string number;
    for (int i = 1; i <= 6; ++i) number += (i > 1 ? "," : "") + std::to_string(Column[i]);
    const std::string crash = "{\"LogInfo_FileName\":\"\",\"LogTermo_FileName\":\"" + record +
                              "\",\"Sensors\":{\"Sensor\":[{\"SN\":{\"Type\":40,\"Number\":[" + number +
                              "],\"CRC\":" + std::to_string(Column[7]) + "},\"ID\":" + Id(Column) +
                              ",\"Use\":3,\"Termo\":0,\"CountErr\":0,\"Flag\":16}],"
                              "\"CurrentSensor\":0,\"Flags\":0,\"PortID\":0},"
                              "\"Crash\":{\"Count\":1,\"Err\":\"test\"}}";
    ASSERT_TRUE(run.writeFile("Crash.json", crash));
    ASSERT_TRUE(run.start({"/CrashFile", run.programFolder() + "Crash.json"}));
    ASSERT_TRUE(run.waitReady()) << run.output();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const ProgramRun::Exit exit = run.stop(SIGTERM);
    EXPECT_TRUE(exit.exited && exit.code == 0) << run.output();

    EXPECT_FALSE(run.fileExists("Crash.json")) << "taken over";
    const std::string text = *run.readFile(logName);
    ASSERT_EQ(text.rfind(old, 0), 0u) << "the failed run's lines stay as they were";
    const std::vector<TermoRow> rows = RecordRows(record);
    ASSERT_GE(rows.size(), 2u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::ptrdiff_t(rows.size() + 1)) << "one header";
    EXPECT_EQ(rows.back().value[2], std::optional<int16_t>(800));
    EXPECT_FALSE(rows.back().value[3].has_value()) << "the restarted run's live set has no still sensor";
    // The record brought no message log, so the restarted run makes one;
    // the temperature record stays the one it carried.
    std::error_code ec;
    int records = 0;
    for (const auto& e : std::filesystem::directory_iterator(run.programFolder() + "Log", ec))
        if (e.path().filename().string().rfind("Termo_", 0) == 0) ++records;
    EXPECT_EQ(records, 1) << "no second record";
}

}  // namespace
