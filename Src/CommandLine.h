// The command line: nothing for a normal start, "/CrashFile" and a record's
// path for the program's own restart after a fatal error, and the two
// questions every Linux program answers.
#pragma once

#include <string>

// Name, version and build as the main window's title begins them:
// "Селвар v 1.0 (билд 2)".
std::string VersionText();

// The usage text of --help; programFolder is the folder the program keeps
// its files in.
std::string UsageText(const std::string& programFolder);

struct CommandLineVerdict {
    bool Run = true;   // start the program; the rest is for an early end
    int ExitCode = 0;
    std::string Out;   // for stdout
    std::string Err;   // for stderr: one line
};

// --version and --help, each alone, are answered; "/CrashFile" with whatever
// follows it is the crash hand-over and runs as it always did; no parameter
// runs; anything else is refused with exit code 2.
CommandLineVerdict ReadCommandLine(int argc, char** argv, const std::string& programFolder);
