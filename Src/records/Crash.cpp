#include "records/Crash.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "bus/OWire_Module.h"
#include "platform/FatalHook.h"
#include "platform/FileWrite.h"
#include "records/Log.h"
#include "records/Settings.h"

namespace {

// Everything from the fault to the restart runs inside a signal handler: the
// heap may be in the middle of an update and the window's objects half
// changed. So nothing here allocates or touches Qt; texts are built in fixed
// buffers and the files are written with plain system calls.

const char Bom[] = "\xEF\xBB\xBF";
const char LimitText[] = "Превышено число перезапусков. Программа не была перезапущена!";
const char NoticeText[] = "В программе обнаружена ошибка и она будет перезапущена. Подробности - ";
const char NotSavedText[] = "Не удалось сохранить файл ";

// Progress of the handler, read by the rescue path.
enum : int { StageNone, StageCounted, StageSaved, StageDone, StageLimit };
volatile sig_atomic_t g_stage = StageNone;
uint8_t g_count = 0;
char g_err[1200] = "";
char g_recordPath[PATH_MAX + 32] = "";
char g_textPath[PATH_MAX + 64] = "";
volatile sig_atomic_t g_textWritten = 0;    // the crash text file was attempted
volatile sig_atomic_t g_noticePosted = 0;   // the restart notice went out
volatile sig_atomic_t g_limitPosted = 0;    // the limit message went out
// The state may be read (the fault struck the event loop's thread); else
// only what the fixed buffers below hold goes into the record.
volatile sig_atomic_t g_consistent = 1;

// A copy started with "/CrashFile" that has not yet taken its record over:
// a fault now would restart it with the same record, and the count would
// never grow. Such a fault ends the chain.
volatile sig_atomic_t g_awaitingRecord = 0;
char g_awaitedRecord[PATH_MAX] = "";  // the own record named on the command line
// Filter of the log file until Setting.ini is read: its defaults.
LogSettings g_logFilterBeforeSettings;

// The two log paths, for the handler's messages and the minimal record.
// Refreshed from ProgVar by the event loop's thread only, into the copy not
// in use, which is then published. A fault on another thread stops that
// thread first, maybe in the middle of a copy: the published one is whole.
struct LogPaths {
    char info[PATH_MAX + 64];
    char termo[PATH_MAX + 64];
};
LogPaths g_logPathCopies[2] = {};
std::atomic<const LogPaths*> g_logPaths{&g_logPathCopies[0]};
static_assert(std::atomic<const LogPaths*>::is_always_lock_free, "read in a signal handler");

// The runs' state for the record, published whole the same way: the
// handler must not read a run in the middle of its step.
RunsState g_runsCopies[2] = {};
std::optional<RunsState> g_restartRuns;
std::atomic<const RunsState*> g_runs{&g_runsCopies[0]};
static_assert(std::atomic<const RunsState*>::is_always_lock_free, "read in a signal handler");

// Offset of local time from UTC in seconds, refreshed from MainTick:
// localtime_r takes a lock and may read the time-zone file.
std::atomic<long> g_utcOffset{0};

time_t LocalClock() { return time(nullptr); }

struct TextBuf {
    char* dst;
    size_t size;
    size_t n = 0;
    void Add(const char* s)
    {
        while (s && *s && n + 1 < size) dst[n++] = *s++;
        dst[n] = 0;
    }
    void AddInt(int64_t v)
    {
        char text[24];
        FormatDecimal(v, text);
        Add(text);
    }
};

const char* BaseName(const char* path)
{
    if (!path) return "";
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void CopyInto(char* dst, size_t size, const char* src)
{
    TextBuf t{dst, size};
    t.Add(src);
}

void ComposeError(char* dst, size_t size, int line, const char* file, const char* message)
{
    TextBuf t{dst, size};
    t.Add("Билд: ");
    t.AddInt(BuildNumber);
    t.Add("; Строка: ");
    t.AddInt(line);
    t.Add("; Файл '");
    t.Add(BaseName(file));
    t.Add("'; Ошибка: ");
    t.Add(message);
}

void Post(const char* text, uint8_t level)
{
    if (CrashEnv().Message) CrashEnv().Message(text, level);
}

// "Не удалось сохранить файл " + name + tail.
void PostNotSaved(const char* name, const char* tail)
{
    char text[PATH_MAX + 200];
    TextBuf t{text, sizeof text};
    t.Add(NotSavedText);
    t.Add(name);
    t.Add(tail);
    Post(text, MsgError);
}

// The restart notice with the error text.
using NoticeBuf = char[sizeof NoticeText + sizeof g_err];
const char* ComposeNotice(NoticeBuf& text)
{
    TextBuf t{text, sizeof text};
    t.Add(NoticeText);
    t.Add(g_err);
    return text;
}

// Creates or truncates path for writing. A read-only file or a symlink under
// that name is removed first, so the new content always lands in a plain file
// of that name.
int OpenReplacing(const char* path)
{
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
    int fd = open(path, flags, 0666);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == ELOOP) && unlink(path) == 0)
        fd = open(path, flags, 0666);
    return fd;
}

// -1 for a missing name, -2 for anything but a regular file.
int64_t FileSize(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return -2;
    return st.st_size;
}

// The whole file, when it is a regular file of at most limit bytes.
bool ReadSmallFile(const std::string& path, size_t limit, std::string& out)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              static_cast<uint64_t>(st.st_size) <= limit;
    if (ok) {
        out.clear();
        char chunk[65536];
        for (;;) {
            const ssize_t r = read(fd, chunk, sizeof chunk);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) ok = false;
            if (r <= 0) break;
            out.append(chunk, static_cast<size_t>(r));
            if (out.size() > limit) {  // grew since fstat
                ok = false;
                break;
            }
        }
    }
    close(fd);
    return ok;
}

// Only the program's own record is read and deleted: a mistyped or planted
// path must not make the program delete someone's file.
bool IsOwnRecord(const char* path, const std::string& own)
{
    struct stat st;
    if (lstat(own.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char a[PATH_MAX];
    char b[PATH_MAX];
    return realpath(path, a) && realpath(own.c_str(), b) && strcmp(a, b) == 0;
}

// A moment as the calendar shows it, by plain arithmetic (the proleptic
// Gregorian calendar over days since 1970-01-01).
struct Civil {
    int64_t Year;
    int Month, Day, Hour, Minute, Second;
};

Civil CivilOf(int64_t seconds)
{
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;  // from 1970-01-01 to 0000-03-01
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    Civil c{};
    c.Day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    c.Month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    c.Year = yearOfEra + era * 400 + (c.Month <= 2 ? 1 : 0);
    c.Hour = static_cast<int>(rest / 3600);
    c.Minute = static_cast<int>(rest / 60 % 60);
    c.Second = static_cast<int>(rest % 60);
    return c;
}

// "%dd_%mm_%yyyy__%hh_%ii_%ss" or "%dd/%mm/%yyyy %hh:%ii:%ss".
void AddTwo(TextBuf& t, int v)
{
    const char d[3] = {char('0' + v / 10 % 10), char('0' + v % 10), 0};
    t.Add(d);
}

void AddTime(TextBuf& t, const Civil& c, bool forFileName)
{
    AddTwo(t, c.Day);
    t.Add(forFileName ? "_" : "/");
    AddTwo(t, c.Month);
    t.Add(forFileName ? "_" : "/");
    t.AddInt(c.Year);
    t.Add(forFileName ? "__" : " ");
    AddTwo(t, c.Hour);
    t.Add(forFileName ? "_" : ":");
    AddTwo(t, c.Minute);
    t.Add(forFileName ? "_" : ":");
    AddTwo(t, c.Second);
}

time_t HandlerClock() { return CrashEnv().Clock ? CrashEnv().Clock() : time(nullptr); }

Civil LocalTimeNow() { return CivilOf(static_cast<int64_t>(HandlerClock()) + g_utcOffset.load()); }

long UtcOffsetAt(time_t t)
{
    struct tm tm {};
    return localtime_r(&t, &tm) ? tm.tm_gmtoff : 0;
}

// F + "Crash__" + T + ".txt", else the first free of "Crash_1__" ... "Crash_10__";
// when all are taken the tenth is used again.
void ChooseTextName(char* out, size_t size, const char* folder, const Civil& tm)
{
    struct stat st;
    for (int n = 0; n <= 10; ++n) {
        TextBuf name{out, size};
        name.Add(folder);
        name.Add("Crash");
        if (n > 0) {
            name.Add("_");
            name.AddInt(n);
        }
        name.Add("__");
        AddTime(name, tm, true);
        name.Add(".txt");
        if (lstat(out, &st) != 0) return;
    }
}

bool RunsIdle(const RunsState& r) { return r.rect.phase == RectPhase::Idle && !r.dist.on && !r.wash.on; }

bool WriteRecordTo(int fd, bool minimal)
{
    const LogPaths* paths = g_logPaths.load(std::memory_order_acquire);
    const RunsState* runs = g_runs.load(std::memory_order_acquire);
    // An idle station's record is the one it always was.
    if (RunsIdle(*runs)) runs = nullptr;
    return minimal ? WriteMinimalCrashRecordRaw(fd, g_count, g_err, paths->info, paths->termo, runs)
                   : WriteCrashRecordRaw(fd, ProgVar, g_count, g_err, runs);
}

// BOM, the error text, CR LF x 3, the record.
bool WriteTextFile(const char* path, bool minimal)
{
    const int fd = OpenReplacing(path);
    if (fd < 0) return false;
    bool ok = WriteAllBytes(fd, Bom, 3) && WriteAllBytes(fd, g_err, strlen(g_err)) &&
              WriteAllBytes(fd, "\r\n\r\n\r\n", 6) && WriteRecordTo(fd, minimal);
    if (close(fd) != 0) ok = false;
    return ok;
}

// True when this handler made F + "Crash.json" (a stale record of an earlier
// fault must not start the next run). A record that was not written whole is
// cut to nothing, so that the size check before the restart refuses it: a
// torn record would start a normal run and lose the restart count.
bool SaveRecord(bool minimal)
{
    TextBuf path{g_recordPath, sizeof g_recordPath};
    path.Add(CrashEnv().Folder.c_str());
    path.Add(CrashRecordName);
    const int fd = OpenReplacing(g_recordPath);
    if (fd < 0) return false;
    const bool written = WriteRecordTo(fd, minimal);
    if (!written && ftruncate(fd, 0) != 0) unlink(g_recordPath);
    if (close(fd) != 0 && written && truncate(g_recordPath, 0) != 0) unlink(g_recordPath);
    return true;
}

// Only a non-empty record written by this handler starts a new run.
bool RecordReady(bool made) { return made && FileSize(g_recordPath) > 0; }

void PublishLogPaths(const char* info, const char* termo)
{
    const LogPaths* now = g_logPaths.load(std::memory_order_relaxed);
    LogPaths* next = now == &g_logPathCopies[0] ? &g_logPathCopies[1] : &g_logPathCopies[0];
    CopyInto(next->info, sizeof next->info, info);
    CopyInto(next->termo, sizeof next->termo, termo);
    g_logPaths.store(next, std::memory_order_release);
}

// The paths change at start-up and when a log file's first line gives it a
// suffix, which may be at any time of the run.
void CopyLogPaths()
{
    const LogPaths* now = g_logPaths.load(std::memory_order_relaxed);
    if (strcmp(now->info, ProgVar.LogInfo_FileName.c_str()) != 0 ||
        strcmp(now->termo, ProgVar.LogTermo_FileName.c_str()) != 0)
        PublishLogPaths(ProgVar.LogInfo_FileName.c_str(), ProgVar.LogTermo_FileName.c_str());
}

// The run's state is read only when the event loop's thread is the one that
// faulted; else the handler takes the paths last published.
void TakeLogPaths()
{
    if (!g_awaitingRecord && g_consistent) CopyLogPaths();
}

bool ChainEnds() { return g_awaitingRecord || ProgVar.Crash.Count >= MaxCrashRestarts; }

// The chain ends with a copy that faulted before taking its record over: the
// record would only be a stale one now (the crash text of the fault before
// holds the same).
void DropAwaitedRecord()
{
    if (g_awaitingRecord && g_awaitedRecord[0]) unlink(g_awaitedRecord);
}

// Rescue path: the handler hung (watchdog) or faulted. Finishes what the
// handler did not get to, writing its messages straight into the log file
// (the message sink may be what failed), and restarts.
void CrashEmergency(int level)
{
    if (g_stage == StageLimit) {
        if (!g_limitPosted) CrashLogMessage(LimitText, MsgError);
        return;
    }
    if (g_stage == StageDone) return;
    if (g_stage == StageNone) {
        if (ChainEnds()) {
            g_stage = StageLimit;
            CrashLogMessage(LimitText, MsgError);
            DropAwaitedRecord();
            return;
        }
        g_consistent = FatalFaultOnMainThread();
        ComposeError(g_err, sizeof g_err, FatalErrorLine(), FatalErrorFile(), FatalErrorMessage());
        g_count = static_cast<uint8_t>(ProgVar.Crash.Count + 1);
        g_stage = StageCounted;
    }
    if (!g_noticePosted) {
        g_noticePosted = 1;  // once, also when writing it is what faulted
        NoticeBuf text;
        CrashLogMessage(ComposeNotice(text), MsgError);
    }
    // A second rescue means reading ProgVar faulted: the minimal record.
    const bool minimal = level >= 2 || !g_consistent;
    if (g_stage == StageCounted && RecordReady(SaveRecord(minimal))) g_stage = StageSaved;
    if (!g_textWritten) {
        g_textWritten = 1;
        ChooseTextName(g_textPath, sizeof g_textPath, CrashEnv().Folder.c_str(), LocalTimeNow());
        WriteTextFile(g_textPath, minimal);
    }
    const bool saved = g_stage == StageSaved;
    g_stage = StageDone;
    if (!saved) return;  // no record, nothing to restart with
    FatalCloseFiles();  // the bus port among them: the new run opens it
    if (CrashEnv().Restart) CrashEnv().Restart();
}

// The record's log paths are those of the failed run. A folder whose name is
// not valid UTF-8 comes back from the record with U+FFFD in it; the file is
// the same one, in this program's own folder.
std::string LocalLogPath(const std::string& recorded, const std::string& folder)
{
    const std::string shown = CrashRecordString(folder);
    if (shown != folder && recorded.compare(0, shown.size(), shown) == 0)
        return folder + recorded.substr(shown.size());
    return recorded;
}

// The record named on the command line, read early for its log path alone:
// the limit message of a copy that faults before it takes the record over
// belongs in the chain's log file.
void PeekAwaitedRecord(const char* path, const std::string& folder)
{
    const std::string own = folder + CrashRecordName;
    if (!IsOwnRecord(path, own)) return;
    CopyInto(g_awaitedRecord, sizeof g_awaitedRecord, own.c_str());
    std::string text;
    ProgVarRecord record;
    if (!ReadSmallFile(own, CrashRecordMaxBytes, text) || !CrashRecordParse(text, record)) return;
    PublishLogPaths(LocalLogPath(record.LogInfo_FileName, folder).c_str(),
                    LocalLogPath(record.LogTermo_FileName, folder).c_str());
}

}  // namespace

void CrashLogMessage(const char* text, uint8_t level)
{
    // Only the file: the window goes with the process, and its list must not
    // be touched from a signal handler.
    const LogSettings& filter = g_awaitingRecord ? g_logFilterBeforeSettings : ProgSetting.Log;
    const char* fileName = g_logPaths.load(std::memory_order_acquire)->info;
    if (!text || !*text || !fileName[0] || !LogLevelWritten(filter, level)) return;
    char folder[PATH_MAX];
    TextBuf f{folder, sizeof folder};
    f.Add(fileName);
    if (char* slash = strrchr(folder, '/')) {
        *slash = 0;
        mkdir(folder, 0777);  // the Log folder of a run that logged nothing yet
    }
    const int fd = open(fileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    char line[2048];
    TextBuf t{line, sizeof line};
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size == 0) t.Add(Bom);
    t.Add("[");
    AddTime(t, LocalTimeNow(), false);
    t.Add("]  ");
    t.Add(text);
    t.Add("\r\n");
    WriteAllBytes(fd, line, t.n);
    close(fd);
}

CrashEnvironment& CrashEnv()
{
    static CrashEnvironment env{std::string(), LocalClock, FatalRestartProgram, CrashLogMessage};
    return env;
}

namespace {

// The record, the crash texts and the restart go where the program folder is.
void PointCrashFilesAt(const std::string& folder)
{
    CrashEnv().Folder = folder;
    FatalPrepareRestart(folder + CrashRecordName);
}

}  // namespace

void InstallCrashHandler(int argc, char** argv)
{
    FatalHookInstall(CrashHandler, CrashEmergency);
    // The time zone is read now, not in the handler.
    tzset();
    FollowProgramFolder(PointCrashFilesAt);
    const CrashEnvironment& env = CrashEnv();

    ProgSettingRecord defaults;
    ReadSettingsText("", defaults);
    g_logFilterBeforeSettings = defaults.Log;
    g_awaitedRecord[0] = 0;
    g_awaitingRecord = argc >= 2 && argv && argv[1] && strcmp(argv[1], "/CrashFile") == 0;
    if (g_awaitingRecord && argc >= 3 && argv[2]) PeekAwaitedRecord(argv[2], env.Folder);
    // A log file's first line may give it a suffix at any time of the run.
    SetLogPathsChanged(CrashRefresh);
    CrashRefresh();
}

const std::optional<RunsState>& RestartRuns() { return g_restartRuns; }

void CrashPublishRuns(const RunsState& runs)
{
    const RunsState* now = g_runs.load(std::memory_order_relaxed);
    RunsState* next = now == &g_runsCopies[0] ? &g_runsCopies[1] : &g_runsCopies[0];
    *next = runs;
    g_runs.store(next, std::memory_order_release);
}

void CrashRefresh()
{
    g_utcOffset = UtcOffsetAt(HandlerClock());
    // Until the record is taken over the buffers hold the record's paths.
    if (!g_awaitingRecord) CopyLogPaths();
}

void CrashHandler()
{
    CrashCapture(FatalErrorLine(), FatalErrorFile(), FatalErrorMessage(), FatalFaultOnMainThread());
}

std::string CrashErrorText(int line, const char* file, const char* message)
{
    char text[sizeof g_err];
    ComposeError(text, sizeof text, line, file, message);
    return text;
}

std::string CrashTimeText(time_t t)
{
    char text[40];
    TextBuf b{text, sizeof text};
    AddTime(b, CivilOf(static_cast<int64_t>(t) + UtcOffsetAt(t)), true);
    return text;
}

const char* CrashErrText() { return g_err; }

CrashOutcome CrashCapture(int line, const char* file, const char* message, bool consistent)
{
    CrashEnvironment& env = CrashEnv();
    g_stage = StageNone;
    g_textWritten = 0;
    g_noticePosted = 0;
    g_limitPosted = 0;
    g_consistent = consistent;
    if (ChainEnds()) {
        g_stage = StageLimit;
        Post(LimitText, MsgError);
        g_limitPosted = 1;
        DropAwaitedRecord();
        return CrashOutcome::LimitReached;
    }
    TakeLogPaths();
    // The error text goes into the record from g_err; ProgVar's string is
    // left alone, since assigning it could allocate.
    ComposeError(g_err, sizeof g_err, line, file, message);
    g_count = static_cast<uint8_t>(ProgVar.Crash.Count + 1);
    ProgVar.Crash.Count = g_count;
    g_stage = StageCounted;
    NoticeBuf notice;
    Post(ComposeNotice(notice), MsgError);
    g_noticePosted = 1;

    OW_CloseAllForExit();
    ProgVar.Sensors.PortID = 0;

    const Civil now = LocalTimeNow();  // one reading for the file name

    const bool saved = RecordReady(SaveRecord(!consistent));
    if (saved) g_stage = StageSaved;

    ChooseTextName(g_textPath, sizeof g_textPath, env.Folder.c_str(), now);
    const bool textSaved = WriteTextFile(g_textPath, !consistent);
    g_textWritten = 1;  // also when it failed: the rescue would fail the same way
    if (!textSaved) PostNotSaved(BaseName(g_textPath), "");

    g_stage = StageDone;  // from here a rescue must not start a second copy
    if (saved) {
        if (env.Restart && env.Restart()) return CrashOutcome::Restarted;
        Post("Не удалось запустить программу. Программа не была перезапущена!", MsgError);
        return CrashOutcome::NotRestarted;
    }
    PostNotSaved(CrashRecordName, "  Программа не была презапущена!");
    return CrashOutcome::NotRestarted;
}

namespace {

// One message for what the restart took over: nothing when no run was under way.
std::string RunsResumedText(const RunsState& runs)
{
    std::string text;
    const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (RectUnderWay(runs.rect))
        add(std::string("Ректификация продолжена после перезапуска: этап ") +
            (runs.rect.emergency ? "Авария" : RectPhaseName(runs.rect.phase)));
    if (runs.dist.on) add("Дистиляция продолжена после перезапуска");
    if (runs.wash.on) add("Температура браги: поддержание продолжено после перезапуска");
    return text;
}

bool TakeRecordOver(int argc, char** argv, const std::string& folder, std::optional<RunsState>& runs)
{
    if (argc < 3 || !argv || !argv[1] || !argv[2]) return false;
    if (strcmp(argv[1], "/CrashFile") != 0) return false;
    const std::string own = folder + CrashRecordName;
    if (!IsOwnRecord(argv[2], own)) return false;
    if (FileSize(own.c_str()) <= 0) return false;  // missing or empty: left alone

    bool taken = false;
    std::string text;
    if (ReadSmallFile(own, CrashRecordMaxBytes, text)) {
        ProgVarRecord fresh;
        if (CrashRecordParse(text, fresh, &runs)) {
            fresh.LogInfo_FileName = LocalLogPath(fresh.LogInfo_FileName, folder);
            fresh.LogTermo_FileName = LocalLogPath(fresh.LogTermo_FileName, folder);
            ProgVar = std::move(fresh);
            taken = true;
        }
    }
    unlink(own.c_str());  // also read-only: unlink asks only the folder
    if (taken) AdoptLogFiles();  // the failed run's log and record go on
    return taken;
}

}  // namespace

bool CheckCrashFileArgs(int argc, char** argv, const std::string& folder)
{
    std::optional<RunsState> runs;
    const bool taken = TakeRecordOver(argc, argv, folder, runs);
    // A normal start, or a record from before the runs were recorded, begins
    // idle. The handler put every output off; the next tick switches what
    // the run wants back on.
    g_restartRuns = taken ? runs : std::nullopt;
    if (g_restartRuns) {
        const std::string resumed = RunsResumedText(*g_restartRuns);
        if (!resumed.empty()) AddMessage(resumed, MsgWarning);
    }
    CrashPublishRuns(g_restartRuns ? *g_restartRuns : RunsState{});
    // From here a fault is one of this run, restarted as any other.
    g_awaitingRecord = 0;
    CopyLogPaths();
    return taken;
}
