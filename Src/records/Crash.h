// Crash capture, crash record and restart.
//
// A fatal error runs CrashHandler: it saves ProgVar to F + "Crash.json",
// writes a crash text file for the operator and starts the program again
// with "/CrashFile" and the record's path. At start-up CheckCrashFile takes
// the record over. A chain of runs is restarted at most four times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "ConstStruct.h"
#include "ProgramContext.h"
#include "records/CrashRecord.h"

// Registers CrashHandler for fatal errors; first thing at the entry, with
// the program's command line. The record, the crash texts and the restart's
// working folder follow the program folder from here on (SetProgramFolder).
// A copy started with "/CrashFile" that faults before CheckCrashFile has
// taken its record over is not restarted: it would be restarted with the
// same record again and again.
void InstallCrashHandler(int argc = 0, char** argv = nullptr);

// Refreshes what the handler keeps ready, since it may not ask the C library
// for it: the local time's offset from UTC (it changes with summer time) and
// a copy of the two log paths. From the event loop's thread, once a second,
// and whenever a log path takes a suffix.
void CrashRefresh();

// Publishes a whole copy of the runs' state for the handler's record
// (CrashRefresh publishes CurrentRuns() too). From the event loop's thread,
// after every step of the runs.
void CrashPublishRuns(const RunsState& runs);
// The runs a taken record brought (none on a normal start, for a refused
// record or one from before the runs were recorded); start-up hands them to
// the control stage.
const std::optional<RunsState>& RestartRuns();

// The handler of fatal errors: records the fault, restarts the program (within
// the limit) and returns; the process then ends with exit code 0.
void CrashHandler();

// True when ProgVar was taken over from a crash record. The runs go on from
// the record's "Runs" (one message says which) or start idle.
bool CheckCrashFileArgs(int argc, char** argv, const std::string& folder);
inline bool CheckCrashFile() { return CheckCrashFileArgs(ProgramArgc(), ProgramArgv(), ProgramFolder()); }

constexpr const char* CrashRecordName = "Crash.json";
constexpr uint8_t MaxCrashRestarts = 4;

// What the handler works with. Folder follows the program folder once
// InstallCrashHandler has run; tests substitute the folder, the clock, the
// restart and the message sink.
struct CrashEnvironment {
    std::string Folder;                                      // F, ending with "/"
    time_t (*Clock)() = nullptr;                             // local clock, whole seconds
    bool (*Restart)() = nullptr;                             // starts the new copy, async-signal-safe
    void (*Message)(const char* text, uint8_t level) = nullptr;  // async-signal-safe
};
CrashEnvironment& CrashEnv();

enum class CrashOutcome { LimitReached, Restarted, NotRestarted };

// The handler's work before the process ends. file may carry a folder.
// consistent is false when ProgVar cannot be trusted (the fault struck
// another thread than the event loop's): the record then carries the count,
// the error and the log paths alone, and the new run starts its sensors
// from Setting.ini.
CrashOutcome CrashCapture(int line, const char* file, const char* message, bool consistent = true);

// The handler's message sink: the line as the message log writes it, into
// the run's log file only. Async-signal-safe.
void CrashLogMessage(const char* text, uint8_t level);

// The error text of the last fault handled.
const char* CrashErrText();

// "Билд: 2; Строка: L; Файл 'N'; Ошибка: M", N without its folder.
std::string CrashErrorText(int line, const char* file, const char* message);
// "%dd_%mm_%yyyy__%hh_%ii_%ss" in local time, formed as the handler forms it.
std::string CrashTimeText(time_t t);
