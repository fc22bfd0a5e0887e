// Real faults in a child process: the test program tests/crash/victim.cpp is
// copied into a folder with blanks in its path, started from another folder,
// and faults on purpose. The test becomes the subreaper of the whole chain of
// restarted runs, so it can wait for every one of them.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "crash_support.h"

using nlohmann::json;
using namespace crashtest;

extern char** environ;

namespace {

// "Crash__" or "Crash_" + 1..10 + "__", then the time "dd_mm_yyyy__hh_ii_ss".
bool IsCrashTextName(const std::string& name)
{
    static const std::regex form(R"(Crash(_[1-9]|_10)?__[0-9]{2}_[0-9]{2}_[0-9]{4}__[0-9]{2}_[0-9]{2}_[0-9]{2}\.txt)");
    return std::regex_match(name, form);
}

const std::string Bom = "\xEF\xBB\xBF";
const std::string RestartNotice = "В программе обнаружена ошибка и она будет перезапущена. Подробности - ";
const std::string LimitNotice = "Превышено число перезапусков. Программа не была перезапущена!";

// Line of the marker "// FAULT <kind>" in the victim's source.
int MarkerLine(const std::string& kind)
{
    std::istringstream in(ReadFile(CRASH_VICTIM_SOURCE));
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
        if (line.find("// FAULT " + kind) != std::string::npos) return n;
    return -1;
}

std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Only a process still reparented to this test may be killed: a pid of an
// ended run may belong to someone else by now.
bool IsOurChild(int pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    return ppid == getpid();
}

class CrashVictim : public ::testing::Test {
protected:
    explicit CrashVictim(const std::string& folderName = "prog dir") : dir_(folderName) {}

    void SetUp() override
    {
        ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
        exe_ = dir_.Path() + "crash_victim";
        fs::copy_file(CRASH_VICTIM_EXE, exe_);
        fs::create_directories(dir_.Root() + "/elsewhere");
    }

    void TearDown() override
    {
        // Whatever is left of a failed chain must not outlive the test.
        for (const auto& run : Runs())
            if (run.contains("pid") && IsOurChild(run["pid"].get<int>())) kill(run["pid"].get<int>(), SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    // Starts the victim from another folder and waits for the whole chain.
    // Returns the exit statuses of every run reaped, or fails on the deadline.
    std::vector<int> RunChain(const std::string& mode)
    {
        WriteFile(dir_.Path() + "victim_mode", mode);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, (dir_.Root() + "/elsewhere").c_str());
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        char* argv[] = {exe_.data(), nullptr};
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, exe_.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(0, rc);
        std::vector<int> statuses;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            int status = 0;
            const pid_t r = waitpid(-1, &status, WNOHANG);
            if (r > 0) {
                statuses.push_back(status);
                continue;
            }
            if (r < 0 && errno == ECHILD) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the chain of runs did not end within 60 s";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return statuses;
    }

    std::vector<json> Runs() const
    {
        std::vector<json> runs;
        for (const auto& line : Lines(dir_.Path() + "runs.txt")) runs.push_back(json::parse(line));
        return runs;
    }

    std::string ErrText(const std::string& kind, const std::string& message) const
    {
        return "Билд: 2; Строка: " + std::to_string(MarkerLine(kind)) + "; Файл 'victim.cpp'; Ошибка: " + message;
    }

    std::vector<std::string> CrashTexts() const { return NamesStarting(dir_.Path(), "Crash_"); }

    // The texts of the log file's lines, each checked for the BOM of the
    // first line, the "[dd/mm/yyyy hh:ii:ss]  " stamp and CR LF.
    std::vector<std::string> LogLines() const
    {
        static const std::regex line(R"(\[[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\]  (.*)\r)");
        std::string text = ReadFile(dir_.Path() + "Log/run \"one\".log");
        std::vector<std::string> texts;
        if (text.empty()) return texts;
        EXPECT_EQ(text.rfind(Bom, 0), 0u) << text;
        std::istringstream in(text.substr(std::min(text.size(), Bom.size())));
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(l, m, line)) << l;
            texts.push_back(m.size() > 1 ? m[1].str() : l);
        }
        return texts;
    }

    TempFolder dir_;
    std::string exe_;
};

void ExpectOrderlyExits(const std::vector<int>& statuses, size_t runs)
{
    ASSERT_EQ(statuses.size(), runs);
    for (int s : statuses) {
        EXPECT_TRUE(WIFEXITED(s)) << "ended by signal " << (WIFSIGNALED(s) ? WTERMSIG(s) : 0);
        if (WIFEXITED(s)) {
            EXPECT_EQ(0, WEXITSTATUS(s));
        }
    }
}

struct FaultCase {
    const char* kind;
    const char* message;
};

class CrashVictimFault : public CrashVictim, public ::testing::WithParamInterface<FaultCase> {};

// One fault: error text with the right line, messages, record, crash text
// file, and the restart with the right command line, folder, signal state.
TEST_P(CrashVictimFault, IsCapturedAndRestarted)
{
    const FaultCase c = GetParam();
    ASSERT_GT(MarkerLine(c.kind), 0);
    ExpectOrderlyExits(RunChain(std::string(c.kind) + " once"), 2);

    const std::vector<json> runs = Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_FALSE(runs[0]["restarted"].get<bool>());
    const json& second = runs[1];
    const std::string err = ErrText(c.kind, c.message);
    EXPECT_TRUE(second["restarted"].get<bool>());
    EXPECT_EQ(second["count"], 1);
    EXPECT_EQ(second["err"], err);
    EXPECT_EQ(second["argv"], json({exe_, "/CrashFile", dir_.Path() + "Crash.json"}));
    EXPECT_EQ(second["cwd"].get<std::string>() + "/", dir_.Path());
    EXPECT_EQ(second["blocked"], 0) << "the restarted run must start with no signal blocked";
    EXPECT_EQ(second["inherited"], json::array()) << "descriptors of the failed run leaked";
    EXPECT_EQ(second["log"], dir_.Path() + "Log/run \"one\".log");
    EXPECT_EQ(second["ids"], json({static_cast<int64_t>(0x9A041691604CFF28ULL), 0x1A041691604CFF28LL}));
    EXPECT_FALSE(Exists(dir_.Path() + "Crash.json")) << "the restarted run deletes the record it took over";

    // The notice is the only line of the log file, as the message log writes it.
    EXPECT_EQ(LogLines(), std::vector<std::string>{RestartNotice + err});
    // Nothing from the fault to the restart touched the heap, which the
    // failed code may have left in the middle of an update.
    if (runs[0]["allocwatch"].get<bool>() && std::string(c.kind) != "throw") {
        EXPECT_EQ(ReadFile(dir_.Path() + "allocs.txt"), "0") << "heap calls in the handler";
    }

    const std::vector<std::string> records = Lines(dir_.Path() + "records.txt");
    ASSERT_EQ(records.size(), 1u);
    const std::string& record = records[0];
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record[0], '{') << "no byte-order mark, no leading blank";
    const json doc = json::parse(record);
    EXPECT_EQ(doc["Crash"], json({{"Count", 1}, {"Err", err}}));
    EXPECT_EQ(doc["Sensors"]["PortID"], 0);
    EXPECT_EQ(doc["Sensors"]["CurrentSensor"], 1);
    EXPECT_EQ(doc["LogTermo_FileName"], dir_.Path() + "Log/Termo_run.log");

    const std::vector<std::string> texts = CrashTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(IsCrashTextName(texts[0])) << texts[0];
    EXPECT_EQ(ReadFile(dir_.Path() + texts[0]), Bom + err + "\r\n\r\n\r\n" + record);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrashVictimFault,
                         ::testing::Values(FaultCase{"segv", "Invalid memory access"},
                                           FaultCase{"div", "Division by zero"},
                                           FaultCase{"throw", "Uncaught exception: victim exception"},
                                           FaultCase{"stack", "Stack overflow"},
                                           FaultCase{"ill", "Illegal instruction"},
                                           FaultCase{"abort", "Program aborted"}),
                         [](const auto& info) { return std::string(info.param.kind); });

TEST_F(CrashVictim, FourRestartsThenTheFifthFaultStaysDown)
{
    ExpectOrderlyExits(RunChain("segv chain"), 5);
    const std::vector<json> runs = Runs();
    ASSERT_EQ(runs.size(), 5u);
    const std::string err = ErrText("segv", "Invalid memory access");
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i]["count"], i);
        EXPECT_EQ(runs[i]["restarted"].get<bool>(), i > 0);
        // The live set survives every restart.
        if (i > 0) {
            EXPECT_EQ(runs[i]["ids"], runs[1]["ids"]);
            EXPECT_EQ(runs[i]["err"], err);
        }
    }
    std::vector<std::string> expected(4, RestartNotice + err);
    expected.push_back(LimitNotice);
    EXPECT_EQ(LogLines(), expected);
    EXPECT_EQ(CrashTexts().size(), 4u);
    for (const std::string& name : CrashTexts()) EXPECT_TRUE(IsCrashTextName(name)) << name;
    EXPECT_FALSE(Exists(dir_.Path() + "Crash.json")) << "the fifth fault writes no record";

    // A normal start after the chain begins again at 0.
    ExpectOrderlyExits(RunChain("segv once"), 2);
    const std::vector<json> again = Runs();
    ASSERT_EQ(again.size(), 7u);
    EXPECT_EQ(again[5]["count"], 0);
    EXPECT_FALSE(again[5]["restarted"].get<bool>());
    EXPECT_EQ(again[6]["count"], 1);
}

// The handler hangs (say, on a lock the failed code held) or faults in turn:
// the rescue path writes the record itself and restarts.
TEST_F(CrashVictim, HandlerThatHangsOrFaultsStillRestarts)
{
    for (const char* sink : {"hang", "nested"}) {
        SCOPED_TRACE(sink);
        for (const char* name : {"runs.txt", "records.txt"}) fs::remove(dir_.Path() + name);
        ExpectOrderlyExits(RunChain(std::string("segv once ") + sink), 2);
        const std::vector<json> runs = Runs();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_TRUE(runs[1]["restarted"].get<bool>());
        EXPECT_EQ(runs[1]["count"], 1);
        EXPECT_EQ(runs[1]["err"], ErrText("segv", "Invalid memory access"));
        EXPECT_EQ(runs[1]["log"], dir_.Path() + "Log/run \"one\".log");
        EXPECT_EQ(runs[1]["ids"], json({static_cast<int64_t>(0x9A041691604CFF28ULL), 0x1A041691604CFF28LL}));
        EXPECT_EQ(runs[1]["inherited"], json::array());
        const std::vector<std::string> records = Lines(dir_.Path() + "records.txt");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(json::parse(records[0])["Sensors"]["PortID"], 0);
        // The rescue writes the notice the handler could not, once.
        EXPECT_EQ(LogLines(), std::vector<std::string>{RestartNotice + ErrText("segv", "Invalid memory access")});
        fs::remove(dir_.Path() + "Log/run \"one\".log");
        // The rescue also leaves the operator the crash text with the record.
        const std::vector<std::string> texts = CrashTexts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_TRUE(IsCrashTextName(texts[0])) << texts[0] << ": named as the handler names it";
        const std::string text = ReadFile(dir_.Path() + texts[0]);
        const std::string head = "\xEF\xBB\xBF" + ErrText("segv", "Invalid memory access") + "\r\n\r\n\r\n";
        ASSERT_EQ(text.substr(0, head.size()), head);
        const json record = json::parse(text.substr(head.size()));
        EXPECT_EQ(record["Crash"]["Count"], 1);
        EXPECT_EQ(record["LogInfo_FileName"], dir_.Path() + "Log/run \"one\".log");
        for (const auto& name : texts) fs::remove(dir_.Path() + name);
    }
}

// Every run's handler hangs: the chain still ends at its fifth fault, with
// the four crash texts and the limit message in the run's log file.
TEST_F(CrashVictim, ChainWithHangingHandlersStopsAtTheLimitAndSaysSo)
{
    ExpectOrderlyExits(RunChain("segv chain hangall"), 5);
    const std::vector<json> runs = Runs();
    ASSERT_EQ(runs.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(runs[size_t(i)]["count"], i);
    EXPECT_EQ(CrashTexts().size(), 4u);
    for (const std::string& name : CrashTexts()) EXPECT_TRUE(IsCrashTextName(name)) << name;
    // Each rescue wrote its notice; the fifth fault the limit message.
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i].rfind(RestartNotice, 0), 0u) << lines[i];
    EXPECT_EQ(lines[4], LimitNotice);
}

// A fault on another thread than the main one (Qt's X11 event reader, say)
// while the main thread goes on changing ProgVar: the main thread is stopped,
// and since it may have stopped half-way through a change, the record holds
// the count, the error and the log paths alone. An overflow of that thread's
// stack is handled too: every thread has an alternate signal stack.
TEST_F(CrashVictim, FaultOnAnotherThreadRestartsFromTheMinimalRecord)
{
    const struct {
        const char* kind;
        const char* marker;
        const char* message;
    } cases[] = {
        {"thread", "thread", "Invalid memory access"},
        {"threadstack", "stack", "Stack overflow"},
    };
    const std::string log = dir_.Path() + "Log/run \"one\".log";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        for (const std::string name : {"runs.txt", "records.txt"}) fs::remove(dir_.Path() + name);
        fs::remove(log);
        for (const std::string& name : CrashTexts()) fs::remove(dir_.Path() + name);

        ExpectOrderlyExits(RunChain(std::string(c.kind) + " once"), 2);
        const std::vector<json> runs = Runs();
        ASSERT_EQ(runs.size(), 2u);
        const std::string err = ErrText(c.marker, c.message);
        EXPECT_TRUE(runs[1]["restarted"].get<bool>());
        EXPECT_EQ(runs[1]["count"], 1);
        EXPECT_EQ(runs[1]["err"], err);
        EXPECT_EQ(runs[1]["log"], log);
        EXPECT_FALSE(runs[1].contains("ids")) << "no sensors from a state caught half-way";
        EXPECT_EQ(runs[1]["blocked"], 0);
        EXPECT_EQ(runs[1]["inherited"], json::array());

        const json minimal = {{"Crash", {{"Count", 1}, {"Err", err}}},
                              {"LogInfo_FileName", log},
                              {"LogTermo_FileName", dir_.Path() + "Log/Termo_run.log"}};
        const std::vector<std::string> records = Lines(dir_.Path() + "records.txt");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0], minimal.dump());
        EXPECT_EQ(LogLines(), std::vector<std::string>{RestartNotice + err});
        const std::vector<std::string> texts = CrashTexts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(ReadFile(dir_.Path() + texts[0]), Bom + err + "\r\n\r\n\r\n" + records[0]);
    }
}

// A program folder whose name is not valid UTF-8: the record's paths come
// with U+FFFD in that name, yet every restarted run writes into the one log
// file of the chain.
class CrashVictimInNonUtf8Folder : public CrashVictim {
protected:
    CrashVictimInNonUtf8Folder() : CrashVictim("prog \xff\xfe dir") {}
};

TEST_F(CrashVictimInNonUtf8Folder, RestartedRunsGoOnWritingTheSameLogFile)
{
    ExpectOrderlyExits(RunChain("segv chain"), 5);
    const std::string err = ErrText("segv", "Invalid memory access");
    std::vector<std::string> expected(4, RestartNotice + err);
    expected.push_back(LimitNotice);
    EXPECT_EQ(LogLines(), expected);
    // No second log tree beside the real one.
    std::vector<std::string> beside = NamesStarting(dir_.Root(), "");
    EXPECT_EQ(beside, (std::vector<std::string>{"elsewhere", "prog \xff\xfe dir"}));
    EXPECT_EQ(NamesStarting(dir_.Path() + "Log", ""), std::vector<std::string>{"run \"one\".log"});
}

}  // namespace
