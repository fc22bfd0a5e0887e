// File faults end to end: a program folder that cannot be written, a Log
// name taken by a file, a full disk for the log and for the whole folder,
// Setting.ini replaced by garbage between runs, and the settings save killed
// at random moments.
//
// Each row is one run of the program in a folder of its own, in a child
// process: this test program started again as the program, doing the
// program's start-up (the same steps as the program entry), letting its
// timer tick, changing a threshold with the arrow key and ending as the
// close request does. The child reports what the message list shows, the
// rhythm of its ticks and the settings it started with; the parent checks
// them and the files left behind. Where the folder can hold the program
// file, the real program (build/selvar) also runs in the same condition and
// must keep running and end cleanly.
//
// Read-only and full file systems need mounts: they are made in a mount
// namespace of this test process, which goes away with it. Without the right
// to mount, those rows are skipped with the reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SimPty.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <thread>

#include "logic.h"
#include "Main.h"
#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "bus/OWire_Module.h"
#include "platform/Controls.h"
#include "platform/SerialPort.h"
#include "records/Log.h"
#include "records/Settings.h"
#include "windows/MainForm.h"
#include "windows/WinFunct.h"

extern char** environ;

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr int TickMs = 1000;
constexpr int SchedulingMarginMs = 250;  // shared machine, parallel tests
constexpr const char* ChildFolderVar = "SELVAR_FAULT_FOLDER";
constexpr const char* ChildReportVar = "SELVAR_FAULT_REPORT";
constexpr const char* ChildBurstVar = "SELVAR_FAULT_BURST";

// --- A mount namespace of our own ----------------------------------------

// Made before main, while this process has one thread (a namespace entered
// later would hold for the calling thread only). "" when it is there, else
// why not.
const std::string MountsUnavailable = [] () -> std::string {
    if (std::getenv(ChildFolderVar)) return "a child run makes no mounts";
    if (unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + std::strerror(errno);
    // Private, so that nothing mounted here shows outside this process.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    return "";
}();

// The faults of one row's folder, undone when it ends: mounts taken away
// (lazily, so that a file still open cannot keep them), rights given back.
class Mounts {
public:
    Mounts() = default;
    Mounts(const Mounts&) = delete;
    Mounts& operator=(const Mounts&) = delete;
    ~Mounts()
    {
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
    }
    // "" on success, else the reason.
    std::string Tmpfs(const std::string& at, int kib)
    {
        if (!MountsUnavailable.empty()) return MountsUnavailable;
        std::error_code ec;
        fs::create_directories(at, ec);
        const std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return "tmpfs mount refused: " + std::string(std::strerror(errno));
        undo_.push_back([at] { umount2(at.c_str(), MNT_DETACH); });
        return "";
    }
    // The folder as it is, read-only from now on, Setting.ini in it too.
    // Root writes through any mode, so the folder is bind-mounted read-only
    // where mounts are possible; else it refuses new files and the file is
    // made unwritable, by its mode for an ordinary user and by the immutable
    // attribute for root.
    std::string ReadOnly(const std::string& at)
    {
        if (MountsUnavailable.empty()) {
            if (mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return "bind mount refused: " + std::string(std::strerror(errno));
            undo_.push_back([at] { umount2(at.c_str(), MNT_DETACH); });
            if (mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                return "read-only remount refused: " + std::string(std::strerror(errno));
            return "";
        }
        const std::string file = at + "Setting.ini";
        if (fs::exists(file)) {
            if (auto why = Unwritable(file, 0444); !why.empty()) return why;
        }
        return Unwritable(at, 0555);
    }
    // A folder that takes no new files and deletes none, while the files in
    // it stay writable (a shared install). No mount needed.
    std::string RefusesNewFiles(const std::string& at) { return Unwritable(at, 0555); }

private:
    // A file or folder nobody can change: mode for an ordinary user, the
    // immutable attribute for root (whom modes do not stop).
    std::string Unwritable(const std::string& at, mode_t mode)
    {
        if (geteuid() != 0) {
            struct stat st {};
            if (stat(at.c_str(), &st) != 0 || chmod(at.c_str(), mode) != 0)
                return "chmod refused: " + std::string(std::strerror(errno));
            undo_.push_back([at, old = st.st_mode & 07777] { chmod(at.c_str(), old); });
            return "";
        }
        std::string output;
        if (RunTool({"/usr/bin/chattr", "+i", at}, 5000, &output) != 0)
            return "chattr +i failed: " + output;
        undo_.push_back([at] {
            std::string ignored;
            RunTool({"/usr/bin/chattr", "-i", at}, 5000, &ignored);
        });
        return "";
    }

    std::vector<std::function<void()>> undo_;
};

// Writes zeros until the file system is full. "" on success.
std::string FillUp(const std::string& file, int64_t limit = -1)
{
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot create " + file;
    const std::string block(4096, '\0');
    int64_t total = 0;
    while (limit < 0 || total < limit) {
        const size_t want = limit < 0 ? block.size() : size_t(std::min<int64_t>(block.size(), limit - total));
        const ssize_t n = write(fd, block.data(), want);
        if (n <= 0) break;
        total += n;
    }
    close(fd);
    if (limit >= 0 && total != limit) return "filler stopped at " + std::to_string(total);
    return "";
}

// --- Fixtures --------------------------------------------------------------

const std::string Bom = "\xEF\xBB\xBF";

// A configured station: info messages go to the file too, the bus port is
// COM3 (a link the test leaves dangling: the adapter is unplugged), two
// sensors, one with a negative ID, and a threshold off its default.
const std::string StationIni = Bom +
                               "\r\n[Log]\r\nInfoShow = 1\r\nInfoFile = 1\r\nWarnShow = 1\r\nWarnFile = 1\r\n"
                               "ErrShow = 1\r\nErrFile = 1\r\n"
                               "[Sensor]\r\nNumPort = 3\r\nSerial = 0\r\nSensorsCount = 2\r\n"
                               "ID_1 = 6413125869375254568\r\nUse_1 = 3\r\n"
                               "ID_2 = -5692549928996306928\r\nUse_2 = 4\r\n"
                               "[WinMain]\r\nd1_Limit = 785\r\n";

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Setting.ini as the save writes it from a settings text with the vent
// threshold one step up.
std::string SavedAfterOneStepUp(const std::string& ini)
{
    ProgSettingRecord rec;
    ReadSettingsText(ini, rec);
    rec.WinMain.d1_Limit = static_cast<int16_t>(rec.WinMain.d1_Limit + 1);
    return WriteSettingsText(rec);
}

// The station with so many sensors that its saved form takes one page of
// the file system more than the file itself: a save that needs new room.
std::string StationIniOnePageShort()
{
    constexpr size_t Page = 4096;
    for (int n = 1;; ++n) {
        std::string ini = Bom + "\r\n[Sensor]\r\nNumPort = 3\r\nSensorsCount = " + std::to_string(n) + "\r\n";
        for (int i = 1; i <= n; ++i)
            ini += "ID_" + std::to_string(i) + " = " + std::to_string(-5692549928996306928 + i) + "\r\n";
        ini += "[WinMain]\r\nd1_Limit = 785\r\n";
        if ((ini.size() + Page - 1) / Page < (SavedAfterOneStepUp(ini).size() + Page - 1) / Page) return ini;
    }
}

std::string DefaultsText()
{
    ProgSettingRecord rec;
    ReadSettingsText("", rec);
    return WriteSettingsText(rec);
}

// Message list texts.
constexpr const char* PortFailed = "Не удалось открыть порт COM3";
constexpr const char* WriteFailed = "Ошибка записи в лог-файл";
constexpr const char* SaveFailed = "Не удалось сохранить настройки в файле";
constexpr const char* BurstText = "Найдено 2  '1-Wire' устройства";

// --- The child run ---------------------------------------------------------

// What one run of the program reported.
struct Report {
    bool ok = false;
    std::string settingsAtStart;   // the settings record right after start-up, in written form
    std::vector<std::string> rows; // message list rows as shown
    std::vector<int> gapsMs;       // between consecutive ticks
    std::vector<int> workMs;       // each tick, from its due time to its end
    int d1Limit = 0;               // the vent threshold in memory at the end
};

struct ChildRun {
    pid_t pid = -1;
    std::string reportFile, outputFile;
};

std::string SelfPath()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).string();
}

ChildRun StartChild(const std::string& folder, const std::string& scratch, int burst)
{
    ChildRun c;
    c.reportFile = scratch + "report.json";
    c.outputFile = scratch + "output.txt";
    std::vector<std::string> argText{SelfPath(), "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=FaultRun.DISABLED_Program"};
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
    envText.push_back(std::string(ChildFolderVar) + "=" + folder);
    envText.push_back(std::string(ChildReportVar) + "=" + c.reportFile);
    envText.push_back(std::string(ChildBurstVar) + "=" + std::to_string(burst));
    std::vector<char*> argv, envp;
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, c.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return c;
}

// Waits for the child (killing it at the deadline) and reads its report.
Report FinishChild(ChildRun& c, std::chrono::steady_clock::time_point deadline, std::string* output)
{
    Report r;
    if (c.pid <= 0) return r;
    int status = 0;
    for (;;) {
        const pid_t w = waitpid(c.pid, &status, WNOHANG);
        if (w == c.pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    c.pid = -1;
    *output = ReadFileBytes(c.outputFile);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
    const json j = json::parse(ReadFileBytes(c.reportFile), nullptr, false);
    if (j.is_discarded()) return r;
    r.settingsAtStart = j.value("settingsAtStart", "");
    r.rows = j.value("rows", std::vector<std::string>{});
    r.gapsMs = j.value("gapsMs", std::vector<int>{});
    r.workMs = j.value("workMs", std::vector<int>{});
    r.d1Limit = j.value("d1Limit", 0);
    r.ok = true;
    return r;
}

QTimer* Timer0() { return WindowByNumber(WinMainNo)->findChild<QTimer*>(QStringLiteral("timer0")); }

// The program's side of a row, started by StartChild.
TEST(FaultRun, DISABLED_Program)
{
    const char* folder = std::getenv(ChildFolderVar);
    const char* reportFile = std::getenv(ChildReportVar);
    ASSERT_TRUE(folder && reportFile) << "run by the fault matrix only";
    const char* burstText = std::getenv(ChildBurstVar);
    const int burst = burstText ? std::atoi(burstText) : 0;

    // As the program entry does it.
    ASSERT_EQ(chdir(folder), 0);
    SetProgramFolder(folder);
    OW_Init();
    MakeSharedResources();
    InitProgram();
    json report;
    report["settingsAtStart"] = WriteSettingsText(ProgSetting);

    // Stamped right after MainTick (connected after start-up's own slot).
    QTimer* t0 = Timer0();
    ASSERT_NE(t0, nullptr);
    std::vector<std::chrono::steady_clock::time_point> at;
    std::vector<int> work;
    QObject::connect(t0, &QTimer::timeout, t0, [&] {
        at.push_back(std::chrono::steady_clock::now());
        work.push_back(TickMs - t0->remainingTime());
    });
    auto waitTicks = [&](size_t n) {
        const size_t target = at.size() + n;
        QEventLoop loop;
        QObject::connect(t0, &QTimer::timeout, &loop, [&] {
            if (at.size() >= target) loop.quit();
        });
        QTimer::singleShot(int(n + 2) * 3 * TickMs, &loop, &QEventLoop::quit);
        loop.exec();
        return at.size() >= target;
    };

    ASSERT_TRUE(waitTicks(2));
    // Messages arriving in a burst (as a bus search posts them).
    for (int i = 0; i < burst; ++i) AddMessage(BurstText, MsgInfo);
    // The operator raises the vent threshold by one step; its save falls due
    // at the next tick rather than ten seconds later.
    auto* spin = Control<LimitSpinBox>(WinMainNo, MainVentLimit);
    ASSERT_NE(spin, nullptr);
    QTest::keyClick(spin, Qt::Key_Up);
    ASSERT_EQ(ProgSetting.SaveCounter, 0);
    ProgSetting.SaveCounter = 10;
    ASSERT_TRUE(waitTicks(2));
    // The close request.
    ExitProgram();

    auto* list = Control<QTreeWidget>(WinMainNo, MainMessageList);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) rows.push_back(list->topLevelItem(i)->text(0).toStdString());
    std::vector<int> gaps;
    for (size_t i = 1; i < at.size(); ++i)
        gaps.push_back(int(std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]).count()));
    report["rows"] = rows;
    report["gapsMs"] = gaps;
    report["workMs"] = work;
    report["d1Limit"] = ProgSetting.WinMain.d1_Limit;
    t0->stop();
    OW_CloseAll();
    std::ofstream(reportFile, std::ios::binary) << report.dump();
}

// --- The table -------------------------------------------------------------

struct Row {
    const char* name;
    std::optional<std::string> settingIni;  // nullopt: no file
    // Makes the fault in a program folder that holds Setting.ini and the
    // dangling COM3 link; "" or the reason the row cannot run here.
    std::function<std::string(const std::string& folder, Mounts& mounts)> prepare;
    int burst = 0;                          // info messages posted at once during the run
    // The message list, without the time stamps; empty when `check` decides.
    std::vector<std::string> rows;
    std::function<void(const Report&, const std::string& folder)> check;
    bool realProgram = true;                // the folder can hold build/selvar too
};

std::string Lines(const std::vector<std::string>& rows)
{
    std::string s;
    for (const std::string& r : rows) s += "  " + r + "\n";
    return s;
}

void ExpectRows(const std::vector<std::string>& shown, const std::vector<std::string>& want)
{
    EXPECT_TRUE(shown == want) << "the message list shows\n" << Lines(shown) << "instead of\n" << Lines(want);
}

// Every file in the Log folder holds whole lines only: the byte-order mark,
// then lines of the log's form. Returns the number of lines.
int CountWholeLogLines(const std::string& logFolder)
{
    int lines = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(logFolder, ec)) {
        if (entry.path().filename() == "filler" || !entry.is_regular_file()) continue;
        const std::string text = ReadFileBytes(entry.path());
        if (text.empty()) continue;
        EXPECT_EQ(text.compare(0, Bom.size(), Bom), 0) << entry.path();
        static const std::regex line("\\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\]  [^\r\n]+\r\n");
        const std::string body = text.substr(std::min(text.size(), Bom.size()));
        for (size_t pos = 0; pos < body.size(); ++lines) {
            const std::string rest = body.substr(pos);
            std::smatch m;
            if (!std::regex_search(rest, m, line, std::regex_constants::match_continuous)) {
                ADD_FAILURE() << entry.path() << ": a torn line at byte " << pos << ": "
                              << rest.substr(0, 80);
                break;
            }
            pos += static_cast<size_t>(m.length(0));
        }
    }
    return lines;
}

std::vector<Row> Matrix()
{
    std::vector<Row> m;

    m.push_back({"a read-only program folder", StationIni,
                 [](const std::string& f, Mounts& mounts) { return mounts.ReadOnly(f); }, 0,
                 // The port message cannot reach the file, the save fails, and
                 // its warning cannot reach the file either.
                 {PortFailed, WriteFailed, SaveFailed, WriteFailed},
                 [](const Report& r, const std::string& f) {
                     EXPECT_EQ(ReadFileBytes(f + "Setting.ini"), StationIni) << "the file is as it was";
                     EXPECT_EQ(r.d1Limit, 786) << "the new threshold stays in force in memory";
                     EXPECT_FALSE(fs::exists(f + "Log"));
                 }});

    // The save cannot make its temporary file beside Setting.ini and
    // rewrites the file in place; only the Log folder is missing.
    m.push_back({"a program folder that takes no new files", StationIni,
                 [](const std::string& f, Mounts& mounts) { return mounts.RefusesNewFiles(f); }, 0,
                 {PortFailed, WriteFailed},
                 [](const Report&, const std::string& f) {
                     EXPECT_EQ(ReadFileBytes(f + "Setting.ini"), SavedAfterOneStepUp(StationIni));
                     EXPECT_FALSE(fs::exists(f + "Log"));
                 }});

    m.push_back({"the Log name taken by a file", StationIni,
                 [](const std::string& f, Mounts&) {
                     WriteFileBytes(f + "Log", "not a folder\n");
                     return std::string();
                 },
                 0, {PortFailed, WriteFailed},
                 [](const Report&, const std::string& f) {
                     EXPECT_EQ(ReadFileBytes(f + "Log"), "not a folder\n");
                     EXPECT_EQ(ReadFileBytes(f + "Setting.ini"), SavedAfterOneStepUp(StationIni));
                 }});

    // 16 KiB with 12 KiB taken: one page for the log file, which fills up
    // in the middle of a line of the burst.
    constexpr int burst = 100;
    m.push_back({"the log's disk fills up during the run", StationIni,
                 [](const std::string& f, Mounts& mounts) {
                     if (auto why = mounts.Tmpfs(f + "Log", 16); !why.empty()) return why;
                     return FillUp(f + "Log/filler", 12 * 1024);
                 },
                 burst, {},
                 [](const Report& r, const std::string& f) {
                     const int lines = CountWholeLogLines(f + "Log");
                     // Every message is in the list; each one that is not in
                     // the file is followed by the failure row.
                     std::vector<std::string> want;
                     for (int i = 0; i <= burst; ++i) {
                         want.push_back(i == 0 ? PortFailed : BurstText);
                         if (i >= lines) want.push_back(WriteFailed);
                     }
                     ExpectRows(r.rows, want);
                     EXPECT_GT(lines, 1) << "the log took lines while there was room";
                     EXPECT_LT(lines, burst + 1) << "the disk never filled";
                     EXPECT_EQ(ReadFileBytes(f + "Setting.ini"), SavedAfterOneStepUp(StationIni));
                 },
                 false});

    m.push_back({"the log's disk is full from the start", StationIni,
                 [](const std::string& f, Mounts& mounts) {
                     if (auto why = mounts.Tmpfs(f + "Log", 16); !why.empty()) return why;
                     return FillUp(f + "Log/filler");
                 },
                 0, {PortFailed, WriteFailed},
                 [](const Report&, const std::string& f) {
                     EXPECT_EQ(CountWholeLogLines(f + "Log"), 0);
                     EXPECT_EQ(ReadFileBytes(f + "Setting.ini"), SavedAfterOneStepUp(StationIni));
                 }});

    m.push_back({"a full disk for the whole program folder", std::nullopt,
                 [](const std::string& f, Mounts& mounts) {
                     if (auto why = mounts.Tmpfs(f, 64); !why.empty()) return why;
                     WriteFileBytes(f + "Setting.ini", StationIni);
                     fs::create_symlink("/dev/selvar-unplugged-adapter", f + "COM3");
                     return FillUp(f + "filler");
                 },
                 0, {PortFailed, WriteFailed, SaveFailed, WriteFailed},
                 [](const Report& r, const std::string& f) {
                     EXPECT_EQ(ReadFileBytes(f + "Setting.ini"), StationIni) << "the old file stays whole";
                     EXPECT_EQ(r.d1Limit, 786);
                     for (const auto& e : fs::directory_iterator(f))
                         EXPECT_EQ(e.path().filename().string().rfind("Setting.ini.", 0), std::string::npos)
                             << "a half-written temporary file was left: " << e.path();
                 },
                 false});

    // The same on a full disk: the longer text finds no room, and the file
    // that could not be rewritten is the old one, not a cut one.
    m.push_back({"a full program folder that takes no new files", std::nullopt,
                 [](const std::string& f, Mounts& mounts) {
                     if (auto why = mounts.Tmpfs(f, 64); !why.empty()) return why;
                     WriteFileBytes(f + "Setting.ini", StationIniOnePageShort());
                     fs::create_symlink("/dev/selvar-unplugged-adapter", f + "COM3");
                     if (auto why = FillUp(f + "filler"); !why.empty()) return why;
                     return mounts.RefusesNewFiles(f);
                 },
                 0, {PortFailed, WriteFailed, SaveFailed, WriteFailed},
                 [](const Report& r, const std::string& f) {
                     EXPECT_EQ(ReadFileBytes(f + "Setting.ini"), StationIniOnePageShort())
                         << "the old file stays whole";
                     EXPECT_EQ(r.d1Limit, 786);
                 },
                 false});

    // Replaced by garbage between runs: the run starts on the documented
    // defaults, and its first save writes a sound file in place of the garbage.
    const struct {
        const char* name;
        std::string bytes;
    } garbage[] = {
        {"Setting.ini replaced by zeros between runs", std::string(4096, '\0')},
        {"Setting.ini replaced by random bytes between runs", RandomBytes(64 * 1024, 20240303)},
        {"Setting.ini replaced by another program's JSON between runs",
         "{\"WinMain\": {\"d1_Limit\": 955}, \"Sensor\": {\"NumPort\": 3, \"Serial\": 1}}\n"},
    };
    for (const auto& g : garbage) {
        m.push_back({g.name, g.bytes, nullptr, 0, {},
                     [](const Report& r, const std::string& f) {
                         EXPECT_EQ(r.settingsAtStart, DefaultsText()) << "not the documented defaults";
                         const std::string saved = ReadFileBytes(f + "Setting.ini");
                         EXPECT_EQ(saved, SavedAfterOneStepUp(""));
                         ProgSettingRecord back;
                         ReadSettingsText(saved, back);
                         EXPECT_EQ(WriteSettingsText(back), saved) << "the new file reads back as written";
                         EXPECT_EQ(back.WinMain.d1_Limit, 901);
                     }});
    }

    m.push_back({"the Setting.ini name taken by a folder", std::nullopt,
                 [](const std::string& f, Mounts&) {
                     fs::create_directory(f + "Setting.ini");
                     return std::string();
                 },
                 0, {SaveFailed},
                 [](const Report& r, const std::string& f) {
                     EXPECT_EQ(r.settingsAtStart, DefaultsText());
                     EXPECT_TRUE(fs::is_directory(f + "Setting.ini"));
                     EXPECT_EQ(CountWholeLogLines(f + "Log"), 1) << "the warning is in the log file";
                 }});
    return m;
}

// What the row's condition leaves of a folder, for the real program's run:
// every file but the log files, which only ever grow by whole lines.
FolderSnapshot WithoutLogs(FolderSnapshot s)
{
    std::erase_if(s, [](const auto& e) { return e.first.rfind("Log/", 0) == 0; });
    return s;
}

std::string WithoutStamp(const std::string& row)
{
    static const std::regex stamp("^\\[\\d\\d:\\d\\d:\\d\\d\\]  ");
    EXPECT_TRUE(std::regex_search(row, stamp)) << row;
    return std::regex_replace(row, stamp, "");
}

// One row in flight: the child run in its folder, the real program in
// another. Members go in reverse order: mounts before their folders.
struct InFlight {
    const Row* row = nullptr;
    std::unique_ptr<SimTempDir> folder, scratch;
    std::unique_ptr<Mounts> mounts;
    std::string skipped;
    ChildRun child;
    std::unique_ptr<ProgramRun> program;
    std::unique_ptr<Mounts> programMounts;
    std::string programSkipped;
    FolderSnapshot programBefore;
};

// The folder as the row wants it: Setting.ini, the dangling COM3 link,
// then the fault.
std::string PrepareFolder(const Row& row, const std::string& folder, Mounts& mounts)
{
    if (row.settingIni) WriteFileBytes(folder + "Setting.ini", *row.settingIni);
    std::error_code ec;
    fs::create_symlink("/dev/selvar-unplugged-adapter", folder + "COM3", ec);
    return row.prepare ? row.prepare(folder, mounts) : "";
}

TEST(FileFaults, TheProgramRunsOnSaysWhatFailedAndLosesNoSetting)
{
    const std::vector<Row> matrix = Matrix();
    std::vector<InFlight> flights(matrix.size());
    for (size_t i = 0; i < matrix.size(); ++i) {
        InFlight& f = flights[i];
        f.row = &matrix[i];
        f.folder = std::make_unique<SimTempDir>();
        f.scratch = std::make_unique<SimTempDir>();
        f.mounts = std::make_unique<Mounts>();
        ASSERT_FALSE(f.folder->Path().empty() || f.scratch->Path().empty());
        f.skipped = PrepareFolder(*f.row, f.folder->Path(), *f.mounts);
        if (f.skipped.empty()) f.child = StartChild(f.folder->Path(), f.scratch->Path(), f.row->burst);

        if (!f.row->realProgram) continue;
        f.program = std::make_unique<ProgramRun>();
        ASSERT_TRUE(f.program->ok());
        f.programMounts = std::make_unique<Mounts>();
        f.programSkipped = PrepareFolder(*f.row, f.program->programFolder(), *f.programMounts);
        if (!f.programSkipped.empty()) continue;
        f.programBefore = WithoutLogs(f.program->snapshot());
        EXPECT_TRUE(f.program->start()) << f.row->name;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (InFlight& f : flights) {
        SCOPED_TRACE(f.row->name);
        if (!f.skipped.empty()) {
            std::printf("skipped: %s: %s\n", f.row->name, f.skipped.c_str());
            continue;
        }
        std::string output;
        const Report r = FinishChild(f.child, deadline, &output);
        ASSERT_TRUE(r.ok) << "the run did not end cleanly:\n" << output;

        std::vector<std::string> rows;
        for (const std::string& row : r.rows) rows.push_back(WithoutStamp(row));
        if (!f.row->rows.empty()) ExpectRows(rows, f.row->rows);
        Report plain = r;
        plain.rows = rows;
        if (f.row->check) f.row->check(plain, f.folder->Path());

        // The one-second rhythm: no bus here, so nothing but scheduling may
        // stretch a tick.
        EXPECT_EQ(r.gapsMs.size(), 3u);
        for (int gap : r.gapsMs) {
            EXPECT_LE(gap, TickMs + SchedulingMarginMs);
            EXPECT_GE(gap, TickMs - SchedulingMarginMs);
        }
        for (int work : r.workMs) EXPECT_LE(work, SchedulingMarginMs);
        std::printf("%-62s gaps %s ms\n", f.row->name, json(r.gapsMs).dump().c_str());
        EXPECT_FALSE(fs::exists(f.folder->File("Crash.json")));
    }

    // The real program in the same conditions: running after the children's
    // few seconds, ending on the close request with 0, no crash, and no file
    // changed but the log, which holds whole lines.
    for (InFlight& f : flights) {
        if (!f.program) continue;
        SCOPED_TRACE(std::string("the real program: ") + f.row->name);
        if (!f.programSkipped.empty()) {
            std::printf("skipped for the real program: %s: %s\n", f.row->name, f.programSkipped.c_str());
            continue;
        }
        EXPECT_TRUE(f.program->waitReady()) << f.program->output();
        EXPECT_TRUE(f.program->running()) << f.program->output();
        const ProgramRun::Exit exit = f.program->stop(SIGTERM);
        EXPECT_TRUE(exit.exited && exit.code == 0) << "signal " << exit.signal << "\n" << f.program->output();
        EXPECT_EQ(DescribeChanges(f.programBefore, WithoutLogs(f.program->snapshot())), "");
        const int lines = CountWholeLogLines(f.program->programFolder() + "Log");
        std::printf("the real program: %-45s exit %d, %d log lines\n", f.row->name, exit.code, lines);
    }
}

// --- A save killed at random moments -----------------------------------------

// Two settings records of different lengths: each save writes the other one.
ProgSettingRecord SettingsA()
{
    ProgSettingRecord s;
    ReadSettingsText("", s);
    s.WinMain.d1_Limit = 785;
    s.Sensor.NumPort = 1;
    s.Sensor.Table = {{6413125869375254568, 3}, {-5692549928996306928, 4}};
    return s;
}
ProgSettingRecord SettingsB()
{
    ProgSettingRecord s = SettingsA();
    s.WinMain.d1_Limit = -15;
    s.Sensor.Table.push_back({288230376151711781, 5});
    s.Logic.Performance = 123456;
    return s;
}

TEST(SaveUnderKill, SettingIniIsTheOldOrTheNewFileNeverABrokenOne)
{
    const ProgSettingRecord a = SettingsA(), b = SettingsB();
    const std::string textA = WriteSettingsText(a), textB = WriteSettingsText(b);
    ASSERT_NE(textA.size(), textB.size());

    const struct {
        const char* name;
        bool firstSave;  // no Setting.ini before the save
    } cases[] = {{"over an existing file", false}, {"the first save of a folder", true}};
    constexpr int Kills = 40;
    std::mt19937 gen(8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimTempDir dir;
        const std::string file = dir.File("Setting.ini");
        int midSave = 0, changed = 0, absent = 0;
        std::string last = textA;
        for (int k = 0; k < Kills; ++k) {
            if (c.firstSave)
                fs::remove(file);
            else if (k == 0)
                WriteFileBytes(file, textA);
            const int waitUs = std::uniform_int_distribution<int>(0, 6000)(gen);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // The program's own save, over and over, until it is killed.
                if (chdir(dir.Path().c_str()) != 0) _exit(3);
                for (int n = 0; n < 1000000; ++n) {
                    ProgSetting = n % 2 ? a : b;
                    SaveSettings();
                }
                _exit(0);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(waitUs));
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the saver ended by itself";

            std::error_code ec;
            if (c.firstSave && !fs::exists(file, ec)) {
                ++absent;  // killed before the first save was complete: no file at all
            } else {
                const std::string now = ReadFileBytes(file);
                EXPECT_TRUE(now == textA || now == textB)
                    << "kill " << k << " after " << waitUs << " us left " << now.size() << " bytes:\n" << now;
                changed += now != last;
                last = now;
            }
            // A kill inside a save leaves its temporary file behind: litter,
            // while Setting.ini itself stays whole.
            for (const auto& e : fs::directory_iterator(dir.Path()))
                if (e.path().filename().string().rfind("Setting.ini.", 0) == 0) {
                    ++midSave;
                    fs::remove(e.path());
                }
        }
        std::printf("%s: %d kills, %d inside a save, %d before any file, %d changed the file\n", c.name, Kills,
                    midSave, absent, changed);
        EXPECT_GT(midSave, 0) << "no kill landed inside a save: the test proved nothing";
    }
}

}  // namespace
