// Whole runs end to end: the real program file on a virtual X display, its
// thermometers and relay board both on the owsim tool with the column model
// behind them at speed, and the operator's "Пуск" clicked on the program's
// own main window (xdotool). What the program did is read from its log file
// and from the emulated relay board; what the plant got from the model.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

// The emulator's headers first: its counters have a member named like Qt's
// `slots` macro.
#include "SimMemoryPort.h"
#include "SimPty.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRun.h"
#include "bus/OWire_Module.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const owsim::Rom Vent = owsim::MakeRom(0x28, 0x00C1C10001);
const owsim::Rom Condenser = owsim::MakeRom(0x28, 0x00C1C10002);
const owsim::Rom Column = owsim::MakeRom(0x28, 0x00C1C10003);
const owsim::Rom Still = owsim::MakeRom(0x28, 0x00C1C10004);
std::string Id(const owsim::Rom& rom) { return std::to_string(SnToId(SimSn(rom))); }
std::string Rom(const owsim::Rom& rom) { return owsim::RomText(rom); }

// Model seconds per wall second. The program counts its volumes on its own
// clock, so its throughput is the model's times the speed.
constexpr int Speed = 60;
constexpr int ThroughputMlH = 1000;

// The plant's thresholds for the model: heating ends with the column over
// 70.0, the tails with the column over 88.0, the distillation with the still
// over 96.0; the emergencies at 40.0 (vent tube) and 50.0 (condenser). No
// minutes of stabilisation or of start-stop (they are wall minutes): the
// phases still come one by one, a tick each at least.
std::string SettingIni()
{
    return "\xEF\xBB\xBF\r\n"
           "[Logic]\r\nPerformance = " + std::to_string(ThroughputMlH * Speed) +
           "\r\nTimeStable = 0\r\nValve1_PWM = 100\r\nValve2_Stable = 0\r\nValve3_PWM = 100\r\nValve3_Termo = 880\r\n"
           "[Log]\r\nInfoShow = 1\r\nInfoFile = 1\r\nWarnShow = 1\r\nWarnFile = 1\r\nErrShow = 1\r\nErrFile = 1\r\n"
           "[WinMain]\r\nd1_Limit = 400\r\nd2_Limit = 500\r\nd3_Limit = 700\r\nd4_Limit = 960\r\n"
           "d5_LimitMax = 280\r\nd5_LimitMin = 240\r\n"
           "[Sensor]\r\nNumPort = 1\r\nSerial = 0\r\nSensorsCount = 4\r\nID_1 = " +
           Id(Vent) + "\r\nUse_1 = 1\r\nID_2 = " + Id(Condenser) + "\r\nUse_2 = 2\r\nID_3 = " + Id(Column) +
           "\r\nUse_3 = 3\r\nID_4 = " + Id(Still) + "\r\nUse_4 = 4\r\n";
}
// The board on COM2. A margin of 1.0 °C over the working temperature (the
// model's head wanders by tenths while its profile forms) and the body's end
// at the first closing: with no minutes of start-stop a closing cannot be
// waited out.
const std::string ControlIni =
    "\xEF\xBB\xBF\r\n[Output]\r\nDevice = 2\r\nPort = 2\r\nRelays = 8\r\n[Run]\r\nMargin = 10\r\nClosings = 1\r\n";

// Relay n is output n; the default pin table.
constexpr int RectRelay = 2, HeadsRelay = 3, SpiritRelay = 4, TailsRelay = 5, DistRelay = 6;

// The main window's client coordinates of a control's middle: the
// rectification's panel at (0, 120), the distillation's at (0, 396).
struct Point {
    int x, y;
};
constexpr Point RectStart{4 + 60, 120 + 232 + 18};   // button 30
constexpr Point DistStart{60 + 60, 396 + 76 + 18};   // button 46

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

class RunsProgram : public ::testing::Test {
protected:
    std::optional<VirtualDisplay> x;
    std::optional<ProgramRun> run;
    std::optional<SimProcess> owsim;
    std::string window;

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
                                      "--column", "--speed", std::to_string(Speed), "--wash", "5",
                                      "--power", "2500", "--heads", "25", "--throughput",
                                      std::to_string(ThroughputMlH)};
        const std::pair<const char*, owsim::Rom> roles[] = {
            {"vent", Vent}, {"condenser", Condenser}, {"column", Column}, {"still", Still}};
        for (const auto& [place, rom] : roles) {
            args.insert(args.end(), {"--device", Rom(rom), "--role", std::string(place) + "=" + Rom(rom)});
        }
        owsim.emplace(args);
        ASSERT_TRUE(owsim->Ok());
        ASSERT_TRUE(run->writeFile("Setting.ini", SettingIni()));
        ASSERT_TRUE(run->writeFile("Control.ini", ControlIni));
        ASSERT_TRUE(run->start({}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x->name(),
                                    "PULSE_SERVER=unix:/nonexistent/selvar-no-sound"}));
        ASSERT_TRUE(run->waitReady()) << run->output();
        // The main window, once it is mapped.
        const auto until = Clock::now() + std::chrono::seconds(15);
        while (window.empty() && Clock::now() < until) {
            std::string out;
            if (Xdo({"search", "--onlyvisible", "--pid", std::to_string(run->pid())}, &out) == 0) {
                std::istringstream in(out);
                in >> window;
            }
            if (window.empty()) std::this_thread::sleep_for(milliseconds(200));
        }
        ASSERT_FALSE(window.empty()) << "no window of the program on " << x->name();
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
        ASSERT_EQ(Xdo({"mousemove", "--window", window, std::to_string(p.x), std::to_string(p.y), "click", "1"}), 0);
    }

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

// The valve's open time on the board, from its history, in seconds.
double OpenSeconds(const std::string& history, int relay)
{
    std::istringstream in(history);
    std::string word;
    in >> word >> word;  // "ok", the count
    const std::string key = std::to_string(relay) + ":";
    double total = 0;
    int64_t onAt = -1;
    while (in >> word) {
        if (word.rfind(key, 0) != 0) continue;
        const size_t at = word.find('@');
        const int64_t ns = std::stoll(word.substr(at + 1));
        if (word.compare(key.size(), 2, "on") == 0) onAt = ns;
        else if (onAt >= 0) total += static_cast<double>(ns - onAt) / 1e9, onAt = -1;
    }
    return total;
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
    const double perSecond = ThroughputMlH * Speed / 3600.0;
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

}  // namespace
