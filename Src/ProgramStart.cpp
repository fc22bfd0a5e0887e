#include "ProgramStart.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "CommandLine.h"
#include "ProgramContext.h"
#include "platform/ProgramPath.h"

namespace {

// $HOME, or the account's home when the variable is unset.
const char* HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    const passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_dir : nullptr;
}

}  // namespace

bool PrepareProgramStart(int argc, char** argv, int& exitCode)
{
    const ProgramFolderChoice where =
        ChooseProgramFolder(LookAtExeFolder(ExecutableFolder()), std::getenv("XDG_DATA_HOME"), HomeFolder());
    const CommandLineVerdict verdict = ReadCommandLine(argc, argv, where.Folder);
    if (!verdict.Run) {
        std::fputs(verdict.Out.c_str(), stdout);
        std::fputs(verdict.Err.c_str(), stderr);
        exitCode = verdict.ExitCode;
        return false;
    }
    // Nothing has been read or written yet: the operator fixes the folder (or
    // XDG_DATA_HOME) and starts again.
    if (where.Folder.empty()) {
        std::fputs("selvar: нет папки для файлов программы: HOME и XDG_DATA_HOME не заданы\n", stderr);
        exitCode = 1;
        return false;
    }
    std::string error;
    if (where.DataFolder && !MakeFolders(where.Folder, error)) {
        std::fprintf(stderr, "selvar: не удалось создать папку программы %s (%s)\n", where.Folder.c_str(), error.c_str());
        exitCode = 1;
        return false;
    }
    SetProgramFolder(where.Folder);
    return true;
}
