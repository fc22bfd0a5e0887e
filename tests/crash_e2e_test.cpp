// The real program from a temporary program folder with blanks in its path:
// a SIGSEGV sent to the running program restarts it with the crash record;
// the restarted run goes on with the failed run's log file and live sensor
// set although Setting.ini changed meanwhile, and a second fault carries the
// same set on through counts 2 to 4; the fifth fault of the chain is not
// restarted. The test is the subreaper of the chain of runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "crash_support.h"

using nlohmann::json;
using namespace crashtest;
using Clock = std::chrono::steady_clock;

namespace {

const std::string Bom = "\xEF\xBB\xBF";
constexpr int64_t ColumnId = static_cast<int64_t>(0x9A041691604CFF28ULL);
constexpr int64_t StillId = 0x1A041691604CFF28LL;

// Port 200 names no device: start-up posts an error, which the log file gets.
std::string SettingIni(const std::vector<std::pair<int64_t, int>>& table)
{
    std::string s = Bom + "\r\n[Sensor]\r\nNumPort = 200\r\nSerial = 0\r\nSensorsCount = " + std::to_string(table.size()) + "\r\n";
    for (size_t i = 0; i < table.size(); ++i) {
        s += "ID_" + std::to_string(i + 1) + " = " + std::to_string(table[i].first) + "\r\n";
        s += "Use_" + std::to_string(i + 1) + " = " + std::to_string(table[i].second) + "\r\n";
    }
    return s;
}

std::vector<std::string> CommandLine(pid_t pid)
{
    const std::string raw = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i < raw.size(); ++i)
        if (raw[i] == 0) {
            args.push_back(raw.substr(start, i - start));
            start = i + 1;
        }
    return args;
}

// The processes reparented to this test: the runs of the chain and
// whatever else a test or a run started.
std::vector<pid_t> OurChildren()
{
    std::vector<pid_t> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadFile("/proc/" + name + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == getpid() && state != "Z") pids.push_back(std::stoi(name));
    }
    return pids;
}

bool Runs(pid_t pid, const std::string& exe)
{
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string() == exe;
}

// The children of this test that run the program file exe: the runs.
std::vector<pid_t> RunsOf(const std::string& exe)
{
    std::vector<pid_t> runs;
    for (pid_t p : OurChildren())
        if (Runs(p, exe)) runs.push_back(p);
    return runs;
}

std::string CommandText(pid_t pid)
{
    std::string text;
    for (const auto& a : CommandLine(pid)) text += (text.empty() ? "" : " ") + a;
    return text;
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

// Exit status of pid, or -1 when it did not end in time.
int WaitExit(pid_t pid, std::chrono::seconds limit)
{
    int status = -1;
    const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    return ended ? status : -1;
}

std::string ExitText(pid_t pid, int status)
{
    return status == -1 ? "did not end within 30 s\n" + DescribeStuckProcess(pid) : "status " + std::to_string(status);
}

// The main thread: a signal sent to the process might land on a helper thread.
void FaultMainThread(pid_t pid) { syscall(SYS_tgkill, pid, pid, SIGSEGV); }

std::string LogText(const std::string& folder)
{
    std::string all;
    if (!fs::is_directory(folder + "Log")) return all;
    for (const auto& e : fs::directory_iterator(folder + "Log")) all += ReadFile(e.path().string());
    return all;
}

// The record inside a crash text file: BOM, error text, CR LF x 3, JSON.
size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

const std::string PortError = "Не удалось открыть порт COM200";

json RecordOfText(const std::string& content, std::string* err)
{
    const size_t cut = content.find("\r\n\r\n\r\n");
    if (content.rfind(Bom, 0) != 0 || cut == std::string::npos) return json();
    *err = content.substr(Bom.size(), cut - Bom.size());
    return json::parse(content.substr(cut + 6), nullptr, false);
}

std::vector<int64_t> Ids(const json& record)
{
    std::vector<int64_t> ids;
    for (const auto& s : record["Sensors"]["Sensor"]) ids.push_back(s["ID"].get<int64_t>());
    return ids;
}

// Every run of a chain has ended: the statuses of the runs reaped.
struct Chain {
    bool ended = false;
    std::vector<int> statuses;
};

Chain WaitChain(std::chrono::seconds limit)
{
    Chain c;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(-1, &status, WNOHANG);
        if (r > 0) {
            c.statuses.push_back(status);
            continue;
        }
        if (r < 0 && errno == ECHILD) {
            c.ended = true;
            return c;
        }
        if (Clock::now() > deadline) return c;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// What a start over ssh without X forwarding has.
const std::vector<std::string> NoDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"};
// Qt aborts while the application object is made: before the crash record is read.
const std::vector<std::string> AbortingPlatform = {"QT_QPA_PLATFORM=no-such-platform"};

const std::string LimitNotice = "Превышено число перезапусков. Программа не была перезапущена!";

class CrashEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
        exe_ = dir_.Path() + "selvar";
        fs::copy_file(SELVAR_EXE, exe_);
        fs::create_directories(Elsewhere());
    }
    void TearDown() override
    {
        // A chain that restarts for ever must be stopped too.
        for (int round = 0; round < 500; ++round) {
            const std::vector<pid_t> left = OurChildren();
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            if (left.empty()) break;
            for (pid_t pid : left) kill(pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::string Elsewhere() const { return dir_.Root() + "/elsewhere"; }
    std::string Output() const { return ReadFile(dir_.Root() + "/output.txt"); }
    pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& unset,
                const std::vector<std::string>& set)
    {
        return SpawnProgram(exe_, args, Elsewhere(), unset, set, dir_.Root() + "/output.txt");
    }

    TempFolder dir_;
    std::string exe_;
};

// Until the program catches SIGTERM: its start-up is done.
bool WaitReady(pid_t pid, std::chrono::seconds limit)
{
    const uint64_t termBit = uint64_t(1) << (SIGTERM - 1);
    return WaitFor(
        [&] {
            std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
            for (std::string line; std::getline(status, line);)
                if (line.rfind("SigCgt:", 0) == 0) return (std::strtoull(line.c_str() + 7, nullptr, 16) & termBit) != 0;
            return false;
        },
        limit);
}

}  // namespace

TEST_F(CrashEndToEnd, SegvRestartsWithTheLiveStateOfTheFailedRun)
{
    const std::string f = dir_.Path();
    const std::string exe = exe_;
    WriteFile(f + "Setting.ini", SettingIni({{ColumnId, 3}, {StillId, 4}}));
    const pid_t first = Start({}, {}, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_GT(first, 0);

    // Running: the port error of start-up has reached the log file.
    int status = 0;
    bool exited = false;
    const bool started = WaitFor(
        [&] {
            if (waitpid(first, &status, WNOHANG) == first) exited = true;
            return exited || LogText(f).find(PortError) != std::string::npos;
        },
        std::chrono::seconds(30));
    ASSERT_FALSE(exited) << "selvar ended during start-up (exit status " << status << ")";
    ASSERT_TRUE(started) << "selvar did not get through start-up within 30 s";

    // The restarted run must keep its live set, not read this one.
    WriteFile(f + "Setting.ini", SettingIni({{0x10AA, 1}}));
    FaultMainThread(first);
    status = WaitExit(first, std::chrono::seconds(30));
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << ExitText(first, status);
    EXPECT_EQ(0, WEXITSTATUS(status));

    std::vector<pid_t> children = RunsOf(exe);
    ASSERT_EQ(children.size(), 1u) << "one restarted run";
    const pid_t second = children[0];
    EXPECT_EQ(CommandLine(second), (std::vector<std::string>{exe, "/CrashFile", f + "Crash.json"}));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(second) + "/cwd").string() + "/", f);

    std::vector<std::string> texts = NamesStarting(f, "Crash_");
    ASSERT_EQ(texts.size(), 1u);
    std::string err;
    const json firstRecord = RecordOfText(ReadFile(f + texts[0]), &err);
    ASSERT_TRUE(firstRecord.is_object());
    EXPECT_EQ(firstRecord["Crash"]["Count"], 1);
    EXPECT_EQ(firstRecord["Crash"]["Err"], err);
    EXPECT_NE(err.find("; Ошибка: Invalid memory access"), std::string::npos) << err;
    EXPECT_EQ(Ids(firstRecord), (std::vector<int64_t>{ColumnId, StillId}));
    const std::string logPath = firstRecord["LogInfo_FileName"].get<std::string>();
    EXPECT_EQ(logPath.rfind(f + "Log/", 0), 0u) << logPath;

    // The restarted run reports into the log file of the failed run.
    EXPECT_TRUE(WaitFor(
        [&] { return ReadFile(logPath).find("Программа была перезапущена. Подробности ошибки; " + err) != std::string::npos; },
        std::chrono::seconds(30)))
        << ReadFile(logPath);
    EXPECT_NE(ReadFile(logPath).find("В программе обнаружена ошибка и она будет перезапущена. Подробности - " + err),
              std::string::npos);
    EXPECT_FALSE(Exists(f + "Crash.json")) << "taken over and deleted";
    // Through start-up: the second run's port error follows its restart notice.
    ASSERT_TRUE(WaitFor([&] { return Occurrences(ReadFile(logPath), PortError) >= 2; }, std::chrono::seconds(30)));

    // Faults 2 to 4: each restarted run carries the set on, with counts 2..4.
    pid_t running = second;
    for (int count = 2; count <= 4; ++count) {
        SCOPED_TRACE(count);
        FaultMainThread(running);
        status = WaitExit(running, std::chrono::seconds(30));
        ASSERT_TRUE(status != -1 && WIFEXITED(status)) << ExitText(running, status);
        children = RunsOf(exe);
        ASSERT_EQ(children.size(), 1u);
        running = children[0];
        texts = NamesStarting(f, "Crash_");
        ASSERT_EQ(texts.size(), size_t(count)) << ReadFile(logPath);
        json record;
        for (const auto& name : texts) {
            const json r = RecordOfText(ReadFile(f + name), &err);
            if (r.is_object() && r["Crash"]["Count"] == count) record = r;
        }
        ASSERT_TRUE(record.is_object());
        EXPECT_EQ(Ids(record), (std::vector<int64_t>{ColumnId, StillId}));
        EXPECT_EQ(record["LogInfo_FileName"], logPath);
        // Through start-up before the next fault.
        ASSERT_TRUE(WaitFor([&] { return Occurrences(ReadFile(logPath), PortError) >= size_t(count) + 1; },
                            std::chrono::seconds(30)));
    }

    // The fifth fault of the chain: no restart, the operator is told.
    FaultMainThread(running);
    status = WaitExit(running, std::chrono::seconds(30));
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << ExitText(running, status);
    EXPECT_TRUE(RunsOf(exe).empty()) << "the fifth fault is not restarted";
    EXPECT_NE(ReadFile(logPath).find(LimitNotice), std::string::npos) << ReadFile(logPath);
}

// Started over ssh without a display: one line on standard error, exit code
// 1, and nothing written or restarted (Qt would abort and the crash handler
// restart it for ever).
TEST_F(CrashEndToEnd, WithoutADisplayOneLineAndExitCodeOne)
{
    ASSERT_GT(Start({}, NoDisplay, {}), 0);
    const Chain chain = WaitChain(std::chrono::seconds(30));
    ASSERT_TRUE(chain.ended) << "still restarting after 30 s; crash texts: " << NamesStarting(dir_.Path(), "Crash_").size();
    ASSERT_EQ(chain.statuses.size(), 1u) << "no restart";
    EXPECT_TRUE(ExitedWith(chain.statuses[0], 1)) << "status " << chain.statuses[0];
    const std::string out = Output();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(out.back(), '\n');
    EXPECT_NE(out.find("DISPLAY"), std::string::npos) << out;
    EXPECT_NE(out.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << out;
    EXPECT_FALSE(Exists(dir_.Path() + "Crash.json"));
    EXPECT_TRUE(NamesStarting(dir_.Path(), "Crash_").empty());
    EXPECT_EQ(NamesStarting(dir_.Path(), ""), std::vector<std::string>{"selvar"}) << "nothing beside the program";
}

// The way the no-display line names to run without a window does run.
TEST_F(CrashEndToEnd, WithoutADisplayTheOffscreenPlatformRuns)
{
    const std::vector<std::string> displays = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
    const pid_t pid = Start({}, displays, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitReady(pid, std::chrono::seconds(30))) << Output();
    kill(pid, SIGTERM);
    Chain chain = WaitChain(std::chrono::seconds(30));
    ASSERT_TRUE(chain.ended);
    ASSERT_EQ(chain.statuses.size(), 1u);
    EXPECT_TRUE(ExitedWith(chain.statuses[0], 0)) << Output();
}

// A copy started with "/CrashFile" that faults before it has read its
// record: restarted, it would fault the same way with the same count. The
// chain ends there, with the limit message in the chain's log file.
TEST_F(CrashEndToEnd, RestartedCopyThatFaultsBeforeTakingItsRecordOverEndsTheChain)
{
    const std::string f = dir_.Path();
    json record = {{"Crash", {{"Count", 1}, {"Err", "Билд: 2; Строка: 7; Файл 'x.cpp'; Ошибка: Invalid memory access"}}},
                   {"LogInfo_FileName", f + "Log/chain.log"},
                   {"LogTermo_FileName", f + "Log/Termo_chain.log"},
                   {"Sensors", {{"CurrentSensor", 0}, {"Flags", 0}, {"PortID", 0}, {"Sensor", json::array()}}}};
    WriteFile(f + "Crash.json", record.dump());
    ASSERT_GT(Start({"/CrashFile", f + "Crash.json"}, {}, AbortingPlatform), 0);
    const Chain chain = WaitChain(std::chrono::seconds(30));
    ASSERT_TRUE(chain.ended) << "still restarting after 30 s";
    ASSERT_EQ(chain.statuses.size(), 1u) << "not restarted";
    EXPECT_TRUE(ExitedWith(chain.statuses[0], 0)) << Output();
    const std::string log = ReadFile(f + "Log/chain.log");
    EXPECT_EQ(Occurrences(log, LimitNotice), 1u) << log;
    EXPECT_TRUE(NamesStarting(f, "Crash_").empty()) << "the limit writes no crash text";
    EXPECT_FALSE(Exists(f + "Crash.json")) << "the chain is over: its record goes";
}

// The fault at start-up as it was seen: a normal start that faults before
// its record exists is restarted once; that copy ends the chain.
TEST_F(CrashEndToEnd, FaultAtStartUpIsRestartedOnceNotForEver)
{
    ASSERT_GT(Start({}, {}, AbortingPlatform), 0);
    const Chain chain = WaitChain(std::chrono::seconds(30));
    ASSERT_TRUE(chain.ended) << "still restarting after 30 s; crash texts: " << NamesStarting(dir_.Path(), "Crash_").size();
    EXPECT_EQ(chain.statuses.size(), 2u);
    for (int status : chain.statuses) EXPECT_TRUE(ExitedWith(status, 0)) << status;
    EXPECT_EQ(NamesStarting(dir_.Path(), "Crash_").size(), 1u);
    EXPECT_FALSE(Exists(dir_.Path() + "Crash.json"));
}

// The rescue path's minimal record (a fault on another thread, or reading the
// state faulted) brings the count, the error and the log paths alone. The
// restarted run reports into that log file, monitors the sensors of
// Setting.ini, and a record without log paths gets new ones.
TEST_F(CrashEndToEnd, MinimalRecordRunsWithTheSensorsOfSettingIni)
{
    const std::string f = dir_.Path();
    WriteFile(f + "Setting.ini", SettingIni({{ColumnId, 3}, {StillId, 4}}));
    const std::string err = "Билд: 2; Строка: 7; Файл 'x.cpp'; Ошибка: Invalid memory access";
    const std::string restarted = "Программа была перезапущена. Подробности ошибки; " + err;
    for (const bool withLogPaths : {true, false}) {
        SCOPED_TRACE(withLogPaths ? "with log paths" : "without log paths");
        fs::remove_all(f + "Log");
        for (const auto& name : NamesStarting(f, "Crash_")) fs::remove(f + name);
        const std::string logPath = f + "Log/chain.log";
        WriteFile(f + "Crash.json", std::string(R"({"Crash":{"Count":2,"Err":")") + err + R"("},"LogInfo_FileName":")" +
                                        (withLogPaths ? logPath : "") + R"(","LogTermo_FileName":")" +
                                        (withLogPaths ? f + "Log/Termo_chain.log" : "") + R"("})");
        const pid_t pid = Start({"/CrashFile", f + "Crash.json"}, {}, {"QT_QPA_PLATFORM=offscreen"});
        ASSERT_GT(pid, 0);
        // Through start-up: the restart message, then the port error.
        std::string log;
        ASSERT_TRUE(WaitFor(
            [&] {
                log = LogText(f);
                return log.find(restarted) != std::string::npos && log.find(PortError) != std::string::npos;
            },
            std::chrono::seconds(30)))
            << log << Output();
        if (withLogPaths) {
            EXPECT_EQ(ReadFile(logPath), log);
        } else {
            const std::vector<std::string> logs = NamesStarting(f + "Log", "");
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_TRUE(std::regex_match(logs[0], std::regex(R"([0-9]{2}_[0-9]{2}_[0-9]{4}__[0-9]{2}_[0-9]{2}_[0-9]{2}\.log)")))
                << logs[0];
        }

        // What the run monitors shows in its own crash record.
        FaultMainThread(pid);
        const int status = WaitExit(pid, std::chrono::seconds(30));
        ASSERT_TRUE(status != -1 && WIFEXITED(status)) << ExitText(pid, status);
        const std::vector<std::string> texts = NamesStarting(f, "Crash_");
        ASSERT_EQ(texts.size(), 1u);
        std::string textErr;
        const json next = RecordOfText(ReadFile(f + texts[0]), &textErr);
        ASSERT_TRUE(next.is_object());
        EXPECT_EQ(next["Crash"]["Count"], 3);
        EXPECT_EQ(Ids(next), (std::vector<int64_t>{ColumnId, StillId}));
        if (withLogPaths) {
            EXPECT_EQ(next["LogInfo_FileName"], logPath);
            EXPECT_EQ(next["LogTermo_FileName"], f + "Log/Termo_chain.log");
        } else {
            EXPECT_EQ(next["LogTermo_FileName"].get<std::string>().rfind(f + "Log/Termo_", 0), 0u);
        }
        // The run restarted from here is not needed.
        for (pid_t child : RunsOf(exe_)) kill(child, SIGKILL);
        WaitChain(std::chrono::seconds(30));
        fs::remove(f + "Crash.json");
    }
}

// A fault on Qt's X11 event reader thread, on a virtual X server: the main
// thread is stopped, the record holds only the count, the error and the log
// paths (the main thread may have stopped half-way through a change), and
// the run is restarted from it. Nothing but the runs is started: with a
// desktop's packages (dbus-x11) libdbus would start a session bus for the
// display.
TEST_F(CrashEndToEnd, FaultOnQtsEventReaderThreadRestartsFromTheMinimalRecord)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    const std::string f = dir_.Path();
    WriteFile(f + "Setting.ini", SettingIni({{ColumnId, 3}, {StillId, 4}}));
    VirtualDisplay x;
    ASSERT_TRUE(x.ok()) << x.output();
    // Neither the X server nor a run of the program.
    auto others = [&] {
        std::string text;
        for (pid_t p : OurChildren())
            if (p != x.pid() && !Runs(p, exe_)) text += CommandText(p) + "\n";
        return text;
    };

    const pid_t first = Start({}, {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}, {"DISPLAY=" + x.name()});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFor([&] { return LogText(f).find(PortError) != std::string::npos; }, std::chrono::seconds(30)))
        << Output();
    pid_t reader = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            std::error_code ec;
            for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(first) + "/task", ec))
                if (ReadFile(task.path().string() + "/comm").rfind("QXcbEventQueue", 0) == 0)
                    reader = std::stoi(task.path().filename().string());
            return reader != 0;
        },
        std::chrono::seconds(10)))
        << "no X11 event reader thread";
    ASSERT_EQ(0, syscall(SYS_tgkill, first, reader, SIGSEGV));
    const int status = WaitExit(first, std::chrono::seconds(30));
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << ExitText(first, status);
    EXPECT_EQ(0, WEXITSTATUS(status));

    EXPECT_EQ(RunsOf(exe_).size(), 1u) << "one restarted run";
    const std::vector<std::string> texts = NamesStarting(f, "Crash_");
    ASSERT_EQ(texts.size(), 1u);
    std::string err;
    const json record = RecordOfText(ReadFile(f + texts[0]), &err);
    ASSERT_TRUE(record.is_object());
    EXPECT_NE(err.find("; Ошибка: Invalid memory access"), std::string::npos) << err;
    EXPECT_EQ(record["Crash"], json({{"Count", 1}, {"Err", err}}));
    EXPECT_FALSE(record.contains("Sensors")) << record.dump();
    const std::string logPath = record["LogInfo_FileName"].get<std::string>();
    EXPECT_EQ(logPath.rfind(f + "Log/", 0), 0u) << logPath;
    // The restarted run reports into the same log file.
    EXPECT_TRUE(WaitFor(
        [&] { return ReadFile(logPath).find("Программа была перезапущена. Подробности ошибки; " + err) != std::string::npos; },
        std::chrono::seconds(30)))
        << ReadFile(logPath);
    EXPECT_EQ(others(), "") << "started beside the runs";
    // The restarted run ends before its X server does.
    for (pid_t p : RunsOf(exe_)) kill(p, SIGKILL);
    WaitFor([&] { return RunsOf(exe_).empty(); }, std::chrono::seconds(30));
}
