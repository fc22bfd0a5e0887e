// The real program from a temporary program folder with blanks in its path:
// a SIGSEGV sent to the running program restarts it with the crash record;
// the restarted run goes on with the failed run's log file and live sensor
// set although Setting.ini changed meanwhile, and a second fault carries the
// same set on through counts 2 to 4; the fifth fault of the chain is not
// restarted. The test is the subreaper of the chain of runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "crash_support.h"

using nlohmann::json;
using namespace crashtest;
using Clock = std::chrono::steady_clock;

extern char** environ;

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

// The processes reparented to this test.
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

class CrashEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1)); }
    void TearDown() override
    {
        for (pid_t pid : OurChildren()) kill(pid, SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    TempFolder dir_;
};

}  // namespace

TEST_F(CrashEndToEnd, SegvRestartsWithTheLiveStateOfTheFailedRun)
{
    const std::string f = dir_.Path();
    const std::string exe = f + "selvar";
    fs::copy_file(SELVAR_EXE, exe);
    WriteFile(f + "Setting.ini", SettingIni({{ColumnId, 3}, {StillId, 4}}));
    fs::create_directories(dir_.Root() + "/elsewhere");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, (dir_.Root() + "/elsewhere").c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string offscreen = "QT_QPA_PLATFORM=offscreen";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) env.push_back(*e);
    env.push_back(offscreen.data());
    env.push_back(nullptr);
    std::string exeArg = exe;
    char* argv[] = {exeArg.data(), nullptr};
    pid_t first = 0;
    ASSERT_EQ(0, posix_spawn(&first, exe.c_str(), &actions, nullptr, argv, env.data()));
    posix_spawn_file_actions_destroy(&actions);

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

    std::vector<pid_t> children = OurChildren();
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
        children = OurChildren();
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
    EXPECT_TRUE(OurChildren().empty()) << "the fifth fault is not restarted";
    EXPECT_NE(ReadFile(logPath).find("Превышено число перезапусков. Программа не была перезапущена!"), std::string::npos)
        << ReadFile(logPath);
}
