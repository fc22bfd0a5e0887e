// What the end-to-end tests start stays theirs and ends with them. With a
// desktop's packages (dbus-x11, at-spi2-core) libdbus starts a session bus
// for an X display, which would outlive the run; a run restarted after a
// fault is a child of nobody the test knows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRun.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// State letter and parent of a process; state 0 when it is gone.
struct ProcState {
    char state = 0;
    pid_t parent = 0;
};
ProcState StateOf(pid_t pid)
{
    ProcState p;
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return p;
    std::istringstream rest(stat.substr(close + 1));
    rest >> p.state >> p.parent;
    return p;
}

std::string CommandText(pid_t pid)
{
    std::string raw = ReadAll("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : raw)
        if (c == 0) c = ' ';
    return raw;
}

// Live processes (no zombies) for which pred(pid) holds.
template <typename Pred>
std::vector<pid_t> Processes(Pred pred)
{
    std::vector<pid_t> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        const ProcState s = StateOf(pid);
        if (s.state != 0 && s.state != 'Z' && pred(pid, s)) pids.push_back(pid);
    }
    return pids;
}

// Processes running the program file exe (also once it is deleted).
std::vector<pid_t> RunningFile(const std::string& exe)
{
    return Processes([&](pid_t pid, const ProcState&) {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string().rfind(exe, 0) == 0;
    });
}

template <typename Pred>
bool WaitFor(Pred done, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// While it lives, orphans of this test's descendants come to this test.
class Subreaper {
public:
    Subreaper() { ok_ = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
    ~Subreaper()
    {
        // What is still ours is ended; then orphans go to init again.
        for (pid_t p : Processes([](pid_t, const ProcState& s) { return s.parent == getpid(); })) kill(p, SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

const char* const NoPorts = "\xEF\xBB\xBF\r\n[Sensor]\r\nNumPort = 0\r\n";

}  // namespace

// On a virtual X display the program starts, shows its window and ends on
// SIGTERM; nothing else is started meanwhile, and nothing is left.
TEST(ProgramRunIsolation, ARunOnAnXDisplayStartsNoSessionBus)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    Subreaper subreaper;
    ASSERT_TRUE(subreaper.ok());
    VirtualDisplay x;
    ASSERT_TRUE(x.ok()) << x.output();
    auto others = [&] {
        std::string text;
        for (pid_t p : Processes([&](pid_t pid, const ProcState& s) { return s.parent == getpid() && pid != x.pid(); }))
            text += CommandText(p) + "\n";
        return text;
    };
    {
        ProgramRun run;
        ASSERT_TRUE(run.ok());
        ASSERT_TRUE(run.writeFile("Setting.ini", NoPorts));
        ASSERT_TRUE(run.start({}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.name()}));
        ASSERT_TRUE(run.waitReady()) << run.output();
        // The close request is taken in the event loop: start-up, window
        // and all, is behind the program then.
        const ProgramRun::Exit exit = run.stop(SIGTERM);
        ASSERT_TRUE(exit.finished) << run.output();
        EXPECT_TRUE(exit.exited && exit.code == 0) << "signal " << exit.signal << "\n" << run.output();
        EXPECT_EQ(others(), "") << "started beside the program\n" << run.output();
    }
    EXPECT_EQ(others(), "") << "left after the run";
}

// A fault restarts the program from its crash record: the restarted run is
// no child of the test, and ends with the run object all the same.
TEST(ProgramRunIsolation, ARunRestartedAfterAFaultEndsWithTheRun)
{
    std::string exe;
    pid_t restarted = 0;
    {
        ProgramRun run;
        ASSERT_TRUE(run.ok());
        ASSERT_TRUE(run.writeFile("Setting.ini", NoPorts));
        ASSERT_TRUE(run.start());
        ASSERT_TRUE(run.waitReady()) << run.output();
        exe = run.programFile();
        // The main thread: a signal sent to the process might land on a helper thread.
        ASSERT_EQ(0, syscall(SYS_tgkill, run.pid(), run.pid(), SIGSEGV));
        const ProgramRun::Exit exit = run.waitExit();
        ASSERT_TRUE(exit.finished && exit.exited) << "signal " << exit.signal << "\n" << run.output();
        ASSERT_TRUE(WaitFor([&] { return RunningFile(exe).size() == 1; }, std::chrono::seconds(30)))
            << "no restarted run\n" << run.output();
        restarted = RunningFile(exe)[0];
    }
    EXPECT_TRUE(WaitFor(
        [&] {
            const ProcState s = StateOf(restarted);
            return s.state == 0 || s.state == 'Z';
        },
        std::chrono::seconds(10)))
        << "the restarted run " << restarted << " still runs: " << CommandText(restarted);
    if (StateOf(restarted).state != 0 && StateOf(restarted).state != 'Z') kill(restarted, SIGKILL);
}
