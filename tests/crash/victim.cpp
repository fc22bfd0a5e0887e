// Test program for the crash handler. It installs the handler first, takes a
// crash record over as the real start-up does, appends one JSON line about
// itself to "runs.txt" in its folder, and then faults on purpose.
//
// The file "victim_mode" in its folder says how: "<kind> <once|chain> [sink]".
// kind: segv, div, throw, stack, ill, abort; thread (an invalid access on
// another thread while the main thread goes on changing ProgVar), threadstack
// (a stack overflow on another thread). once: a restarted run exits at
// once; chain: every run faults. sink: hang or nested makes the handler's
// first message hang or fault (the rescue path must then restart); hangall
// makes the handler of every run hang.
// Messages of the handler go to the log file as in the program, records
// taken over to "records.txt", one line each. From the fault to the restart
// every allocation and free is counted (not in sanitizer builds, whose
// runtime owns malloc); the restart writes the count to "allocs.txt".
//
// Each fault sits on one line with its marker; the tests look the line up.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ConstStruct.h"
#include "platform/FatalHook.h"
#include "platform/FileWrite.h"
#include "records/Crash.h"

namespace {

std::string g_folder;
std::string g_sink;

void AppendLine(const std::string& name, const std::string& line)
{
    const std::string text = line + "\n";
    const int fd = open((g_folder + name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

enum Sink { SinkNone, SinkHang, SinkNested };
volatile Sink g_sinkKind = SinkNone;

void RecordMessage(const char* text, uint8_t level)
{
    if (g_sinkKind == SinkHang)
        for (;;) pause();
    if (g_sinkKind == SinkNested) {
        volatile int* p = nullptr;
        *p = 2;
    }
    CrashLogMessage(text, level);
}

#if defined(VICTIM_NO_ALLOC_WATCH)
constexpr bool AllocWatch = false;
void ArmAllocWatch() {}
#else
constexpr bool AllocWatch = true;
std::atomic<bool> g_watching{false};  // lock-free: safe in a signal handler
std::atomic<int> g_heapCalls{0};

void ArmAllocWatch() { g_watching = true; }
#endif

char g_allocsPath[PATH_MAX + 16];

bool RestartCountingAllocs()
{
#if !defined(VICTIM_NO_ALLOC_WATCH)
    const int calls = g_heapCalls;
    const int fd = open(g_allocsPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        char text[24];
        WriteAllBytes(fd, text, FormatDecimal(calls, text));
        close(fd);
    }
#endif
    return FatalRestartProgram();
}

int BlockedSignals()
{
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    int n = 0;
    for (int s = 1; s < NSIG; ++s) n += sigismember(&mask, s) == 1;
    return n;
}

std::vector<int> OpenDescriptorsAbove2()
{
    std::vector<int> fds;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return fds;
    const int own = dirfd(d);
    while (dirent* e = readdir(d)) {
        const int fd = atoi(e->d_name);
        if (e->d_name[0] != '.' && fd > 2 && fd != own) fds.push_back(fd);
    }
    closedir(d);
    return fds;
}

void SetUpState()
{
    ProgVar.LogInfo_FileName = g_folder + "Log/run \"one\".log";
    ProgVar.LogTermo_FileName = g_folder + "Log/Termo_run.log";
    SensorParam column;
    column.SetID(static_cast<int64_t>(0x9A041691604CFF28ULL));  // CRC byte >= 0x80: negative
    column.Use = RoleColumn;
    column.Termo = -123;
    column.Flag = FlagThermometer;
    SensorParam still;
    still.SetID(0x1A041691604CFF28LL);
    still.Use = RoleStill;
    still.Termo = 785;
    still.CountErr = 2;
    ProgVar.Sensors.Sensor = {column, still};
    ProgVar.Sensors.CurrentSensor = 1;
    ProgVar.Sensors.PortID = 7;
}

[[gnu::noinline]] void FaultSegv() { volatile int* p = nullptr; *p = 1; }  // FAULT segv
[[gnu::noinline]] int FaultDiv(int z) { volatile int d = z; return 100 / d; }  // FAULT div
[[gnu::noinline]] void FaultThrow() { throw std::runtime_error("victim exception"); }  // FAULT throw
[[gnu::noinline]] int FaultStack(int n) { volatile char pad[4096]; pad[0] = static_cast<char>(n); return n < 0 ? 0 : FaultStack(n + 1) + pad[0]; }  // FAULT stack
[[gnu::noinline]] void FaultIll() { __builtin_trap(); }  // FAULT ill
[[gnu::noinline]] void FaultAbort() { abort(); }  // FAULT abort
[[gnu::noinline]] void FaultThreadSegv() { volatile int* p = nullptr; *p = 3; }  // FAULT thread

// The fault strikes another thread while this one, like the event loop,
// keeps changing ProgVar.
[[noreturn]] void FaultOnThread(bool overflow)
{
    std::thread([overflow] {
        usleep(20000);
        if (overflow) FaultStack(0);
        FaultThreadSegv();
    }).detach();
    for (int i = 0;; ++i) {
        SensorParam s;
        s.SetID(i);
        ProgVar.Sensors.Sensor.push_back(s);
        if (ProgVar.Sensors.Sensor.size() > 64) ProgVar.Sensors.Sensor.resize(2);
        ProgVar.Sensors.CurrentSensor = i;
    }
}

void Fault(const std::string& kind)
{
    if (kind == "segv") FaultSegv();
    if (kind == "div") FaultDiv(0);
    if (kind == "throw") FaultThrow();
    if (kind == "stack") FaultStack(0);
    if (kind == "ill") FaultIll();
    if (kind == "abort") FaultAbort();
    if (kind == "thread") FaultOnThread(false);
    if (kind == "threadstack") FaultOnThread(true);
}

}  // namespace

#if !defined(VICTIM_NO_ALLOC_WATCH)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n)
{
    if (g_watching) g_heapCalls.fetch_add(1);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
    if (g_watching) g_heapCalls.fetch_add(1);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
    if (g_watching) g_heapCalls.fetch_add(1);
    return __libc_realloc(p, n);
}
void* memalign(size_t align, size_t n)
{
    if (g_watching) g_heapCalls.fetch_add(1);
    return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
int posix_memalign(void** out, size_t align, size_t n)
{
    void* p = memalign(align, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p)
{
    if (g_watching && p) g_heapCalls.fetch_add(1);
    __libc_free(p);
}
}
#endif

int main(int argc, char** argv)
{
    const int blocked = BlockedSignals();
    const std::vector<int> inherited = OpenDescriptorsAbove2();

    InstallCrashHandler(argc, argv);
    FatalSetWatchdogSeconds(1);
    g_folder = CrashEnv().Folder;
    CrashEnv().Message = RecordMessage;
    CrashEnv().Restart = RestartCountingAllocs;
    snprintf(g_allocsPath, sizeof g_allocsPath, "%sallocs.txt", g_folder.c_str());

    std::string kind, chain, sink;
    std::istringstream(ReadAll(g_folder + "victim_mode")) >> kind >> chain >> sink;

    if (argc >= 3 && strcmp(argv[1], "/CrashFile") == 0) AppendLine("records.txt", ReadAll(argv[2]));
    const bool restarted = CheckCrashFileArgs(argc, argv, g_folder);

    char cwd[PATH_MAX] = "";
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    nlohmann::json run = {
        {"pid", getpid()},
        {"argv", std::vector<std::string>(argv, argv + argc)},
        {"cwd", cwd},
        {"restarted", restarted},
        {"count", ProgVar.Crash.Count},
        {"err", ProgVar.Crash.Err},
        {"log", ProgVar.LogInfo_FileName},
        {"blocked", blocked},
        {"inherited", inherited},
        {"allocwatch", AllocWatch},
    };
    for (const auto& s : ProgVar.Sensors.Sensor) run["ids"].push_back(s.ID());
    // A folder name that is not UTF-8 comes out with U+FFFD.
    AppendLine("runs.txt", run.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));

    if (!restarted) SetUpState();
    else if (chain != "chain") return 0;
    CrashRefresh();  // as MainTick does once a second
    g_sink = restarted && sink != "hangall" ? "" : sink;
    g_sinkKind = g_sink == "hang" || g_sink == "hangall" ? SinkHang : g_sink == "nested" ? SinkNested : SinkNone;
    ProgSetting.Log.ErrFile = 1;  // as Setting.ini's default
    // A throw allocates its exception; the main thread of a thread fault
    // allocates until it is stopped.
    if (kind != "throw" && kind.rfind("thread", 0) != 0) ArmAllocWatch();
    Fault(kind);
    return 3;  // not reached: every kind faults
}
