// What the whole program shares about the process it runs in: its command
// line, its folder and the end of its event loop. Set by the entry, read by
// the units below it, so none of them has to reach up into Main.
#pragma once

#include <string>

// The program folder F, ending with "/": where Setting.ini, Log/, the crash
// files and the COM links live. Until SetProgramFolder, the folder of the
// program file.
std::string ProgramFolder();
// Puts another folder in place (the start-up's choice; tests and the
// screenshot tool run in a folder of their own). A folder without its
// closing "/" gets one. The "COM" + n links and the crash files move with
// it; the working folder, where Setting.ini and Remote.ini are opened by
// their bare names, is the caller's to change.
void SetProgramFolder(const std::string& folder);

// Told the program folder now and again after every SetProgramFolder: the
// crash unit points its record, its texts and the restart there. A follower
// given twice is kept once.
using ProgramFolderFollower = void (*)(const std::string& folder);
void FollowProgramFolder(ProgramFolderFollower follower);

// The command line of this process as the entry left it (CheckCrashFile
// reads it); argc 0 and an argv holding only its terminating null until then.
int ProgramArgc();
char** ProgramArgv();
void SetProgramArgs(int argc, char** argv);

// Ends the event loop (the close request of window 0).
void LeaveEventLoop();
