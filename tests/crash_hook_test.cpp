// Pieces of the fatal-error hook that need no fault: fault texts, telling a
// stack overflow from another bad access, source lines from debug info.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/FatalHook.h"

namespace {

// The constant shares the function's line because __LINE__ must equal the line that the debug info
// holds for the function's entry. Putting them on separate lines would break the expected number.
[[gnu::noinline]] int ProbeFunction(int x) { return x * 3 + 1; } const int ProbeLine = __LINE__;

}  // namespace

TEST(FatalHook, FaultTexts)
{
    struct {
        int signo;
        int code;
        bool overflow;
        // The wanted text, also used as the trace name. SI_USER marks a SIGFPE sent by a process,
        // so there is no arithmetic cause to name and the general text is expected.
        const char* text;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, false, "Invalid memory access"},
        {SIGSEGV, SEGV_ACCERR, true, "Stack overflow"},
        {SIGBUS, BUS_ADRERR, false, "Bus error"},
        {SIGFPE, FPE_INTDIV, false, "Division by zero"},
        {SIGFPE, FPE_FLTDIV, false, "Division by zero"},
        {SIGFPE, FPE_INTOVF, false, "Integer overflow"},
        {SIGFPE, FPE_FLTINV, false, "Invalid floating-point operation"},
        {SIGFPE, SI_USER, false, "Arithmetic error"},
        {SIGILL, ILL_ILLOPN, false, "Illegal instruction"},
        {SIGABRT, SI_TKILL, false, "Program aborted"},
        {SIGTRAP, 0, false, "Unknown error code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(FatalFaultText(c.signo, c.code, c.overflow), c.text);
    }
}

TEST(FatalHook, StackOverflowIsAFaultAtTheStackEnd)
{
    const uintptr_t low = 0x7ff000000000;  // an 8 MiB main stack
    const uintptr_t high = low + 8 * 1024 * 1024;
    struct {
        const char* name;
        uintptr_t addr;
        // The distance from sp matters as well as the stack range: 0x7f0000000ff8 lies outside
        // low..high but is 8 bytes under its own sp, so it counts as an overflow. high - 100 is
        // inside the range but almost 7 MiB above sp, so it does not.
        uintptr_t sp;
        bool overflow;
    } cases[] = {
        {"null pointer", 0, high - 4096, false},
        {"small offset from null", 0x40, high - 4096, false},
        {"push just under sp at the stack's end", low - 8, low, true},
        {"deep in the guard gap", low - 1024 * 1024, low - 1024 * 1024 + 64, true},
        {"store in the frame under sp", low + 100, low + 200, true},
        {"far heap address", 0x5555'5555'0000, high - 4096, false},
        {"other thread's stack, just under its sp", 0x7f00'0000'0ff8, 0x7f00'0000'1000, true},
        {"above sp by much", high - 100, low + 1024 * 1024, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FatalIsStackOverflow(c.addr, c.sp, low, high), c.overflow);
    }
}

TEST(FatalHook, SourcePositionFromDebugInfo)
{
    // The debug info is prepared before the first lookup, from the running test program's own
    // file.
    ASSERT_TRUE(FatalPrepareDebugInfo("/proc/self/exe"));
    char file[128];
    int line = 0;
    ASSERT_TRUE(FatalSourcePosition(reinterpret_cast<uintptr_t>(&ProbeFunction), file, sizeof file, &line));
    EXPECT_STREQ(file, "crash_hook_test.cpp");
    EXPECT_EQ(line, ProbeLine);
    EXPECT_EQ(ProbeFunction(1), 4);

    // Four bytes hold three characters and the closing zero. The cut name still counts as a
    // successful lookup.
    char tiny[4];
    ASSERT_TRUE(FatalSourcePosition(reinterpret_cast<uintptr_t>(&ProbeFunction), tiny, sizeof tiny, &line));
    EXPECT_STREQ(tiny, "cra") << "a long name is cut, never overrun";
    // Address 1 belongs to no function of the program, so the lookup has to report failure.
    EXPECT_FALSE(FatalSourcePosition(1, file, sizeof file, &line));
}
