#include "platform/FatalHook.h"

#include <backtrace.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "platform/ProgramPath.h"

extern char** environ;

namespace {

constexpr size_t AltStackSize = size_t{1024} * 1024;  // the handler logs, formats JSON and walks debug info
constexpr uintptr_t StackGuardGap = uintptr_t{1024} * 1024 + uintptr_t{64} * 1024;  // kernel stack_guard_gap is 256 pages
constexpr uintptr_t StackProbeReach = uintptr_t{64} * 1024;  // a frame's first touch lies this far under sp at most
constexpr int MaxWalkFrames = 256;

FatalHandler g_handler = nullptr;
FatalEmergency g_emergency = nullptr;
// 1 while the handler runs, higher for each rescue on top of it.
std::atomic<int> g_depth{0};
unsigned g_watchdogSeconds = 3;

backtrace_state* g_backtrace = nullptr;
// Code of the program file itself; faults in libraries are reported at the
// program's statement that called into them.
uintptr_t g_programLow = 0;
uintptr_t g_programHigh = 0;
uintptr_t g_stackLow = 0;
uintptr_t g_stackHigh = 0;

char g_programFile[PATH_MAX] = "";

// The event loop's thread, and whether the fault being handled struck it.
pid_t g_mainTid = 0;
volatile sig_atomic_t g_faultOnMain = 1;
int g_parkSignal = 0;
volatile sig_atomic_t g_mainParked = 0;
constexpr long ParkWaitMs = 500;  // a thread in a system call takes the signal at once; this is ample

// Alternate stacks of the threads started after install.
std::atomic<bool> g_threadStacks{false};
pthread_key_t g_altStackKey;

// The outputs' off state: two copies, the one published whole.
FatalOffWrite g_offCopies[2];
std::atomic<const FatalOffWrite*> g_off{nullptr};
static_assert(std::atomic<const FatalOffWrite*>::is_always_lock_free, "read in a signal handler");

int g_line = 0;
char g_file[256] = "unknown";
char g_message[256] = "Unknown error code";

char g_recordPath[PATH_MAX + 32] = "";
char g_restartFolder[PATH_MAX + 32] = "";
char g_crashSwitch[] = "/CrashFile";
char* g_restartArgv[4] = {g_programFile, g_crashSwitch, g_recordPath, nullptr};
posix_spawnattr_t g_spawnAttr;
posix_spawn_file_actions_t g_spawnActions;
bool g_restartReady = false;

void CopyText(char* dst, size_t size, const char* src)
{
    if (size == 0) return;
    size_t i = 0;
    for (; src && src[i] && i + 1 < size; ++i) dst[i] = src[i];
    dst[i] = 0;
}

void AppendText(char* dst, size_t size, const char* src)
{
    const size_t used = strnlen(dst, size);
    if (used < size) CopyText(dst + used, size - used, src);
}

const char* BaseName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Library headers: a fault inlined from them is reported at the caller's line.
bool IsSystemSource(const char* path)
{
    return strncmp(path, "/usr/include/", 13) == 0 || strncmp(path, "/usr/lib/", 9) == 0 ||
           strstr(path, "/include/c++/") != nullptr;
}

void IgnoreBacktraceError(void*, const char*, int) {}

bool InProgram(uintptr_t pc) { return g_programHigh == 0 || (pc >= g_programLow && pc < g_programHigh); }

struct PositionQuery {
    char* file;
    size_t fileSize;
    int line = 0;
    bool found = false;
    // The innermost frame in a library header, used when nothing else has a file.
    char systemFile[256] = "";
    int systemLine = 0;
};

int TakePosition(PositionQuery& q, const char* filename, int lineno)
{
    if (!filename) return 0;
    if (!IsSystemSource(filename)) {
        CopyText(q.file, q.fileSize, BaseName(filename));
        q.line = lineno;
        q.found = true;
        return 1;
    }
    if (!q.systemFile[0]) {
        CopyText(q.systemFile, sizeof q.systemFile, BaseName(filename));
        q.systemLine = lineno;
    }
    return 0;
}

int OnPcInfo(void* data, uintptr_t, const char* filename, int lineno, const char*)
{
    return TakePosition(*static_cast<PositionQuery*>(data), filename, lineno);
}

bool FinishPosition(PositionQuery& q, int* line)
{
    if (!q.found && q.systemFile[0]) {
        CopyText(q.file, q.fileSize, q.systemFile);
        q.line = q.systemLine;
        q.found = true;
    }
    if (q.found) *line = q.line;
    return q.found;
}

// Walks the current stack for the first frame with a source file: from the
// frame at faultPc on (a fault in code without debug info, such as libc), or
// from the top skipping the hook itself (an uncaught exception).
struct WalkQuery {
    PositionQuery pos;
    uintptr_t faultPc = 0;
    bool seen = false;
    int frames = 0;
};

int OnWalkFrame(void* data, uintptr_t pc, const char* filename, int lineno, const char*)
{
    auto& q = *static_cast<WalkQuery*>(data);
    if (++q.frames > MaxWalkFrames) return 1;
    if (!q.seen) {
        if (pc != q.faultPc) return 0;
        q.seen = true;
    }
    if (!InProgram(pc) || (filename && strcmp(BaseName(filename), "FatalHook.cpp") == 0)) return 0;
    return TakePosition(q.pos, filename, lineno);
}

bool WalkToSource(uintptr_t faultPc, bool fromTop)
{
    if (!g_backtrace) return false;
    WalkQuery q{{g_file, sizeof g_file}, faultPc, fromTop};
    backtrace_full(g_backtrace, 0, OnWalkFrame, IgnoreBacktraceError, &q);
    return FinishPosition(q.pos, &g_line);
}

void LocateFault(uintptr_t pc)
{
    g_line = 0;
    CopyText(g_file, sizeof g_file, "unknown");
    if (pc && InProgram(pc) && FatalSourcePosition(pc, g_file, sizeof g_file, &g_line)) return;
    if (pc && WalkToSource(pc, false)) return;
    g_line = 0;
    CopyText(g_file, sizeof g_file, "unknown");
}

void ContextRegisters(void* context, uintptr_t* pc, uintptr_t* sp)
{
    *pc = 0;
    *sp = 0;
    if (!context) return;
    auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    *pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    *sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__i386__)
    *pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
    *sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_ESP]);
#elif defined(__aarch64__)
    *pc = static_cast<uintptr_t>(uc->uc_mcontext.pc);
    *sp = static_cast<uintptr_t>(uc->uc_mcontext.sp);
#else
    (void)uc;
#endif
}

// Not instrumented by AddressSanitizer: before every call that does not
// return it asks pthread for the stack bounds, which allocates and locks; a
// fault inside the sanitizer's allocator would hang the handler there, out
// of the watchdog's reach.
#if defined(__SANITIZE_ADDRESS__)
#define FATAL_NO_ASAN __attribute__((no_sanitize_address))
#else
#define FATAL_NO_ASAN
#endif

pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The event loop's thread, stopped for good: it must not change ProgVar, nor
// fault in turn, while another thread's fault is handled.
void OnPark(int, siginfo_t*, void*)
{
    g_mainParked = 1;
    for (;;) pause();
}

void ParkMainThread()
{
    if (g_parkSignal == 0 || g_mainTid == 0) return;
    if (syscall(SYS_tgkill, getpid(), g_mainTid, g_parkSignal) != 0) return;
    for (long waited = 0; !g_mainParked && waited < ParkWaitMs; ++waited) {
        const timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
}

// Notes which thread the fault struck; another than the event loop's is
// stopped first.
void NoteFaultingThread()
{
    g_faultOnMain = g_mainTid == 0 || CurrentTid() == g_mainTid;
    if (!g_faultOnMain) ParkMainThread();
}

FATAL_NO_ASAN [[noreturn]] void Rescue(int depth)
{
    // Again, cheaply: the write before may be what hung or faulted, but a
    // heater must not stay on whatever the rescue finds.
    if (depth <= 3) FatalWriteOff();
    const int level = depth - 1;
    if (level <= 2 && g_emergency) {
        alarm(g_watchdogSeconds);  // a rescue that hangs in turn gets one more
        g_emergency(level);
    }
    _exit(0);
}

FATAL_NO_ASAN void OnWatchdog(int, siginfo_t*, void*)
{
    if (g_depth.load() == 0) return;  // no handler running: not ours
    Rescue(g_depth.fetch_add(1) + 1);
}

// A fault inside the allocator or a lock held by the failed code would hang
// the handler; the watchdog then hands over to the rescue path.
void ArmWatchdog()
{
    struct sigaction sa {};
    sa.sa_sigaction = OnWatchdog;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    alarm(g_watchdogSeconds);
}

FATAL_NO_ASAN void OnFatalSignal(int signo, siginfo_t* info, void* context)
{
    const int depth = g_depth.fetch_add(1) + 1;
    if (depth > 1) Rescue(depth);
    // The heater and the valves off before anything that could hang.
    FatalWriteOff();
    ArmWatchdog();
    NoteFaultingThread();
    // The event loop's thread may have written an output between the first
    // write and its stop: once more, now that nothing else writes.
    if (!g_faultOnMain) FatalWriteOff();
    uintptr_t pc = 0;
    uintptr_t sp = 0;
    ContextRegisters(context, &pc, &sp);
    const int code = info ? info->si_code : 0;
    // si_code <= 0: sent by a process, the address means nothing
    const bool overflow = signo == SIGSEGV && code > 0 &&
                          FatalIsStackOverflow(reinterpret_cast<uintptr_t>(info->si_addr), sp, g_stackLow, g_stackHigh);
    CopyText(g_message, sizeof g_message, FatalFaultText(signo, code, overflow));
    LocateFault(pc);
    if (g_handler) g_handler();
    _exit(0);
}

void DescribeUncaughtException()
{
    CopyText(g_message, sizeof g_message, "Program terminated");
    std::exception_ptr current = std::current_exception();
    if (!current) return;
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        CopyText(g_message, sizeof g_message, "Uncaught exception: ");
        AppendText(g_message, sizeof g_message, e.what());
    } catch (...) {
        CopyText(g_message, sizeof g_message, "Uncaught exception");
    }
}

FATAL_NO_ASAN void OnTerminate()
{
    const int depth = g_depth.fetch_add(1) + 1;
    if (depth > 1) Rescue(depth);
    FatalWriteOff();
    ArmWatchdog();
    NoteFaultingThread();
    if (!g_faultOnMain) FatalWriteOff();
    DescribeUncaughtException();
    // An uncaught exception ends the program before unwinding: the throwing
    // frame is still on the stack.
    g_line = 0;
    CopyText(g_file, sizeof g_file, "unknown");
    if (!WalkToSource(0, true)) {
        g_line = 0;
        CopyText(g_file, sizeof g_file, "unknown");
    }
    if (g_handler) g_handler();
    _exit(0);
}

// At install, not in the handler: ExecutablePath allocates. A file replaced
// while it runs: the restart starts what now lies under the same name.
bool ReadProgramFile()
{
    const std::string path = ExecutablePath();
    if (path.empty() || path.size() >= sizeof g_programFile) return false;
    CopyText(g_programFile, sizeof g_programFile, path.c_str());
    return true;
}

// An alternate signal stack for the calling thread: a fault by stack
// overflow can only be handled on a stack of its own.
struct AltStack {
    void* base = nullptr;
    size_t size = 0;
    stack_t previous{};  // what the thread had before (a sanitizer runtime gives one)
};

bool SetUpAltStack(AltStack* out = nullptr)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* base = mmap(nullptr, AltStackSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return false;
    mprotect(base, page, PROT_NONE);  // an overflowing handler faults instead of writing over memory
    stack_t ss{};
    ss.ss_sp = static_cast<char*>(base) + page;
    ss.ss_size = AltStackSize;
    ss.ss_flags = 0;
    stack_t previous{};
    if (sigaltstack(&ss, &previous) != 0) {
        munmap(base, AltStackSize + page);
        return false;
    }
    if (out) *out = AltStack{base, AltStackSize + page, previous};
    return true;
}

// Thread end: the thread's former stack back (the sanitizer runtime frees
// its own after this), then ours away.
void ReleaseAltStack(void* data)
{
    auto* stack = static_cast<AltStack*>(data);
    stack_t previous = stack->previous;
    if (previous.ss_flags & SS_DISABLE) previous = stack_t{nullptr, SS_DISABLE, 0};
    else previous.ss_flags = 0;
    sigaltstack(&previous, nullptr);
    munmap(stack->base, stack->size);
    delete stack;
}

struct ThreadStart {
    void* (*start)(void*);
    void* arg;
};

void* StartWithAltStack(void* data)
{
    const ThreadStart start = *static_cast<ThreadStart*>(data);
    delete static_cast<ThreadStart*>(data);
    auto* stack = new (std::nothrow) AltStack;
    if (stack && SetUpAltStack(stack)) pthread_setspecific(g_altStackKey, stack);
    else delete stack;
    return start.start(start.arg);
}

using ThreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

// A sanitizer runtime keeps its own pthread_create under this name. Linked
// into the program (clang) it is overridden by ours below, and the next
// definition would be the C library's: the runtime must still see every
// thread start.
extern "C" int __interceptor_pthread_create(  // NOLINT(bugprone-reserved-identifier): the runtime's name
    pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) __attribute__((weak));

namespace {

ThreadCreateFn NextThreadCreate()
{
    static ThreadCreateFn next = __interceptor_pthread_create
                                     ? __interceptor_pthread_create
                                     : reinterpret_cast<ThreadCreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    return next;
}

void ReadStackBounds()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        g_stackLow = reinterpret_cast<uintptr_t>(addr);
        g_stackHigh = g_stackLow + size;
    }
    pthread_attr_destroy(&attr);
}

int IgnoreFrame(void*, uintptr_t, const char*, int, const char*) { return 0; }

int OnLoadedObject(dl_phdr_info* info, size_t, void*)
{
    // The first object listed is the program itself.
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
        low = std::min<uintptr_t>(low, info->dlpi_addr + ph.p_vaddr);
        high = std::max<uintptr_t>(high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
    if (high > low) {
        g_programLow = low;
        g_programHigh = high;
    }
    return 1;
}

}  // namespace

bool FatalPrepareDebugInfo(const char* programFile)
{
    if (!g_backtrace) g_backtrace = backtrace_create_state(programFile, 0, IgnoreBacktraceError, nullptr);
    if (!g_backtrace) return false;
    // Warm-up: reads the debug info and sets up the unwinder now, not in the handler.
    char file[64];
    int line = 0;
    const bool found = FatalSourcePosition(reinterpret_cast<uintptr_t>(&FatalPrepareDebugInfo), file, sizeof file, &line);
    backtrace_full(g_backtrace, 0, IgnoreFrame, IgnoreBacktraceError, nullptr);
    return found;
}

bool FatalSourcePosition(uintptr_t pc, char* file, size_t fileSize, int* line)
{
    if (!g_backtrace || !file || fileSize == 0 || !line) return false;
    PositionQuery q{file, fileSize};
    backtrace_pcinfo(g_backtrace, pc, OnPcInfo, IgnoreBacktraceError, &q);
    return FinishPosition(q, line);
}

bool FatalHookInstall(FatalHandler handler, FatalEmergency emergency)
{
    g_handler = handler;
    g_emergency = emergency;
    g_mainTid = CurrentTid();
    bool ok = ReadProgramFile();
    ok = SetUpAltStack() && ok;
    if (!g_threadStacks.load()) {
        const bool keyed = NextThreadCreate() && pthread_key_create(&g_altStackKey, ReleaseAltStack) == 0;
        g_threadStacks = keyed;
        ok = keyed && ok;
    }
    ReadStackBounds();
    dl_iterate_phdr(OnLoadedObject, nullptr);
    ok = FatalPrepareDebugInfo(g_programFile[0] ? g_programFile : "/proc/self/exe") && ok;

    std::set_terminate(OnTerminate);
    struct sigaction sa {};
    sa.sa_sigaction = OnFatalSignal;
    // NODEFER: a fault inside the handler enters again and takes the rescue path
    // instead of killing the process with the signal blocked.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        if (sigaction(sig, &sa, nullptr) != 0) ok = false;

    // A real-time signal nobody else uses here stops the event loop's thread.
    g_parkSignal = SIGRTMIN + 4;
    struct sigaction park {};
    park.sa_sigaction = OnPark;
    park.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&park.sa_mask);
    if (sigaction(g_parkSignal, &park, nullptr) != 0) {
        g_parkSignal = 0;
        ok = false;
    }
    return ok;
}

// Every thread of the process is started through here (the program's
// definition comes before the C library's), so that each one gets its own
// alternate signal stack: Qt's X11 event reader, the D-Bus thread and any
// other may fault, and a handler on an overflowed stack cannot run at all.
extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attr,
                              void* (*start)(void*), void* __restrict arg) noexcept
{
    const ThreadCreateFn next = NextThreadCreate();
    if (!next) return EAGAIN;
    if (!g_threadStacks.load()) return next(thread, attr, start, arg);
    auto* box = new (std::nothrow) ThreadStart{start, arg};
    if (!box) return next(thread, attr, start, arg);
    const int rc = next(thread, attr, StartWithAltStack, box);
    if (rc != 0) delete box;
    return rc;
}

void FatalSetOffWrite(const FatalOffWrite& off)
{
    const FatalOffWrite* now = g_off.load(std::memory_order_relaxed);
    FatalOffWrite* next = now == &g_offCopies[0] ? &g_offCopies[1] : &g_offCopies[0];
    *next = off;
    if (next->count > sizeof next->bytes) next->count = sizeof next->bytes;
    g_off.store(next, std::memory_order_release);
}

FATAL_NO_ASAN bool FatalWriteOff()
{
    const FatalOffWrite* off = g_off.load(std::memory_order_acquire);
    if (!off || off->fd < 0) return false;
    const int saved = errno;  // the interrupted code may be looking at it
    bool ok = false;
    for (int tries = 0; tries < 3; ++tries) {  // EINTR only; never a wait
        if (off->request != 0) {
            uint8_t byte = off->bytes[0];
            ok = ioctl(off->fd, off->request, &byte) == 0;
        } else {
            ok = write(off->fd, off->bytes, off->count) == static_cast<ssize_t>(off->count);
        }
        if (ok || errno != EINTR) break;
    }
    errno = saved;
    return ok;
}

void FatalSetWatchdogSeconds(unsigned seconds) { g_watchdogSeconds = seconds ? seconds : 1; }

int FatalErrorLine() { return g_line; }
const char* FatalErrorFile() { return g_file; }
const char* FatalErrorMessage() { return g_message; }
bool FatalFaultOnMainThread() { return g_faultOnMain != 0; }
const char* FatalProgramFile() { return g_programFile; }

bool FatalPrepareRestart(const std::string& recordPath)
{
    if (!g_programFile[0] || recordPath.size() >= sizeof g_recordPath) return false;
    if (g_restartReady) {
        posix_spawnattr_destroy(&g_spawnAttr);
        posix_spawn_file_actions_destroy(&g_spawnActions);
        g_restartReady = false;
    }
    CopyText(g_recordPath, sizeof g_recordPath, recordPath.c_str());
    // The new run starts in the folder of its record, the program folder.
    CopyText(g_restartFolder, sizeof g_restartFolder, recordPath.c_str());
    char* slash = strrchr(g_restartFolder, '/');
    if (!slash) {
        // A bare name: the folder of the program file.
        CopyText(g_restartFolder, sizeof g_restartFolder, g_programFile);
        slash = strrchr(g_restartFolder, '/');
    }
    if (slash) slash[1] = 0;
    if (posix_spawnattr_init(&g_spawnAttr) != 0) return false;
    if (posix_spawn_file_actions_init(&g_spawnActions) != 0) {
        posix_spawnattr_destroy(&g_spawnAttr);
        return false;
    }
    // Spawned from inside a signal handler the child would otherwise start
    // with the fault signal blocked, and its next fault would kill it outright.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    bool ok = posix_spawnattr_setsigmask(&g_spawnAttr, &none) == 0 &&
              posix_spawnattr_setsigdefault(&g_spawnAttr, &all) == 0 &&
              posix_spawnattr_setflags(&g_spawnAttr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
              posix_spawn_file_actions_addchdir_np(&g_spawnActions, g_restartFolder) == 0 &&
              // The failed run's descriptors (bus port, log) stay out of the new run.
              posix_spawn_file_actions_addclosefrom_np(&g_spawnActions, 3) == 0;
    if (!ok) {
        posix_spawnattr_destroy(&g_spawnAttr);
        posix_spawn_file_actions_destroy(&g_spawnActions);
        return false;
    }
    g_restartReady = true;
    return true;
}

const char* const* FatalRestartArgv() { return g_restartArgv; }
const char* FatalRestartFolder() { return g_restartFolder; }

bool FatalRestartProgram()
{
    // Called after a fault, from a signal handler. POSIX does not count
    // posix_spawn as async-signal-safe; this relies on glibc's (2.24 and
    // later): it clones with CLONE_VM | CLONE_VFORK on a stack from mmap,
    // does not touch the heap, runs no fork handlers, and the child makes
    // only system calls before it executes the program. The attributes and
    // file actions were prepared at start-up.
    if (!g_restartReady) return false;
    pid_t pid = 0;
    return posix_spawn(&pid, g_programFile, &g_spawnActions, &g_spawnAttr, g_restartArgv, environ) == 0;
}

void FatalCloseFiles()
{
    if (close_range(3, ~0U, 0) == 0) return;
    for (int fd = 3; fd < 65536; ++fd) close(fd);
}

const char* FatalFaultText(int signo, int code, bool stackOverflow)
{
    switch (signo) {
    case SIGSEGV:
        return stackOverflow ? "Stack overflow" : "Invalid memory access";
    case SIGBUS:
        return "Bus error";
    case SIGILL:
        return "Illegal instruction";
    case SIGABRT:
        return "Program aborted";
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV:
        case FPE_FLTDIV:
            return "Division by zero";
        case FPE_INTOVF:
            return "Integer overflow";
        case FPE_FLTOVF:
            return "Floating-point overflow";
        case FPE_FLTUND:
            return "Floating-point underflow";
        case FPE_FLTRES:
            return "Floating-point inexact result";
        case FPE_FLTINV:
            return "Invalid floating-point operation";
        case FPE_FLTSUB:
            return "Subscript out of range";
        default:
            return "Arithmetic error";
        }
    default:
        return "Unknown error code";
    }
}

bool FatalIsStackOverflow(uintptr_t faultAddr, uintptr_t sp, uintptr_t stackLow, uintptr_t stackHigh)
{
    if (stackHigh > stackLow && faultAddr < stackLow + StackProbeReach &&
        faultAddr + StackGuardGap >= stackLow)
        return true;
    return sp != 0 && faultAddr < sp + 4096 && faultAddr + StackProbeReach >= sp;
}
