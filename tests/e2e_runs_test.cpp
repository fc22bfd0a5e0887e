// Whole runs end to end: the real program file on a virtual X display, its
// thermometers and relay board both on the owsim tool with the column model
// behind them at speed, and the operator's "Пуск" clicked on the program's
// own main window (xdotool). What the program did is read from its log file
// and from the emulated relay board; what the plant got from the model.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// The emulator's headers first: its counters have a member named like Qt's
// `slots` macro.
#include "SimMemoryPort.h"
#include "SimPty.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRun.h"
#include "bus/OWire_Module.h"
#include "windows/MainForm.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const owsim::Rom Vent = owsim::MakeRom(0x28, 0x00C1C10001);
const owsim::Rom Condenser = owsim::MakeRom(0x28, 0x00C1C10002);
const owsim::Rom Column = owsim::MakeRom(0x28, 0x00C1C10003);
const owsim::Rom Still = owsim::MakeRom(0x28, 0x00C1C10004);
std::string Id(const owsim::Rom& rom) { return std::to_string(SnToId(SimSn(rom))); }
std::string Rom(const owsim::Rom& rom) { return owsim::RomText(rom); }

const owsim::Rom Wash = owsim::MakeRom(0x28, 0x00C1C10005);

// What a case sets up; the defaults are those of a whole run at 60 model
// seconds per wall second. The program counts its volumes on its own clock,
// so its throughput is the model's times the speed.
struct Plant {
    int speed = 60;
    int throughputMlH = 1000;  // the model's
    int closings = 1;          // Control.ini [Run] Closings
    bool washSensor = false;   // a fifth thermometer, in the wash tank
    int tankC = 20;            // the wash tank at start

    // What an open valve lets through per wall second, ml.
    double MlPerSecond() const { return throughputMlH * speed / 3600.0; }
};

// The plant's thresholds for the model: heating ends with the column over
// 70.0, the tails with the column over 88.0, the distillation with the still
// over 96.0; the emergencies at 40.0 (vent tube) and 50.0 (condenser); the
// wash kept between 24.0 and 28.0. No minutes of stabilisation (they are
// wall minutes): the phases still come one by one, a tick each at least.
std::string SettingIni(const Plant& p)
{
    std::string s = "\xEF\xBB\xBF\r\n"
                    "[Logic]\r\nPerformance = " + std::to_string(p.throughputMlH * p.speed) +
                    "\r\nTimeStable = 0\r\nValve1_PWM = 100\r\nValve2_Stable = 0\r\nValve3_PWM = 100\r\nValve3_Termo = 880\r\n"
                    "[Log]\r\nInfoShow = 1\r\nInfoFile = 1\r\nWarnShow = 1\r\nWarnFile = 1\r\nErrShow = 1\r\nErrFile = 1\r\n"
                    "[WinMain]\r\nd1_Limit = 400\r\nd2_Limit = 500\r\nd3_Limit = 700\r\nd4_Limit = 960\r\n"
                    "d5_LimitMax = 280\r\nd5_LimitMin = 240\r\n"
                    "[Sensor]\r\nNumPort = 1\r\nSerial = 0\r\nSensorsCount = " +
                    std::string(p.washSensor ? "5" : "4") + "\r\nID_1 = " + Id(Vent) + "\r\nUse_1 = 1\r\nID_2 = " +
                    Id(Condenser) + "\r\nUse_2 = 2\r\nID_3 = " + Id(Column) + "\r\nUse_3 = 3\r\nID_4 = " + Id(Still) +
                    "\r\nUse_4 = 4\r\n";
    if (p.washSensor) s += "ID_5 = " + Id(Wash) + "\r\nUse_5 = 5\r\n";
    return s;
}
constexpr double WashLow = 24.0, WashHigh = 28.0;
// The board on COM2. A margin of 1.0 °C over the working temperature (the
// model's head wanders by tenths while its profile forms) and, by default,
// the body's end at the first closing: with no minutes of start-stop a
// closing cannot be waited out.
constexpr int MarginTenths = 10;
std::string ControlIni(const Plant& p)
{
    return "\xEF\xBB\xBF\r\n[Output]\r\nDevice = 2\r\nPort = 2\r\nRelays = 8\r\n[Run]\r\nMargin = " +
           std::to_string(MarginTenths) + "\r\nClosings = " + std::to_string(p.closings) + "\r\n";
}

// Relay n is output n; the default pin table.
constexpr int RectRelay = 2, HeadsRelay = 3, SpiritRelay = 4, TailsRelay = 5, DistRelay = 6, WashHighRelay = 7,
              WashLowRelay = 8;

// The main window's client coordinates of a control's middle (below the
// menu bar): the rectification's panel at (0, 120), the distillation's at
// (0, 396), the wash's at (0, 516).
struct Point {
    int x, y;
};
constexpr Point RectStart{4 + 60, 120 + 232 + 18};   // button 30
constexpr Point DistStart{60 + 60, 396 + 76 + 18};   // button 46
constexpr Point HeadsSpin{200 + 30, 120 + 112 + 14};  // spin 23, its text
constexpr Point WashStart{60 + 62, 516 + 108 + 18};   // button 56
constexpr Point WashStop{304 + 60, 516 + 108 + 18};   // button 57

std::map<std::string, std::string> Fields(const std::string& reply)
{
    std::map<std::string, std::string> f;
    std::istringstream in(reply);
    std::string word;
    while (in >> word) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos) f[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return f;
}

std::string LogText(const ProgramRun& run)
{
    for (const auto& [name, state] : run.snapshot())
        if (name.rfind("Log/", 0) == 0 && name.find("Termo_") == std::string::npos && name.ends_with(".log"))
            return state.content;
    return "";
}

// Where each text first shows in the log, in order; npos for a missing one
// or one out of order.
std::string OrderProblem(const std::string& log, const std::vector<std::string>& texts)
{
    size_t at = 0;
    for (const auto& t : texts) {
        const size_t found = log.find(t, at);
        if (found == std::string::npos) return "\"" + t + "\" missing or out of order";
        at = found + t.size();
    }
    return "";
}

// One change of the board's history: relay n on or off at a
// CLOCK_MONOTONIC stamp.
struct Change {
    int relay;
    bool on;
    int64_t ns;
};
std::vector<Change> Changes(const std::string& history)
{
    std::vector<Change> out;
    std::istringstream in(history);
    std::string word;
    in >> word >> word;  // "ok", the count
    while (in >> word) {
        const size_t colon = word.find(':'), at = word.find('@');
        if (colon == std::string::npos || at == std::string::npos) continue;
        out.push_back({std::stoi(word.substr(0, colon)), word.compare(colon + 1, 2, "on") == 0,
                       std::stoll(word.substr(at + 1))});
    }
    return out;
}
// The valve's open time on the board, from its history, in seconds.
double OpenSeconds(const std::string& history, int relay)
{
    double total = 0;
    int64_t onAt = -1;
    for (const Change& c : Changes(history)) {
        if (c.relay != relay) continue;
        if (c.on) onAt = c.ns;
        else if (onAt >= 0) total += static_cast<double>(c.ns - onAt) / 1e9, onAt = -1;
    }
    return total;
}
// The first change of a relay to a state after a stamp; -1 when none.
int64_t FirstChange(const std::vector<Change>& changes, int relay, bool on, int64_t afterNs)
{
    for (const Change& c : changes)
        if (c.relay == relay && c.on == on && c.ns > afterNs) return c.ns;
    return -1;
}
// The board's clock.
int64_t NowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}
double Seconds(int64_t ns) { return static_cast<double>(ns) / 1e9; }

// The copy a fault restarted: a process of the first run's group that runs
// the program file; -1 while there is none.
pid_t RestartedCopy(pid_t first, const std::string& programFile)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (pid == first || getpgid(pid) != first) continue;
        std::error_code linkEc;
        if (fs::read_symlink(e.path() / "exe", linkEc) != programFile) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t paren = line.rfind(')');
        if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z') return pid;
    }
    return -1;
}

// Whether the process has the file (a pty) open.
bool HoldsOpen(pid_t pid, const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkEc;
        if (fs::read_symlink(e.path(), linkEc) == path) return true;
    }
    return false;
}

class RunsProgram : public ::testing::Test {
protected:
    std::optional<VirtualDisplay> x;
    std::optional<ProgramRun> run;
    std::optional<SimProcess> owsim;
    std::string window;
    int menuBar = 0;  // the menu bar's height: the client starts below it
    bool subreaper = false;  // a restarted copy becomes this process's child
    pid_t restarted = -1;    // the copy a fault restarted, to end with the case
    Plant plant;  // a case's fixture sets it in its constructor

    void SetUp() override
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0)
            GTEST_SKIP() << "Xvfb and xdotool are needed (packages xvfb, xdotool)";
        x.emplace();
        ASSERT_TRUE(x->ok()) << x->output();
        run.emplace();
        ASSERT_TRUE(run->ok());
        const std::string f = run->programFolder();
        std::vector<std::string> args{"--link", f + "COM1", "--relay-link", f + "COM2", "--relays", "8",
                                      "--column", "--speed", std::to_string(plant.speed), "--wash", "5",
                                      "--power", "2500", "--heads", "25", "--throughput",
                                      std::to_string(plant.throughputMlH), "--tank", std::to_string(plant.tankC)};
        std::vector<std::pair<const char*, owsim::Rom>> roles = {
            {"vent", Vent}, {"condenser", Condenser}, {"column", Column}, {"still", Still}};
        if (plant.washSensor) roles.emplace_back("wash", Wash);
        for (const auto& [place, rom] : roles) {
            args.insert(args.end(), {"--device", Rom(rom), "--role", std::string(place) + "=" + Rom(rom)});
        }
        owsim.emplace(args);
        ASSERT_TRUE(owsim->Ok());
        ASSERT_TRUE(run->writeFile("Setting.ini", SettingIni(plant)));
        ASSERT_TRUE(run->writeFile("Control.ini", ControlIni(plant)));
        ASSERT_TRUE(run->start({}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x->name(),
                                    "PULSE_SERVER=unix:/nonexistent/selvar-no-sound"}));
        ASSERT_TRUE(run->waitReady()) << run->output();
        // The main window, once it is mapped (slow under the sanitizers with
        // the whole suite side by side).
        const auto until = Clock::now() + std::chrono::seconds(45);
        while (window.empty() && Clock::now() < until) {
            std::string out;
            if (Xdo({"search", "--onlyvisible", "--pid", std::to_string(run->pid())}, &out) == 0) {
                std::istringstream in(out);
                in >> window;
            }
            if (window.empty()) std::this_thread::sleep_for(milliseconds(200));
        }
        ASSERT_FALSE(window.empty()) << "no window of the program on " << x->name() << "\n" << run->output();
        std::string geometry;
        ASSERT_EQ(Xdo({"getwindowgeometry", window}, &geometry), 0);
        const size_t at = geometry.find("Geometry: ");
        ASSERT_NE(at, std::string::npos) << geometry;
        const size_t by = geometry.find('x', at);
        ASSERT_NE(by, std::string::npos) << geometry;
        menuBar = std::atoi(geometry.c_str() + by + 1) - MainClientHeight;
        ASSERT_GE(menuBar, 0) << geometry;
        // The thermometers read and the board answering: a tick or two.
        ASSERT_TRUE(WaitFor([&] { return Relay(1); }, 8000)) << "the pulse never came";
        std::this_thread::sleep_for(milliseconds(2500));
    }
    void TearDown() override
    {
        if (run && run->running()) {
            const ProgramRun::Exit exit = run->stop(SIGTERM);
            EXPECT_TRUE(exit.exited && exit.code == 0) << run->output();
        }
        if (restarted > 0) {
            // Its orderly end too.
            kill(restarted, SIGTERM);
            int status = 0;
            pid_t done = 0;
            for (int i = 0; i < 3000 && (done = waitpid(restarted, &status, WNOHANG)) == 0; ++i)
                std::this_thread::sleep_for(milliseconds(10));
            EXPECT_TRUE(done == restarted && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the restarted copy did not end by SIGTERM";
        }
        if (subreaper) prctl(PR_SET_CHILD_SUBREAPER, 0);
        run.reset();
        owsim.reset();
        x.reset();
    }

    int Xdo(const std::vector<std::string>& words, std::string* out = nullptr)
    {
        std::vector<std::string> argv{"/usr/bin/env", "DISPLAY=" + x->name(), "/usr/bin/xdotool"};
        argv.insert(argv.end(), words.begin(), words.end());
        std::string text;
        const int rc = RunTool(argv, 10000, &text);
        if (out) *out = text;
        return rc;
    }
    void Click(Point p)
    {
        ASSERT_EQ(Xdo({"mousemove", "--window", window, std::to_string(p.x), std::to_string(p.y + menuBar), "click",
                       "1"}),
                  0);
    }

    // Types into a field or a spin as an operator does: a click into it,
    // its text selected, the new text, Tab to leave it.
    void TypeInto(Point p, const std::string& text)
    {
        Click(p);
        ASSERT_EQ(Xdo({"key", "--clearmodifiers", "ctrl+a"}), 0);
        ASSERT_EQ(Xdo({"type", "--delay", "50", text}), 0);
        ASSERT_EQ(Xdo({"key", "Tab"}), 0);
    }

    std::vector<Change> History() { return Changes(owsim->Command("board history")); }
    std::map<std::string, std::string> Model() { return Fields(owsim->Command("column")); }
    double ModelValue(const std::string& key)
    {
        const auto f = Model();
        const auto it = f.find(key);
        return it == f.end() ? NAN : std::stod(it->second);
    }
    // The board's states, relay 1 first ("01000000").
    std::string States()
    {
        const std::string reply = owsim->Command("board states");
        return reply.rfind("ok ", 0) == 0 ? reply.substr(3) : "";
    }
    bool Relay(int n)
    {
        const std::string s = States();
        return s.size() >= static_cast<size_t>(n) && s[static_cast<size_t>(n - 1)] == '1';
    }
    // A bounded wait: polls every 50 ms up to the limit.
    static bool WaitFor(const std::function<bool()>& done, int limitMs)
    {
        const auto until = Clock::now() + milliseconds(limitMs);
        while (Clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(milliseconds(50));
        }
        return done();
    }
    bool LogHas(const std::string& text) { return LogText(*run).find(text) != std::string::npos; }
    // The last figure in ml of the last line holding text ("... 123 мл").
    static double ProgramMl(const std::string& log, const std::string& text)
    {
        const size_t at = log.rfind(text);
        if (at == std::string::npos) return NAN;
        return std::atof(log.c_str() + at + text.size());
    }
};

TEST_F(RunsProgram, TheCoolingCutMidRunTurnsHeaterAndValvesOffAndOnlyPuskStartsAgain)
{
    Click(RectStart);
    ASSERT_TRUE(WaitFor([&] { return LogHas("Ректификация: спирт"); }, 40000)) << LogText(*run);
    ASSERT_TRUE(WaitFor([&] { return Relay(SpiritRelay); }, 3000));
    ASSERT_TRUE(Relay(RectRelay));

    ASSERT_EQ(owsim->Command("cooling off").rfind("ok", 0), 0u);
    // The condenser's thermometer past its threshold, as the model has it.
    ASSERT_TRUE(WaitFor([&] { return ModelValue("condenser") > 50.0; }, 20000)) << owsim->Command("column");
    const auto over = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return LogHas("Ректификация: авария, нагрев и клапаны выключены"); }, 6000))
        << LogText(*run);
    const auto noted = Clock::now();
    // The program reads a thermometer within two ticks; the tick that sees
    // the emergency writes the frames.
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(noted - over).count(), 3500);
    ASSERT_TRUE(WaitFor([&] { return States().substr(1, 4) == "0000"; }, 1500)) << States();
    const auto off = Clock::now();
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(off - noted).count(), 1200)
        << "heater and valves off within one tick of the emergency";
    EXPECT_TRUE(LogHas("Превышен порог: ав. Конденсатор")) << LogText(*run);

    // Water again: the emergency ends, the run stays off.
    ASSERT_EQ(owsim->Command("cooling on").rfind("ok", 0), 0u);
    ASSERT_TRUE(WaitFor([&] { return ModelValue("condenser") < 45.0; }, 30000)) << owsim->Command("column");
    std::this_thread::sleep_for(milliseconds(4000));
    const std::string after = States();
    EXPECT_EQ(after.substr(1, 5), "00000") << "no restart without \"Пуск\"";
    EXPECT_FALSE(LogHas("Ректификация: возобновлена"));

    Click(RectStart);
    ASSERT_TRUE(WaitFor([&] { return Relay(RectRelay); }, 4000)) << LogText(*run);
    EXPECT_TRUE(LogHas("Ректификация: возобновлена, этап Спирт")) << LogText(*run);
}

TEST_F(RunsProgram, AWholeRectificationGoesThroughItsPhasesInOrderAndTakesWhatTheModelGot)
{
    // Spin 23 at 0: no heads phase.
    Click(RectStart);
    ASSERT_TRUE(WaitFor([&] { return LogHas("Ректификация: завершена"); }, 120000))
        << LogText(*run) << "\n" << owsim->Command("column");
    const std::string log = LogText(*run);
    EXPECT_EQ(OrderProblem(log, {"Ректификация: разгон", "Ректификация: стабилизация",
                                 "Ректификация: спирт", "Ректификация: хвосты", "Ректификация: завершена"}),
              "")
        << log;
    ASSERT_TRUE(WaitFor([&] { return States().substr(1, 4) == "0000"; }, 2000)) << States();
    const auto model = Model();
    const std::string history = owsim->Command("board history");
    // What the program counts: its throughput for as long as it held each
    // valve open; the model let the same throughput through at its speed.
    const double perSecond = plant.MlPerSecond();
    const std::pair<const char*, int> receivers[] = {
        {"spirit", SpiritRelay}, {"tails", TailsRelay}};
    for (const auto& [name, relay] : receivers) {
        const double program = OpenSeconds(history, relay) * perSecond;
        const double got = std::stod(model.at(name));
        EXPECT_GT(got, 0.0) << name;
        EXPECT_NEAR(got, program, 0.05 * program) << name << "\n" << history;
    }
    EXPECT_EQ(OpenSeconds(history, HeadsRelay), 0.0);
    EXPECT_EQ(std::stod(model.at("heads")), 0.0);
}

TEST_F(RunsProgram, ADistillationHeatsUntilTheStillPassesItsThreshold)
{
    Click(DistStart);
    ASSERT_TRUE(WaitFor([&] { return Relay(DistRelay); }, 4000)) << LogText(*run);
    EXPECT_TRUE(LogHas("Дистиляция: нагрев"));
    ASSERT_TRUE(WaitFor([&] { return LogHas("Дистиляция: завершена"); }, 120000))
        << LogText(*run) << "\n" << owsim->Command("column");
    ASSERT_TRUE(WaitFor([&] { return !Relay(DistRelay); }, 2000));
    EXPECT_GT(ModelValue("still"), 96.0);
    EXPECT_GT(ModelValue("distillate"), 0.0);
    EXPECT_EQ(States().substr(1, 5), "00000");
}

// A model throughput of 100 ml/h: 1.7 ml a tick, so the tick that ends the
// heads takes at most 3.4 % over the 50 ml that spin 23 asks for.
class HeadsRun : public RunsProgram {
protected:
    HeadsRun() { plant.throughputMlH = 100; }
};

TEST_F(HeadsRun, SpinTwentyThreeSetsTheHeadsThatTheHeadsReceiverGets)
{
    TypeInto(HeadsSpin, "5");  // tens of ml
    Click(RectStart);
    ASSERT_TRUE(WaitFor([&] { return LogHas("Ректификация: спирт"); }, 90000))
        << LogText(*run) << "\n" << owsim->Command("column");
    ASSERT_TRUE(WaitFor([&] { return !Relay(HeadsRelay) && Relay(SpiritRelay); }, 3000)) << States();
    const std::string log = LogText(*run);
    EXPECT_EQ(OrderProblem(log, {"Ректификация: разгон", "Ректификация: стабилизация", "Ректификация: головы",
                                 "Ректификация: спирт"}),
              "")
        << log;
    const std::string history = owsim->Command("board history");
    const double heads = ModelValue("heads");
    EXPECT_NEAR(heads, 50.0, 0.05 * 50.0) << history;
    EXPECT_NEAR(OpenSeconds(history, HeadsRelay) * plant.MlPerSecond(), heads, 0.05 * heads) << history;
    // At a duty of 100 % the heads valve opened once, and the spirit valve
    // only after it had closed.
    const auto changes = Changes(history);
    const int64_t headsOff = FirstChange(changes, HeadsRelay, false, 0);
    ASSERT_GT(headsOff, 0) << history;
    EXPECT_EQ(FirstChange(changes, HeadsRelay, true, headsOff), -1) << history;
    EXPECT_GE(FirstChange(changes, SpiritRelay, true, 0), headsOff) << history;
}

// No minutes of start-stop (Valve2_Stable = 0): the spirit valve opens again
// at the first tick that reads the column back within the margin. Three
// closings in a row end the body, and with no minutes no closing counts as
// one more in a row: the pushes do not end it.
class StartStopRun : public RunsProgram {
protected:
    StartStopRun() { plant.closings = 3; }
};

TEST_F(StartStopRun, TheColumnPushedUpClosesTheSpiritValveUntilItIsBackWithinTheMargin)
{
    Click(RectStart);
    ASSERT_TRUE(WaitFor([&] { return LogHas("Ректификация: спирт"); }, 60000))
        << LogText(*run) << "\n" << owsim->Command("column");
    ASSERT_TRUE(WaitFor([&] { return Relay(SpiritRelay); }, 3000)) << States();
    for (int push = 0; push < 2; ++push) {
        SCOPED_TRACE("push " + std::to_string(push + 1));
        // Two ticks of the body before each push.
        std::this_thread::sleep_for(milliseconds(2000));
        ASSERT_TRUE(Relay(SpiritRelay)) << LogText(*run) << "\n" << owsim->Command("column");
        const int64_t pushed = NowNs();
        // Three margins over the model's head.
        ASSERT_EQ(owsim->Command("column offset column " + std::to_string(3 * MarginTenths)), "ok");
        ASSERT_TRUE(WaitFor([&] { return !Relay(SpiritRelay); }, 4000)) << LogText(*run);
        // Held up: the valve stays closed.
        std::this_thread::sleep_for(milliseconds(3000));
        const int64_t released = NowNs();
        ASSERT_EQ(owsim->Command("column offset column 0"), "ok");
        ASSERT_TRUE(WaitFor([&] { return Relay(SpiritRelay); }, 4000)) << LogText(*run);
        const auto changes = History();
        const int64_t off = FirstChange(changes, SpiritRelay, false, pushed);
        const int64_t on = FirstChange(changes, SpiritRelay, true, pushed);
        ASSERT_GT(off, 0);
        ASSERT_GT(on, 0);
        // A conversion a tick, read the tick after: two ticks, and a margin
        // for a busy machine.
        EXPECT_LT(Seconds(off - pushed), 3.0) << "closed within two ticks of the push";
        EXPECT_GT(on, released) << "opened while the column was pushed";
        EXPECT_LT(Seconds(on - released), 3.0) << "opened within two ticks of the column's return";
        EXPECT_EQ(FirstChange(changes, RectRelay, false, pushed), -1) << "the heater stays on";
    }
    EXPECT_EQ(OrderProblem(LogText(*run), {"Ректификация: спирт", "Ректификация: пауза спирта", "Ректификация: спирт",
                                           "Ректификация: пауза спирта", "Ректификация: спирт"}),
              "")
        << LogText(*run);
    EXPECT_FALSE(LogHas("Ректификация: хвосты")) << LogText(*run);
}

// The wash tank from 32 °C, over its band, at 600 model seconds a wall
// second: 10 model minutes a tick.
class WashRun : public RunsProgram {
protected:
    WashRun()
    {
        plant.speed = 600;
        plant.washSensor = true;
        plant.tankC = 32;
    }
};

TEST_F(WashRun, TheBandIsHeldForTenModelHoursAndItsTwoOutputsAreNeverOnTogether)
{
    Click(WashStart);
    ASSERT_TRUE(WaitFor([&] { return LogHas("Температура браги: поддержание включено"); }, 4000)) << LogText(*run);
    const double t0 = ModelValue("t");
    double t = t0, reached = NAN, lo = INFINITY, hi = -INFINITY;
    const auto until = Clock::now() + std::chrono::seconds(90);
    while (t - t0 < 10 * 3600 && Clock::now() < until) {
        const auto m = Model();
        t = std::stod(m.at("t"));
        const double wash = std::stod(m.at("wash"));
        if (std::isnan(reached) && wash >= WashLow && wash <= WashHigh) reached = t - t0;
        if (!std::isnan(reached)) lo = std::min(lo, wash), hi = std::max(hi, wash);
        std::this_thread::sleep_for(milliseconds(100));
    }
    ASSERT_GE(t - t0, 10 * 3600) << "the model did not get through 10 hours";
    // The cooler takes the tank down by 4 °C in some 40 model minutes.
    ASSERT_FALSE(std::isnan(reached)) << owsim->Command("column");
    EXPECT_LT(reached, 2 * 3600);
    // A tick is 10 model minutes: the tank drifts some 0.06 °C a tick past
    // the lower edge before the program's reading shows it, two or three
    // ticks on a busy machine.
    EXPECT_GE(lo, WashLow - 0.5);
    EXPECT_LE(hi, WashHigh + 0.5);

    // Each output switched, the cooler first, never both at once, and nothing
    // of the column's.
    const std::string history = owsim->Command("board history");
    bool cooling = false, heating = false;
    int coolerOn = 0, heaterOn = 0;
    for (const Change& c : Changes(history)) {
        if (c.relay == WashHighRelay) cooling = c.on, coolerOn += c.on;
        if (c.relay == WashLowRelay) heating = c.on, heaterOn += c.on;
        EXPECT_FALSE(cooling && heating) << "both on at " << c.ns << "\n" << history;
        EXPECT_TRUE(c.relay == 1 || c.relay == WashHighRelay || c.relay == WashLowRelay) << c.relay << "\n" << history;
    }
    EXPECT_GE(coolerOn, 1) << history;
    EXPECT_GE(heaterOn, 1) << history;
    const auto changes = Changes(history);
    EXPECT_LT(FirstChange(changes, WashHighRelay, true, 0), FirstChange(changes, WashLowRelay, true, 0)) << history;

    // Still kept at the end: "Стоп" says so only of a band it was keeping.
    EXPECT_FALSE(LogHas("Температура браги: нет показаний")) << LogText(*run);
    Click(WashStop);
    ASSERT_TRUE(WaitFor([&] { return LogHas("Температура браги: остановлено оператором"); }, 4000)) << LogText(*run);
    ASSERT_TRUE(WaitFor([&] { return States().substr(6, 2) == "00"; }, 2000)) << States();
}

TEST_F(RunsProgram, ASigsegvMidBodyLeavesEveryRelayOffUntilTheRestartedCopyResumesTheBody)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the restarted copy is ours to end
    subreaper = true;
    Click(RectStart);
    ASSERT_TRUE(WaitFor([&] { return LogHas("Ректификация: спирт"); }, 60000))
        << LogText(*run) << "\n" << owsim->Command("column");
    ASSERT_TRUE(WaitFor([&] { return Relay(SpiritRelay); }, 3000)) << States();
    std::this_thread::sleep_for(milliseconds(2000));
    ASSERT_TRUE(Relay(SpiritRelay) && Relay(RectRelay)) << LogText(*run);
    const double spiritBefore = ModelValue("spirit");

    const std::string boardPath = owsim->Command("board path").substr(3);
    const pid_t first = run->pid();
    const int64_t killed = NowNs();
    ASSERT_EQ(kill(first, SIGSEGV), 0);
    // The restarted copy, as soon as it is there, and the last look that
    // found it without the board's port open: it writes only after that.
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (restarted < 0 && Clock::now() < until) {
        restarted = RestartedCopy(first, run->programFile());
        if (restarted < 0) std::this_thread::sleep_for(milliseconds(2));
    }
    ASSERT_GT(restarted, 0) << "no restarted copy\n" << LogText(*run);
    int64_t notYetOpen = -1;
    for (;;) {
        const int64_t look = NowNs();
        if (HoldsOpen(restarted, boardPath) || Clock::now() > until) break;
        notYetOpen = look;
        std::this_thread::sleep_for(milliseconds(2));
    }
    ASSERT_GT(notYetOpen, 0) << "the copy had the board open at the first look";
    ASSERT_TRUE(HoldsOpen(restarted, boardPath)) << "the restarted copy never opened the board";
    const ProgramRun::Exit exit = run->waitExit();
    EXPECT_TRUE(exit.exited && exit.code == 0) << run->output();
    ASSERT_TRUE(WaitFor([&] { return LogHas("Ректификация продолжена после перезапуска: этап Спирт"); }, 20000))
        << LogText(*run);
    ASSERT_TRUE(WaitFor([&] { return Relay(RectRelay) && Relay(SpiritRelay); }, 10000))
        << States() << "\n" << LogText(*run);

    // The fault handler put every relay that was on off before the copy
    // could write; none came on again before it.
    const std::string history = owsim->Command("board history");
    const auto changes = Changes(history);
    std::vector<bool> onAtFault(9, false);
    for (const Change& c : changes)
        if (c.ns <= killed) onAtFault[static_cast<size_t>(c.relay)] = c.on;
    ASSERT_TRUE(onAtFault[RectRelay] && onAtFault[SpiritRelay]) << history;
    for (int relay = 1; relay <= 8; ++relay) {
        if (!onAtFault[static_cast<size_t>(relay)]) continue;
        const int64_t off = FirstChange(changes, relay, false, killed);
        ASSERT_GT(off, 0) << relay << "\n" << history;
        EXPECT_LT(off, notYetOpen) << "relay " << relay << " went off only after the copy opened the board\n"
                                   << history;
    }
    const auto on = std::find_if(changes.begin(), changes.end(), [&](const Change& c) { return c.ns > killed && c.on; });
    ASSERT_NE(on, changes.end()) << history;
    EXPECT_GT(on->ns, notYetOpen) << "relay " << on->relay << " on before the restarted copy\n" << history;

    // The body goes on to its end as a run without the fault would.
    ASSERT_TRUE(WaitFor([&] { return LogHas("Ректификация: завершена"); }, 90000))
        << LogText(*run) << "\n" << owsim->Command("column");
    const std::string log = LogText(*run);
    EXPECT_EQ(OrderProblem(log, {"Ректификация: спирт", "Ректификация продолжена после перезапуска: этап Спирт",
                                 "Ректификация: хвосты", "Ректификация: завершена"}),
              "")
        << log;
    EXPECT_GT(ModelValue("spirit"), spiritBefore) << owsim->Command("column");
}

}  // namespace
