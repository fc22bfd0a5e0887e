// The message log: message list rows and the log file. It reaches up to
// the main window's message list (through the controls registry), since
// every message is a row there first and a line of the file second.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "ConstStruct.h"

enum MsgLevel : uint8_t { MsgInfo = 0, MsgWarning = 1, MsgError = 2 };

// Shows Text in the message list (control 62 of window 0, when it exists)
// and appends it to ProgVar.LogInfo_FileName, each as the Log settings say.
// The run's first line creates the file (OwnMessageLogFile): a file of another
// run is never appended to, unless the run was told to go on with it.
void AddMessage(const std::string& text, uint8_t level);
// The run goes on with the files ProgVar's two log paths name as they are (a
// restarted run continues the failed run's message log and temperature
// record).
void AdoptLogFiles();
// Makes the message log (or the temperature record) this run's own before
// its first line: created exclusively, with a suffix when an older run's
// file has the name. While the other file of the run is not made yet and
// both carry one start time ("X.log", "Termo_X.log"), both take the first
// suffix that is free for both; a file made already keeps its name. True
// when the file is the run's own.
bool OwnMessageLogFile();
bool OwnTermoLogFile();
// Called right after OwnMessageLogFile or OwnTermoLogFile changed a log
// path: the fault handler keeps a copy of the paths.
using LogPathsChangedFn = void (*)();
void SetLogPathsChanged(LogPathsChangedFn changed);
// Creates the file exclusively, with its folders. When a file of that name
// exists (an older run's: the clock went back at the end of summer time),
// the first free name with "-1" to "-99" before ".log" is made instead and
// fileName changed to it. With partner, only a suffix under which the
// partner's name is free too is taken, and partner gets the same suffix
// (it is not made). False when none could be made.
bool CreateLogFile(std::string& fileName, std::string* partner = nullptr);
constexpr int LogNameSuffixMax = 99;
// The last rows of the message list as they read there ("[hh:ii:ss]  text"),
// oldest first, with their level, for the remote views.
struct RecentRow {
    std::string text;
    uint8_t level = MsgInfo;
};
constexpr size_t RecentRowCount = 20;
const std::deque<RecentRow>& RecentRows();
void ClearRecentRows();

// Appends Text + CR LF to the file, with a byte-order mark first when the
// file is empty. False when the folders or the file cannot be opened, or
// when the line did not fit (a full disk): then the file keeps its whole
// lines only.
bool WriteLogLine(const std::string& fileName, const std::string& text);
// Creates the missing folders of a file path; the first field is the root
// and is never created. True on success.
bool CreatePath(const std::string& fileName);

// Local wall-clock time in whole seconds.
struct LogTime {
    int Year = 0, Month = 0, Day = 0;
    int Hour = 0, Minute = 0, Second = 0;
};
using LogClockFn = LogTime (*)();
// Replaces the clock (tests fix the time); nullptr restores the local clock.
void SetLogClock(LogClockFn clock);
LogTime LogClockNow();

// Pattern with %dd %mm %yyyy %hh %ii %ss; two digits with a leading zero,
// the year four. Anything else is copied as it stands.
std::string FormatLogTime(const LogTime& t, std::string_view pattern);
// "[hh:ii:ss]  text"
std::string LogRowText(const LogTime& t, std::string_view text);
// "[dd/mm/yyyy hh:ii:ss]  text", without the line end
std::string LogFileLineText(const LogTime& t, std::string_view text);

constexpr const char* LogWriteFailedText = "Ошибка записи в лог-файл";

// The filter of the six Log settings; levels other than 0..2 pass neither.
bool LogLevelShown(const LogSettings& log, uint8_t level);
bool LogLevelWritten(const LogSettings& log, uint8_t level);
