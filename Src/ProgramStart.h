// The first steps of the entry, before the crash handler: the command line
// and the program folder.
#pragma once

// Answers --version and --help, refuses unknown parameters, chooses the
// program folder (ChooseProgramFolder) and makes it when it is the user's
// data folder, then hands it to SetProgramFolder. False when the process is
// to end now, with its exit code in exitCode.
bool PrepareProgramStart(int argc, char** argv, int& exitCode);
