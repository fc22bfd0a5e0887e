/*
 * Keeps the program folder and the command line in file-level variables shared by the whole
 * process. The folder is worked out on the first ProgramFolder call unless SetProgramFolder has
 * stored one before. Each SetProgramFolder call then passes the new folder to the followers in the
 * order they registered.
 */
#include "ProgramContext.h"

#include <QCoreApplication>
#include <algorithm>
#include <vector>

#include "platform/ProgramPath.h"
#include "platform/SerialPort.h"

namespace {

std::string programFolder;
bool programFolderKnown = false;
std::vector<ProgramFolderFollower> followers;

// Until the entry runs (tests, tools): no parameters, an argv that holds
// only its terminating null.
char* noArgs[] = {nullptr};
int argCount = 0;
char** argValues = noArgs;

}  // namespace

std::string ProgramFolder()
{
    // The flag, not an empty string, marks the folder as known, so a folder set as empty is kept.
    if (!programFolderKnown) {
        programFolder = ExecutableFolder();
        if (programFolder.empty()) programFolder = QCoreApplication::applicationDirPath().toStdString() + "/";
        programFolderKnown = true;
    }
    return programFolder;
}

void SetProgramFolder(const std::string& folder)
{
    programFolder = folder;
    if (!programFolder.empty() && programFolder.back() != '/') programFolder += '/';
    programFolderKnown = true;
    SetPortFolderSource(ProgramFolder);  // the "COM" + n links
    for (ProgramFolderFollower follow : followers) follow(programFolder);
}

void FollowProgramFolder(ProgramFolderFollower follower)
{
    if (!follower) return;
    // A follower already listed is not added again, but is still called below with the current
    // folder.
    if (std::find(followers.begin(), followers.end(), follower) == followers.end()) followers.push_back(follower);
    follower(ProgramFolder());
}

int ProgramArgc() { return argCount; }
char** ProgramArgv() { return argValues; }

void SetProgramArgs(int argc, char** argv)
{
    // A null argv forces the count to 0, whatever argc says, to match noArgs.
    argCount = argv ? argc : 0;
    argValues = argv ? argv : noArgs;
}

void LeaveEventLoop() { QCoreApplication::exit(0); }
