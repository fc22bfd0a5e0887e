// Program entry, start-up and exit.
#pragma once

#include <ctime>
#include <string>

// The folder, the command line and the end of the event loop that the entry
// sets up for the rest of the program.
#include "ProgramContext.h"

int ProgramEntry(int argc, char** argv);
void InitProgram();
void ExitProgram();

// Fonts, Qt's Russian texts, images 0 to 5 and font 0; once the
// application object exists.
void MakeSharedResources();

// Start time as the log file names carry it, "%dd_%mm_%yyyy__%hh_%ii_%ss":
// 3 March 2024 14:05:09 gives "03_03_2024__14_05_09".
std::string LogTimeText(const std::tm& t);
// ProgVar's two log paths: F + "Log/" + T + ".log", F + "Log/Termo_" + T + ".log".
void FormLogPaths(const std::string& folder, const std::tm& t);
// The log paths ProgVar lacks, formed from the time now; a path it has stays.
void FormMissingLogPaths(const std::string& folder);
// Why no window can be shown, as one line for standard error; empty when
// a display (or another Qt platform) is set: Qt would choose X11 and abort.
std::string NoDisplayText(int argc, char** argv);
// Sensor.Table into the live set: entries with ID 0 are skipped, the others
// start with no reading and FlagThermometer by their family.
void CopySensorTable();
