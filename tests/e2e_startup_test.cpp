// The real program, offscreen, from a temporary program folder and started
// from another working folder: an orderly end on SIGTERM, SIGINT and SIGHUP, and
// nothing written when nothing changed.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "Main.h"
#include "ProgramRun.h"

namespace {

// Setting.ini as SaveSettings writes it, with a few non-default values.
const std::string SettingIni =
    "\xEF\xBB\xBF\r\n"
    "[Logic]\r\nPerformance = 12\r\nTimeStable = 3\r\nValve1_PWM = 90\r\nValve2_Stable = 4\r\n"
    "Valve3_PWM = 50\r\nValve3_Termo = 900\r\n"
    "[Log]\r\nInfoShow = 1\r\nInfoFile = 1\r\nWarnShow = 1\r\nWarnFile = 1\r\nErrShow = 1\r\nErrFile = 1\r\n"
    "[Graph]\r\nColor0 = 0\r\nColor1 = 0\r\nColor2 = 0\r\nColor3 = 255\r\nColor4 = 0\r\nColor5 = 0\r\n"
    "Color6 = 0\r\nColor7 = 0\r\nStoreHour = 10\r\nStoreMin = 0\r\n"
    "[LPT]\r\nAdr = 888\r\nPin0 = 1\r\nPin1 = 2\r\nPin2 = 3\r\nPin3 = 4\r\nPin4 = 5\r\nPin5 = 6\r\n"
    "Pin6 = 7\r\nPin7 = 8\r\n"
    "[Sensor]\r\nNumPort = 0\r\nSerial = 0\r\nSensorsCount = 2\r\nID_1 = -3458764513820540888\r\n"
    "Use_1 = 3\r\nID_2 = 1152921504606846992\r\nUse_2 = 4\r\n"
    "[WinMain]\r\nd1_Limit = 905\r\nd2_Limit = 900\r\nd3_Limit = 785\r\nd4_Limit = 980\r\n"
    "d5_LimitMax = 350\r\nd5_LimitMin = 280\r\n";

// Long enough for two one-second ticks; sanitizer builds start slower, but
// the wait begins only once start-up is done.
constexpr auto RunTime = std::chrono::milliseconds(2200);

class CloseSignal : public ::testing::TestWithParam<int> {};

TEST_P(CloseSignal, EndsWithExitCodeZeroAndLeavesTheProgramFolderAsItWas)
{
    ProgramRun run;
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(run.writeFile("Setting.ini", SettingIni));
    const FolderSnapshot before = run.snapshot();

    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitReady()) << run.output();
    std::this_thread::sleep_for(RunTime);
    ASSERT_TRUE(run.running()) << "the program ended by itself:\n" << run.output();

    const ProgramRun::Exit exit = run.stop(GetParam());
    ASSERT_TRUE(exit.finished) << "no end within the deadline";
    EXPECT_TRUE(exit.exited) << "killed by signal " << exit.signal << "\n" << run.output();
    EXPECT_EQ(exit.code, 0);

    // No threshold changed: Setting.ini is neither rewritten nor joined by
    // anything else (no log file either: nothing was reported).
    EXPECT_EQ(DescribeChanges(before, run.snapshot()), "");
    EXPECT_EQ(run.readFile("Setting.ini"), SettingIni);
    // The working folder the program was started from stays empty.
    EXPECT_TRUE(ProgramRun::snapshotOf(run.workFolder()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, CloseSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto& info) {
    return info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP";
});

TEST(EndToEnd, WithoutSettingIniTheRunCreatesNone)
{
    ProgramRun run("program folder");  // a blank in the path changes nothing
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitReady()) << run.output();
    std::this_thread::sleep_for(RunTime);
    const ProgramRun::Exit exit = run.stop(SIGTERM);
    ASSERT_TRUE(exit.finished);
    EXPECT_TRUE(exit.exited && exit.code == 0) << run.output();
    EXPECT_FALSE(run.fileExists("Setting.ini"));
    EXPECT_FALSE(run.fileExists("Log"));
    EXPECT_EQ(ProgramRun::snapshotOf(run.programFolder()).size(), 1u);  // the program file alone
}

TEST(EndToEnd, SecondSignalDuringTheEndIsHarmless)
{
    ProgramRun run;
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitReady()) << run.output();
    ASSERT_TRUE(run.sendSignal(SIGTERM));
    run.sendSignal(SIGINT);  // may come after the end already
    const ProgramRun::Exit exit = run.waitExit();
    ASSERT_TRUE(exit.finished);
    EXPECT_TRUE(exit.exited && exit.code == 0) << "signal " << exit.signal << "\n" << run.output();
}

// When start-up refuses for want of a display: only where Qt would choose
// X11 and find none.
TEST(NoDisplay, WhichEnvironmentsHaveOne)
{
    const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"};
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* n : names)
        if (const char* v = std::getenv(n)) saved.emplace_back(n, v);

    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> env;
        std::vector<std::string> args;
        bool refused;
    } cases[] = {
        {"nothing set", {}, {}, true},
        {"empty DISPLAY", {{"DISPLAY", ""}}, {}, true},
        {"an X display", {{"DISPLAY", ":0"}}, {}, false},
        {"a Wayland display", {{"WAYLAND_DISPLAY", "wayland-0"}}, {}, false},
        {"a Qt platform", {{"QT_QPA_PLATFORM", "offscreen"}}, {}, false},
        {"empty Qt platform", {{"QT_QPA_PLATFORM", ""}}, {}, true},
        {"a Wayland session", {{"XDG_SESSION_TYPE", "wayland"}}, {}, false},
        {"an X11 session over ssh", {{"XDG_SESSION_TYPE", "tty"}}, {}, true},
        {"other options", {}, {"/CrashFile", "x"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* n : names) unsetenv(n);
        for (const auto& [n, v] : c.env) setenv(n, v, 1);
        std::vector<std::string> argText{"selvar"};
        argText.insert(argText.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& a : argText) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string text = NoDisplayText(static_cast<int>(argText.size()), argv.data());
        EXPECT_EQ(!text.empty(), c.refused) << text;
        if (c.refused) {
            EXPECT_NE(text.find("DISPLAY"), std::string::npos) << text;
            EXPECT_NE(text.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << text;
            EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
        }
    }
    for (const char* n : names) unsetenv(n);
    for (const auto& [n, v] : saved) setenv(n.c_str(), v.c_str(), 1);
}

}  // namespace

