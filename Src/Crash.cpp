#include "Crash.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>

#include "FatalHook.h"
#include "Log.h"
#include "OWire_Module.h"

namespace {

const char Bom[] = "\xEF\xBB\xBF";
const char LimitText[] = "Превышено число перезапусков. Программа не была перезапущена!";

// Progress of the handler, read by the rescue path.
enum : int { StageNone, StageCounted, StageSaved, StageDone, StageLimit };
volatile sig_atomic_t g_stage = StageNone;
uint8_t g_count = 0;
char g_err[1200] = "";
char g_recordPath[PATH_MAX + 32] = "";
char g_textPath[PATH_MAX + 64] = "";
volatile sig_atomic_t g_textWritten = 0;   // the handler wrote the crash text file
volatile sig_atomic_t g_limitPosted = 0;   // the handler posted the limit message

time_t LocalClock() { return time(nullptr); }

void Post(const std::string& text, uint8_t level)
{
    if (CrashEnv().Message) CrashEnv().Message(text, level);
}

// Small fixed-buffer text building: the rescue path must not allocate.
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

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Creates or truncates path for writing. A read-only file or a symlink under
// that name is removed first, so the new content always lands in a plain file
// of that name. Async-signal-safe.
int OpenReplacing(const char* path)
{
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
    int fd = open(path, flags, 0666);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == ELOOP) && unlink(path) == 0)
        fd = open(path, flags, 0666);
    return fd;
}

bool WriteFileReplacing(const std::string& path, const std::string& content)
{
    const int fd = OpenReplacing(path.c_str());
    if (fd < 0) return false;
    bool ok = WriteAllBytes(fd, content.data(), content.size());
    if (close(fd) != 0) ok = false;
    return ok;
}

// -1 for a missing name, -2 for anything but a regular file.
int64_t FileSize(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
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

// "%dd_%mm_%yyyy__%hh_%ii_%ss" or "%dd/%mm/%yyyy %hh:%ii:%ss" into a fixed buffer.
void AddTwo(TextBuf& t, int v)
{
    const char d[3] = {char('0' + v / 10 % 10), char('0' + v % 10), 0};
    t.Add(d);
}

void AddTime(TextBuf& t, const struct tm& tm, bool forFileName)
{
    AddTwo(t, tm.tm_mday);
    t.Add(forFileName ? "_" : "/");
    AddTwo(t, tm.tm_mon + 1);
    t.Add(forFileName ? "_" : "/");
    t.AddInt(tm.tm_year + 1900);
    t.Add(forFileName ? "__" : " ");
    AddTwo(t, tm.tm_hour);
    t.Add(forFileName ? "_" : ":");
    AddTwo(t, tm.tm_min);
    t.Add(forFileName ? "_" : ":");
    AddTwo(t, tm.tm_sec);
}

struct tm RescueLocalTime()
{
    struct tm tm {};
    const time_t now = CrashEnv().Clock ? CrashEnv().Clock() : time(nullptr);
    localtime_r(&now, &tm);
    return tm;
}

// The crash text file of the rescue path, named as the handler names it.
void RescueWriteText(bool minimal)
{
    const struct tm tm = RescueLocalTime();
    const char* folder = CrashEnv().Folder.c_str();
    struct stat st;
    for (int n = 0; n <= 10; ++n) {
        TextBuf name{g_textPath, sizeof g_textPath};
        name.Add(folder);
        name.Add("Crash_");
        if (n > 0) name.AddInt(n);
        name.Add("__");
        AddTime(name, tm, true);
        name.Add(".txt");
        if (lstat(g_textPath, &st) != 0) break;  // free; else the tenth is overwritten
    }
    const int fd = OpenReplacing(g_textPath);
    if (fd < 0) return;
    bool ok = WriteAllBytes(fd, Bom, 3) && WriteAllBytes(fd, g_err, strlen(g_err)) &&
              WriteAllBytes(fd, "\r\n\r\n\r\n", 6);
    if (ok) WriteCrashRecordRaw(fd, ProgVar, g_count, g_err, minimal);
    close(fd);
}

// One error line appended to the run's log file, as the message log writes
// it, when the handler could not post it.
void RescueLogError(const char* text)
{
    if (!ProgSetting.Log.ErrFile || ProgVar.LogInfo_FileName.empty()) return;
    char folder[PATH_MAX];
    TextBuf f{folder, sizeof folder};
    f.Add(ProgVar.LogInfo_FileName.c_str());
    if (char* slash = strrchr(folder, '/')) {
        *slash = 0;
        mkdir(folder, 0777);  // the Log folder of a run that logged nothing yet
    }
    const int fd = open(ProgVar.LogInfo_FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    char line[1400];
    TextBuf t{line, sizeof line};
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size == 0) t.Add(Bom);
    t.Add("[");
    AddTime(t, RescueLocalTime(), false);
    t.Add("]  ");
    t.Add(text);
    t.Add("\r\n");
    WriteAllBytes(fd, line, t.n);
    close(fd);
}

// Rescue path: the handler hung (watchdog) or faulted. Writes the record
// without allocating, if the handler did not get that far, and restarts.
void CrashEmergency(int level)
{
    if (g_stage == StageLimit) {
        if (!g_limitPosted) RescueLogError(LimitText);
        return;
    }
    if (g_stage == StageDone) return;
    if (g_stage == StageNone) {
        if (ProgVar.Crash.Count >= MaxCrashRestarts) return;
        ComposeError(g_err, sizeof g_err, FatalErrorLine(), FatalErrorFile(), FatalErrorMessage());
        g_count = static_cast<uint8_t>(ProgVar.Crash.Count + 1);
        g_stage = StageCounted;
    }
    if (g_stage == StageCounted) {
        TextBuf path{g_recordPath, sizeof g_recordPath};
        path.Add(CrashEnv().Folder.c_str());
        path.Add(CrashRecordName);
        const int fd = OpenReplacing(g_recordPath);
        if (fd < 0) return;
        // A second rescue means reading ProgVar faulted: save the count alone.
        bool ok = WriteCrashRecordRaw(fd, ProgVar, g_count, g_err, level >= 2);
        if (close(fd) != 0) ok = false;
        if (!ok) return;
        g_stage = StageSaved;
    }
    if (!g_textWritten) RescueWriteText(level >= 2);
    g_stage = StageDone;
    FatalCloseFiles();  // the bus port among them: the new run opens it
    if (CrashEnv().Restart) CrashEnv().Restart();
}

}  // namespace

CrashEnvironment& CrashEnv()
{
    static CrashEnvironment env{std::string(), LocalClock, FatalRestartProgram, AddMessage};
    return env;
}

void InstallCrashHandler()
{
    FatalHookInstall(CrashHandler, CrashEmergency);
    CrashEnvironment& env = CrashEnv();
    env.Folder = FatalProgramFolder();
    FatalPrepareRestart(env.Folder + CrashRecordName);
}

void CrashHandler() { CrashCapture(FatalErrorLine(), FatalErrorFile(), FatalErrorMessage()); }

std::string CrashErrorText(int line, const char* file, const char* message)
{
    char text[sizeof g_err];
    ComposeError(text, sizeof text, line, file, message);
    return text;
}

std::string CrashTimeText(time_t t)
{
    struct tm tm {};
    localtime_r(&t, &tm);
    char text[40];
    snprintf(text, sizeof text, "%02d_%02d_%04d__%02d_%02d_%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::string CrashTextFileName(const std::string& folder, const std::string& timeText)
{
    const std::string first = folder + "Crash__" + timeText + ".txt";
    if (!Exists(first)) return first;
    std::string name;
    for (int n = 1; n <= 10; ++n) {
        name = folder + "Crash_" + std::to_string(n) + "__" + timeText + ".txt";
        if (!Exists(name)) break;
    }
    return name;  // all ten taken: the tenth is overwritten
}

CrashOutcome CrashCapture(int line, const char* file, const char* message)
{
    CrashEnvironment& env = CrashEnv();
    g_stage = StageNone;
    g_textWritten = 0;
    g_limitPosted = 0;
    if (ProgVar.Crash.Count >= MaxCrashRestarts) {
        g_stage = StageLimit;
        Post(LimitText, MsgError);
        g_limitPosted = 1;
        return CrashOutcome::LimitReached;
    }
    ComposeError(g_err, sizeof g_err, line, file, message);
    g_count = static_cast<uint8_t>(ProgVar.Crash.Count + 1);
    ProgVar.Crash.Count = g_count;
    g_stage = StageCounted;
    ProgVar.Crash.Err = g_err;
    Post("В программе обнаружена ошибка и она будет перезапущена. Подробности - " + ProgVar.Crash.Err, MsgError);

    OW_CloseAll();
    ProgVar.Sensors.PortID = 0;

    const std::string& folder = env.Folder;
    const std::string timeText = CrashTimeText(env.Clock ? env.Clock() : time(nullptr));
    const std::string recordPath = folder + CrashRecordName;

    std::string recordText;
    try {
        recordText = CrashRecordText(ProgVar);
    } catch (const std::exception&) {
        recordText.clear();
    }
    // Only a record saved now counts: a stale one must not start the next run.
    const bool saved = !recordText.empty() && WriteFileReplacing(recordPath, recordText);
    if (saved) g_stage = StageSaved;

    const std::string textName = CrashTextFileName(folder, timeText);
    const std::string content = Bom + ProgVar.Crash.Err + "\r\n" + "\r\n\r\n" + recordText;
    const bool textSaved = WriteFileReplacing(textName, content);
    g_textWritten = 1;  // also when it failed: the rescue would fail the same way
    if (!textSaved)
        Post("Не удалось сохранить файл " + std::string(BaseName(textName.c_str())), MsgError);

    if (saved && FileSize(recordPath) > 0) {
        g_stage = StageDone;  // from here a rescue must not start a second copy
        if (env.Restart && env.Restart()) return CrashOutcome::Restarted;
        Post("Не удалось запустить программу. Программа не была перезапущена!", MsgError);
        return CrashOutcome::NotRestarted;
    }
    g_stage = StageDone;
    Post("Не удалось сохранить файл " + std::string(CrashRecordName) + "  Программа не была презапущена!", MsgError);
    return CrashOutcome::NotRestarted;
}

bool CheckCrashFileArgs(int argc, char** argv, const std::string& folder)
{
    if (argc < 3 || !argv || !argv[1] || !argv[2]) return false;
    if (strcmp(argv[1], "/CrashFile") != 0) return false;
    const std::string own = folder + CrashRecordName;
    if (!IsOwnRecord(argv[2], own)) return false;
    if (FileSize(own) <= 0) return false;  // missing or empty: left alone

    bool taken = false;
    std::string text;
    if (ReadSmallFile(own, CrashRecordMaxBytes, text)) {
        ProgVarRecord fresh;
        if (CrashRecordParse(text, fresh)) {
            ProgVar = std::move(fresh);
            taken = true;
        }
    }
    unlink(own.c_str());  // also read-only: unlink asks only the folder
    return taken;
}
