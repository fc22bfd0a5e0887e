// Crash capture, crash record and restart.
#pragma once

// Registers CrashHandler for fatal errors; first thing at the entry.
void InstallCrashHandler();
// True when ProgVar was taken over from a crash record.
bool CheckCrashFile();
