// The safe state end to end on the emulators: thermometers behind COM1, an
// emulated USB relay board behind COM2. First the program's start-up in
// this process with its own one-second timer, where a test starts real
// runs from the control stage; then the real program file, where
// only the pulse is ever on: a fault, a close request, a stopped process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The emulators' headers first: the bus emulator's counters have a member
// named like Qt's `slots` macro.
#include "RelayRig.h"
#include "SimMemoryPort.h"
#include "SimPty.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "Main.h"
#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "TickRhythm.h"
#include "bus/OWire_Module.h"
#include "control/ControlStage.h"
#include "control/Outputs.h"
#include "platform/Controls.h"
#include "platform/Resources.h"
#include "platform/SerialPort.h"
#include "watch/Alarm.h"
#include "windows/MainControls.h"
#include "windows/WinFunct.h"

namespace {

using Kind = owsim::RelayBoard::EventKind;
using Board = owsim::RelayBoard;
using std::chrono::milliseconds;

const owsim::Rom Vent = owsim::MakeRom(0x28, 0x00B1B10001);
const owsim::Rom Condenser = owsim::MakeRom(0x28, 0x00B1B10002);
const owsim::Rom Column = owsim::MakeRom(0x28, 0x00B1B10003);
const owsim::Rom Wash = owsim::MakeRom(0x28, 0x00B1B10005);
std::string Id(const owsim::Rom& rom) { return std::to_string(SnToId(SimSn(rom))); }
std::string Rom(const owsim::Rom& rom) { return owsim::RomText(rom); }

// The vent tube's threshold at 50.0 °C, the condenser's and the column's
// out of reach, the wash band 20.0 to 25.0 °C (the wash at 30.0 °C wants
// cooling); every message to the file; the default pin table (the pulse on
// output 1).
std::string SettingIni()
{
    return "\xEF\xBB\xBF\r\n"
           "[Log]\r\nInfoShow = 1\r\nInfoFile = 1\r\nWarnShow = 1\r\nWarnFile = 1\r\nErrShow = 1\r\nErrFile = 1\r\n"
           "[WinMain]\r\nd1_Limit = 500\r\nd2_Limit = 1250\r\nd3_Limit = 1250\r\nd4_Limit = 1250\r\n"
           "d5_LimitMax = 250\r\nd5_LimitMin = 200\r\n"
           "[Sensor]\r\nNumPort = 1\r\nSerial = 0\r\nSensorsCount = 4\r\nID_1 = " +
           Id(Vent) + "\r\nUse_1 = 1\r\nID_2 = " + Id(Condenser) + "\r\nUse_2 = 2\r\nID_3 = " + Id(Column) +
           "\r\nUse_3 = 3\r\nID_4 = " + Id(Wash) + "\r\nUse_4 = 5\r\n";
}
const std::string RelayOnCom2 = "[Output]\r\nDevice = 2\r\nPort = 2\r\nRelays = 8\r\n";

constexpr uint8_t PulseBit = 0x01;   // output 1
constexpr uint8_t StillBits = 0x3E;  // outputs 2 to 6: the heating and the valves
constexpr uint8_t RectBits = 0x1E;   // outputs 2 to 5: the rectification's heater and the valves
constexpr uint8_t WashHighBit = 0x40;

std::vector<Board::Change> ChangesOf(const Board& b, int relay)
{
    std::vector<Board::Change> c;
    for (const auto& x : b.History())
        if (x.relay == relay) c.push_back(x);
    return c;
}

int64_t NowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// --- In this process -------------------------------------------------------

class OutputsLive : public ::testing::Test {
protected:
    static inline SimPty* sim = nullptr;
    static inline RelayRig* rig = nullptr;
    static inline std::string folder;
    static inline bool started = false;
    struct Tick {
        int64_t startUs, endUs;
        bool emergency;
        uint8_t state;
        bool lampGreen;
    };
    static inline std::vector<Tick> ticks;

    static void SetUpTestSuite()
    {
        setenv("PULSE_SERVER", "unix:/nonexistent/selvar-no-sound", 1);
        sim = new SimPty(Rom(Vent) + " 300\n" + Rom(Condenser) + " 250\n" + Rom(Column) + " 300\n" + Rom(Wash) +
                         " 300\n");
        ASSERT_TRUE(sim->Ok()) << sim->Error();
        folder = sim->ProgramFolderWithCom(1);
        rig = new RelayRig(8, 2, folder);
        ASSERT_TRUE(rig->Ok()) << rig->Error();
        WriteFileBytes(folder + "Setting.ini", SettingIni());
        WriteFileBytes(folder + "Control.ini", RelayOnCom2);
        ASSERT_EQ(chdir(folder.c_str()), 0);
        SetProgramFolder(folder);
        OW_Init();
        MakeSharedResources();
        InitProgram();
        QTimer* t0 = Timer0();
        ASSERT_NE(t0, nullptr);
        auto* start = new TickStart(t0);
        // Connected after start-up's own slot: runs right after MainTick.
        QObject::connect(t0, &QTimer::timeout, t0, [start] {
            ticks.push_back({start->lastUs(), SteadyNowUs(), EmergencyActive(CurrentAlarms()), OutputState(),
                             Control<QLabel>(WinMainNo, MainPulseLamp)->pixmap().toImage() ==
                                 ImageByNumber(2).toImage()});
        });
        started = true;
    }
    static void TearDownTestSuite()
    {
        if (QWidget* w = WindowByNumber(WinMainNo))
            for (QTimer* t : w->findChildren<QTimer*>()) t->stop();
        StopOutputs();
        OW_CloseAll();
        SetPortFolderSource(nullptr);
        delete rig;
        delete sim;
        rig = nullptr;
        sim = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started); }

    static QTimer* Timer0() { return WindowByNumber(WinMainNo)->findChild<QTimer*>(QStringLiteral("timer0")); }
    static bool WaitTick()
    {
        QSignalSpy tick(Timer0(), &QTimer::timeout);
        return tick.wait(5000);
    }
    static Board& B() { return rig->Board(); }
    static bool BoardShows(uint8_t mask, uint8_t want)
    {
        return B().WaitUntil([&](const Board& b) { return (b.States() & mask) == want; }, 1000);
    }
    static void Cmd(const std::string& line) { ASSERT_EQ(sim->Command(line).rfind("ok", 0), 0u) << line; }
    // Back to no alarm and no run.
    static void Calm()
    {
        Cmd("temp " + Rom(Vent) + " 300");
        for (int i = 0; i < 8 && EmergencyActive(CurrentAlarms()); ++i) ASSERT_TRUE(WaitTick());
        ASSERT_FALSE(EmergencyActive(CurrentAlarms()));
        SetRunHandValves(false, false, false);
        for (RunButton b : {RunButton::RectStop, RunButton::DistStop, RunButton::WashStop}) PressRunButton(b);
        ASSERT_EQ(OutputState() & ~PulseBit, 0);
    }
    // Started as the operator starts them, once every role reads.
    static void Start(RunButton b)
    {
        for (int i = 0; i < 8 && !PressRunButton(b).empty(); ++i) ASSERT_TRUE(WaitTick());
        ASSERT_EQ(PressRunButton(b), "");
    }
};

TEST_F(OutputsLive, EveryRelayOffFirstThenThePulseEveryTick)
{
    const auto events = B().Events();
    size_t first = 0;
    while (first < events.size() && events[first].kind != Kind::Frame) ++first;
    ASSERT_LE(first + 8, events.size());
    const int order[8] = {2, 6, 1, 3, 4, 5, 7, 8};  // the heaters' outputs first
    for (size_t i = first; i < first + 8; ++i) {
        EXPECT_EQ(events[i].frame[2], 0) << "frame " << i - first << " of the start is an off frame";
        EXPECT_EQ(events[i].frame[1], order[i - first]);
    }
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(WaitTick());
    Calm();
    const size_t from = ticks.size();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(WaitTick());
    ASSERT_GE(ticks.size(), from + 4);
    for (size_t i = from + 1; i < ticks.size(); ++i) {
        EXPECT_NE(ticks[i].state & PulseBit, ticks[i - 1].state & PulseBit) << "tick " << i << ": a change every tick";
        EXPECT_EQ(ticks[i].lampGreen, (ticks[i].state & PulseBit) != 0) << "lamp 11 follows the pulse's output";
    }
    EXPECT_TRUE(BoardShows(PulseBit, ticks.back().state & PulseBit));
    // Two ticks a period of the square wave.
    const auto pulse = ChangesOf(B(), 1);
    ASSERT_GE(pulse.size(), 4u);
    const int64_t halfPeriodMs = (pulse.back().ns - pulse[pulse.size() - 4].ns) / 3 / 1000000;
    EXPECT_NEAR(halfPeriodMs, 1000, 250);
}

TEST_F(OutputsLive, TheVentTubeOverItsThresholdTurnsTheStillOffWithinTheTickThatSeesIt)
{
    Calm();
    SetRunHandValves(true, true, true);  // every valve open by hand, beside the heater
    Start(RunButton::RectStart);
    Start(RunButton::WashStart);
    ASSERT_TRUE(BoardShows(StillBits | WashHighBit, RectBits | WashHighBit)) << int(B().States());
    const size_t from = ticks.size();
    const size_t eventsFrom = B().Events().size();

    Cmd("temp " + Rom(Vent) + " 600");
    size_t seen = 0;
    for (int i = 0; i < 6 && !seen; ++i) {
        ASSERT_TRUE(WaitTick());
        for (size_t t = from; t < ticks.size() && !seen; ++t)
            if (ticks[t].emergency) seen = t;
    }
    ASSERT_NE(seen, 0u) << "no emergency within six ticks";
    // The tick that raised the alarm has taken them off itself.
    EXPECT_EQ(ticks[seen].state & (StillBits | PulseBit), 0);
    EXPECT_EQ(ticks[seen].state & WashHighBit, WashHighBit) << "the wash band is not the still's";
    for (size_t t = from; t < seen; ++t) EXPECT_EQ(ticks[t].state & StillBits, RectBits) << "tick " << t;
    ASSERT_TRUE(BoardShows(StillBits | PulseBit | WashHighBit, WashHighBit));
    // The off frames came while that tick ran.
    const auto events = B().Events();
    int64_t lastOffNs = 0;
    for (size_t i = eventsFrom; i < events.size(); ++i)
        if (events[i].kind == Kind::Frame && events[i].frame[1] >= 2 && events[i].frame[1] <= 6 && events[i].frame[2] == 0)
            lastOffNs = std::max(lastOffNs, events[i].ns);
    ASSERT_NE(lastOffNs, 0);
    ASSERT_TRUE(WaitTick());
    ASSERT_GT(ticks.size(), seen + 1);
    // The board stamps a frame when it reads it, a little after the write.
    EXPECT_GE(lastOffNs / 1000, ticks[seen].startUs);
    EXPECT_LT(lastOffNs / 1000, ticks[seen + 1].startUs);
    EXPECT_FALSE(SetRunFunction(LptDistillation, true)) << "no heating while the emergency lasts";

    // The pulse stops while it lasts.
    const size_t pulseChanges = ChangesOf(B(), 1).size();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(WaitTick());
    EXPECT_EQ(ChangesOf(B(), 1).size(), pulseChanges);
    EXPECT_EQ(B().States() & PulseBit, 0);
    EXPECT_FALSE(ticks.back().lampGreen);

    // Over: the pulse goes on, the still's functions stay off until started.
    Cmd("temp " + Rom(Vent) + " 300");
    for (int i = 0; i < 8 && EmergencyActive(CurrentAlarms()); ++i) ASSERT_TRUE(WaitTick());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(WaitTick());
    EXPECT_GT(ChangesOf(B(), 1).size(), pulseChanges);
    EXPECT_EQ(B().States() & StillBits, 0);
    EXPECT_EQ(OutputState() & StillBits, 0);
    Calm();
}

TEST_F(OutputsLive, ABoardThatIsUnpluggedTurnsLamp11GreyUntilItIsBack)
{
    Calm();
    Start(RunButton::WashStart);
    ASSERT_TRUE(BoardShows(WashHighBit, WashHighBit));
    ASSERT_TRUE(B().Vanish());
    const size_t from = ticks.size();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(WaitTick());
    for (size_t t = from + 1; t < ticks.size(); ++t) EXPECT_FALSE(ticks[t].lampGreen) << "tick " << t;
    EXPECT_FALSE(OutputDeviceAnswers());
    std::string error;
    ASSERT_TRUE(B().Return(&error)) << error;
    for (int i = 0; i < 4 && !OutputDeviceAnswers(); ++i) ASSERT_TRUE(WaitTick());
    ASSERT_TRUE(OutputDeviceAnswers());
    EXPECT_TRUE(BoardShows(WashHighBit, WashHighBit)) << "the wash's output is back on without a new start";
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(WaitTick());
    EXPECT_EQ(ticks.back().lampGreen, (ticks.back().state & PulseBit) != 0);
    Calm();
}

// --- The real program file ---------------------------------------------------

std::optional<std::string> LogFileText(const ProgramRun& run)
{
    for (const auto& [name, state] : run.snapshot())
        if (name.rfind("Log/", 0) == 0 && name.find("Termo_") == std::string::npos && name.ends_with(".log"))
            return state.content;
    return std::nullopt;
}

// The real program on both emulators.
class OutputsProgram : public ::testing::Test {
protected:
    ProgramRun run;
    std::optional<SimProcess> owsim;
    std::optional<RelayRig> rig;  // after run: its link goes before the folder

    void Start(const std::string& controlIni, const std::string& ventTenths = "300")
    {
        ASSERT_TRUE(run.ok());
        owsim.emplace(std::vector<std::string>{"--link", run.programFolder() + "COM1", "--device",
                                               Rom(Vent) + " " + ventTenths});
        ASSERT_TRUE(owsim->Ok());
        rig.emplace(8, 2, run.programFolder());
        ASSERT_TRUE(rig->Ok()) << rig->Error();
        ASSERT_TRUE(run.writeFile("Setting.ini", SettingIni()));
        ASSERT_TRUE(run.writeFile("Control.ini", controlIni));
        ASSERT_TRUE(run.start({}, {"PULSE_SERVER=unix:/nonexistent/selvar-no-sound"}));
        ASSERT_TRUE(run.waitReady()) << run.output();
    }
    Board& B() { return rig->Board(); }
    // A run with no button pressed ended by the signal: the station switched
    // nothing on by itself, and its last frames put every relay off.
    void EndByAndExpectAllOff(int signal)
    {
        Start(RelayOnCom2);
        WaitPulseOn();
        WaitPulseOn();
        for (const auto& c : B().History()) EXPECT_TRUE(c.relay == 1 || !c.on) << "relay " << c.relay << " on";
        const ProgramRun::Exit exit = run.stop(signal);
        EXPECT_TRUE(exit.exited && exit.code == 0) << run.output();
        ASSERT_TRUE(B().WaitUntil([](const Board& b) { return b.Count(Kind::HostClosed) == 1; }, 3000));
        const auto events = B().Events();
        const size_t closed = NthEvent(events, Kind::HostClosed, 0);
        EXPECT_EQ(events[closed].states, 0) << "the program's last frames put every relay off";
        ExpectLastFramesAllOff(events, closed);
        ExpectAllOffFirst(events, NthEvent(events, Kind::HostOpened, 0));
    }
    // The pulse's relay on, just switched: a whole tick until its next change.
    void WaitPulseOn()
    {
        const size_t before = ChangesOf(B(), 1).size();
        ASSERT_TRUE(B().WaitUntil(
            [&](const Board& b) {
                const auto c = ChangesOf(b, 1);
                return c.size() > before && c.back().on;
            },
            6000))
            << run.output();
    }
    // The index of the n-th event of a kind (0 is the first).
    static size_t NthEvent(const std::vector<Board::Event>& events, Kind kind, int n)
    {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].kind == kind && n-- == 0) return i;
        return events.size();
    }
    // Eight frames that put every relay off in one write, the heaters'
    // (outputs 2 and 6) first.
    static void ExpectEveryRelayOff(const std::vector<const Board::Event*>& frames)
    {
        ASSERT_EQ(frames.size(), 8u);
        const int order[8] = {2, 6, 1, 3, 4, 5, 7, 8};
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(frames[i]->frame[1], order[i]) << "frame " << i;
            EXPECT_EQ(frames[i]->frame[2], 0) << "frame " << i;
        }
    }
    // The last eight frames before a host's closing (a refresh with the
    // pulse on would end with its on frame).
    static void ExpectLastFramesAllOff(const std::vector<Board::Event>& events, size_t closed)
    {
        std::vector<const Board::Event*> frames;
        for (size_t i = closed; i-- > 0 && frames.size() < 8;)
            if (events[i].kind == Kind::Frame) frames.insert(frames.begin(), &events[i]);
        ExpectEveryRelayOff(frames);
    }
    // From a host's opening on: its first frames put every relay off, before
    // any frame puts one on.
    static void ExpectAllOffFirst(const std::vector<Board::Event>& events, size_t opened)
    {
        ASSERT_LT(opened, events.size());
        std::vector<const Board::Event*> frames;
        for (size_t i = opened + 1; i < events.size() && frames.size() < 8; ++i)
            if (events[i].kind == Kind::Frame) frames.push_back(&events[i]);
        ExpectEveryRelayOff(frames);
    }
};

TEST_F(OutputsProgram, SigtermLeavesEveryOutputOffAndNothingButThePulseWasEverOn) { EndByAndExpectAllOff(SIGTERM); }

// A terminal that closes under the program: the same orderly end.
TEST_F(OutputsProgram, SighupLeavesEveryOutputOff) { EndByAndExpectAllOff(SIGHUP); }

TEST_F(OutputsProgram, SigsegvLeavesEveryRelayOffBeforeTheRestartedCopyWrites)
{
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));  // the restarted copy is ours to end
    Start(RelayOnCom2);
    WaitPulseOn();
    const pid_t first = run.pid();
    syscall(SYS_tgkill, first, first, SIGSEGV);  // the main thread: the tick's own
    const ProgramRun::Exit exit = run.waitExit();
    EXPECT_TRUE(exit.exited && exit.code == 0) << run.output();
    ASSERT_TRUE(B().WaitUntil([](const Board& b) { return b.Count(Kind::HostOpened) >= 2 && b.Count(Kind::Frame) >= 8; },
                              30000))
        << "the restarted copy never opened the board";
    ASSERT_TRUE(B().WaitUntil(
        [](const Board& b) {
            const auto e = b.Events();
            size_t frames = 0;
            for (size_t i = NthEvent(e, Kind::HostOpened, 1); i < e.size(); ++i) frames += e[i].kind == Kind::Frame;
            return frames >= 8;
        },
        10000));
    const auto events = B().Events();
    const size_t closed = NthEvent(events, Kind::HostClosed, 0);
    const size_t reopened = NthEvent(events, Kind::HostOpened, 1);
    ASSERT_LT(closed, reopened);
    EXPECT_EQ(events[closed].states, 0) << "the fault handler's frames put every relay off";
    ExpectLastFramesAllOff(events, closed);
    ExpectAllOffFirst(events, reopened);

    // The restarted copy is a child of ours now: its orderly end.
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t paren = line.rfind(')');
        if (paren == std::string::npos) continue;
        std::istringstream rest(line.substr(paren + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid != getpid() || state == 'Z') continue;
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path() / "exe", ec) != run.programFile()) continue;  // owsim is ours too
        const pid_t pid = std::stoi(name);
        kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 3000 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    }
    EXPECT_TRUE(B().WaitUntil([](const Board& b) { return b.Count(Kind::HostClosed) >= 2; }, 5000));
    EXPECT_EQ(B().States(), 0);
}

TEST_F(OutputsProgram, AStoppedProgramStopsThePulse)
{
    Start(RelayOnCom2);
    WaitPulseOn();
    WaitPulseOn();
    ASSERT_TRUE(run.sendSignal(SIGSTOP));
    const int64_t stoppedNs = NowNs();
    std::this_thread::sleep_for(milliseconds(3000));
    const size_t during = ChangesOf(B(), 1).size();
    size_t changedWhileStopped = 0;
    // A frame written just before the stop may be read a little later.
    for (const auto& c : ChangesOf(B(), 1)) changedWhileStopped += c.ns > stoppedNs + 200000000;
    ASSERT_TRUE(run.sendSignal(SIGCONT));
    EXPECT_EQ(changedWhileStopped, 0u) << "a pulse frame from a stopped program";
    // Going again: the pulse with it.
    EXPECT_TRUE(B().WaitUntil([&](const Board& b) { return ChangesOf(b, 1).size() >= during + 2; }, 5000));
    const ProgramRun::Exit exit = run.stop(SIGTERM);
    EXPECT_TRUE(exit.exited && exit.code == 0) << run.output();
}

TEST_F(OutputsProgram, TheVentTubeOverItsThresholdStopsThePulse)
{
    Start(RelayOnCom2);
    WaitPulseOn();
    ASSERT_EQ(owsim->Command("temp " + Rom(Vent) + " 600").rfind("ok", 0), 0u);
    // Two ticks to the reading, one to the emergency, and a margin.
    ASSERT_TRUE(B().WaitUntil([](const Board& b) { return (b.States() & PulseBit) == 0; }, 5000));
    const size_t changes = ChangesOf(B(), 1).size();
    std::this_thread::sleep_for(milliseconds(3500));
    EXPECT_EQ(ChangesOf(B(), 1).size(), changes) << "no pulse while the emergency lasts";
    EXPECT_NE(LogFileText(run).value_or("").find("Превышен порог: ав. ТСА 60.0 °C (порог 50.0 °C)"), std::string::npos);
    const ProgramRun::Exit exit = run.stop(SIGTERM);
    EXPECT_TRUE(exit.exited && exit.code == 0) << run.output();
}

TEST_F(OutputsProgram, BadControlIniValuesGiveOneWarningEachAndTheDefaults)
{
    const std::string control = "\xEF\xBB\xBF\r\n[Output]\r\nDevice = USB\r\nPort = 2\r\nRelays = 12\r\n";
    Start(control);
    std::this_thread::sleep_for(milliseconds(2500));
    const ProgramRun::Exit exit = run.stop(SIGTERM);
    EXPECT_TRUE(exit.exited && exit.code == 0) << run.output();
    const std::string log = LogFileText(run).value_or("");
    const std::string warn = "Файл Control.ini: недопустимое значение ";
    size_t warnings = 0;
    for (size_t at = log.find(warn); at != std::string::npos; at = log.find(warn, at + 1)) ++warnings;
    EXPECT_EQ(warnings, 2u) << log;
    EXPECT_NE(log.find(warn + "[Output] Device, взято значение по умолчанию"), std::string::npos) << log;
    EXPECT_NE(log.find(warn + "[Output] Relays, взято значение по умолчанию"), std::string::npos) << log;
    EXPECT_EQ(B().Count(Kind::HostOpened), 0u) << "the default is no device: nothing opens COM2";
    EXPECT_EQ(run.readFile("Control.ini"), control) << "read, never rewritten";
    EXPECT_EQ(run.readFile("Setting.ini"), SettingIni());
}

}  // namespace
