// Hook for fatal run-time errors on Linux: fatal signals and uncaught
// exceptions reach one handler, which learns the source file, line and fault
// text of the failing statement. Also the restart of the program itself.
//
// Everything the handler needs is prepared at install time, because the
// handler may run with a broken heap: an alternate signal stack from mmap,
// the debug-info state with one warm-up lookup, the program's path and the
// restart command with its spawn attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The handler of a fatal error. When it returns, the process ends with exit
// code 0.
using FatalHandler = void (*)();

// Runs instead of the handler when the handler hangs (watchdog) or faults
// itself. Level 1 is the first such rescue, level 2 a rescue that failed in
// turn. Must be async-signal-safe. The process ends with exit code 0 after it.
using FatalEmergency = void (*)(int level);

// Registers handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and for
// uncaught exceptions (std::terminate). Reads /proc/self/exe for the program
// file. The calling thread is taken as the event loop's. From here on every
// thread the process starts gets an alternate signal stack of its own.
// False when something could not be prepared (the hook then works with
// what it has: without an alternate stack, say, or without source lines).
bool FatalHookInstall(FatalHandler handler, FatalEmergency emergency);

// The outputs' off state, as the handler writes it before anything else:
// one ioctl(fd, request, bytes) when request is not 0 (a parallel port's
// data register), else one write of count bytes (a relay board's frames).
// Either is a single system call on a descriptor that never blocks, so the
// handler's time stays bounded whatever state the device is in.
struct FatalOffWrite {
    int fd = -1;  // -1: no output device to switch off
    unsigned long request = 0;
    uint8_t count = 0;
    uint8_t bytes[32] = {};
};
// Published for the handler; from the event loop's thread, whenever the
// output device opens or closes. A fault on another thread while it is
// being set sees the one set before, whole.
void FatalSetOffWrite(const FatalOffWrite& off);
// The write itself; the handler, the uncaught-exception hook and each
// rescue call it first. Async-signal-safe. False when there was nothing to
// write or the system call failed.
bool FatalWriteOff();

// Seconds the handler may take before the emergency runs. Default 3.
void FatalSetWatchdogSeconds(unsigned seconds);

// The fault being handled. Valid inside the handler and the emergency.
int FatalErrorLine();             // 0 when unknown
const char* FatalErrorFile();     // file name without folder; "unknown" when unknown
const char* FatalErrorMessage();  // e.g. "Invalid memory access"
// False when the fault struck another thread than the event loop's. That
// thread is then stopped before the handler runs, but it may have stopped
// half-way through a change of the program's state.
bool FatalFaultOnMainThread();

// The program file, as read at install.
const char* FatalProgramFile();

// Prepares the restart command: program file, "/CrashFile", recordPath;
// working folder: the folder of recordPath (the program folder), or the
// program file's for a bare name. Needs FatalHookInstall first.
bool FatalPrepareRestart(const std::string& recordPath);

// The prepared restart's command line (null-terminated) and working folder,
// for tests; the record path and the folder are "" before FatalPrepareRestart.
const char* const* FatalRestartArgv();
const char* FatalRestartFolder();

// Starts the prepared restart without waiting: no shell, empty signal mask
// and default dispositions in the child, no inherited descriptors beyond
// 0, 1 and 2. Async-signal-safe. False when the program could not be started.
bool FatalRestartProgram();

// Closes every descriptor from 3 up (the rescue path cannot close the bus
// port in the orderly way). Async-signal-safe.
void FatalCloseFiles();

// Pieces of the hook, open for tests.

// Fault text of a signal and its si_code.
const char* FatalFaultText(int signo, int code, bool stackOverflow);

// True when a SIGSEGV at faultAddr, with the stack pointer at sp, is an
// overflow of the stack [stackLow, stackHigh): the address lies in the guard
// gap under the stack, or just under the stack pointer.
bool FatalIsStackOverflow(uintptr_t faultAddr, uintptr_t sp, uintptr_t stackLow, uintptr_t stackHigh);

// Source position of a code address from the debug info of the program file.
// The innermost inlined frame outside the system headers wins. Needs
// FatalHookInstall (or FatalPrepareDebugInfo) first.
bool FatalSourcePosition(uintptr_t pc, char* file, size_t fileSize, int* line);
bool FatalPrepareDebugInfo(const char* programFile);
