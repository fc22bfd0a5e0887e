// Program entry, start-up and exit.
#pragma once

#include <string>

int ProgramEntry(int argc, char** argv);
void InitProgram();
void ExitProgram();

// The program's folder F, ending with "/".
std::string ProgramFolder();

// Command line of this process (CheckCrashFile reads it).
int ProgramArgc();
char** ProgramArgv();
