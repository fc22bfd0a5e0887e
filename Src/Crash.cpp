#include "Crash.h"

// Not connected yet.
void InstallCrashHandler() {}
bool CheckCrashFile() { return false; }
