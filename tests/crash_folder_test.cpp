// The crash files follow the program folder: the record, the crash texts and
// the restart go wherever SetProgramFolder puts the folder, before or after
// the handler is installed. The handler is installed in a child process
// (EXPECT_EXIT), so this test program keeps its own signal dispositions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "crash_support.h"
#include "ProgramContext.h"
#include "platform/FatalHook.h"
#include "records/Crash.h"

using namespace crashtest;

namespace {

// What the child found wrong, one line each, for the parent's report.
std::string g_wrong;

void Expect(bool ok, const std::string& what)
{
    if (!ok) g_wrong += what + "\n";
}

// The child's end: exit code 0 when everything held, else 1 with the lines.
[[noreturn]] void EndChild()
{
    std::fputs(g_wrong.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(g_wrong.empty() ? 0 : 1);
}

void ExpectCrashFilesIn(const std::string& folder)
{
    Expect(CrashEnv().Folder == folder, "handler's folder " + CrashEnv().Folder + ", not " + folder);
    Expect(std::string(FatalRestartArgv()[1]) == "/CrashFile", "restart switch");
    Expect(std::string(FatalRestartArgv()[2]) == folder + CrashRecordName,
           std::string("restart record ") + FatalRestartArgv()[2]);
    Expect(std::string(FatalRestartFolder()) == folder, std::string("restart folder ") + FatalRestartFolder());
}

// As at the entry: the folder is chosen first, then the handler is
// installed; a tool or test may move the folder afterwards.
[[noreturn]] void MoveTheFolderAndFault(const std::string& chosen, const std::string& later)
{
    SetProgramFolder(chosen);
    InstallCrashHandler();
    ExpectCrashFilesIn(chosen);
    SetProgramFolder(later.substr(0, later.size() - 1));  // without its "/"
    ExpectCrashFilesIn(later);

    CrashEnv().Restart = [] { return true; };
    CrashEnv().Message = nullptr;
    Expect(CrashCapture(7, "a.cpp", "x") == CrashOutcome::Restarted, "not restarted");
    Expect(Exists(later + CrashRecordName), "no record in the folder moved to");
    Expect(NamesStarting(later, "Crash_").size() == 1, "no crash text in the folder moved to");
    Expect(!Exists(chosen + CrashRecordName), "a record in the folder left");
    Expect(NamesStarting(chosen, "Crash_").empty(), "a crash text in the folder left");
    EndChild();
}

// A copy started with "/CrashFile" that faults before it takes its record over.
[[noreturn]] void FaultBeforeTheTakeover(const std::string& folder, const std::string& record, const std::string& log)
{
    SetProgramFolder(folder);
    std::string exe = "selvar", crashSwitch = "/CrashFile", path = record;
    char* argv[] = {exe.data(), crashSwitch.data(), path.data(), nullptr};
    InstallCrashHandler(3, argv);
    CrashEnv().Restart = [] { return true; };
    Expect(CrashCapture(7, "a.cpp", "x") == CrashOutcome::LimitReached, "restarted before the takeover");
    Expect(!Exists(record), "the awaited record was left behind");
    Expect(ReadFile(log).find("Превышено число перезапусков") != std::string::npos,
           "no limit message in the chain's log: " + ReadFile(log));
    EndChild();
}

}  // namespace

TEST(CrashFolder, RecordTextsAndRestartFollowTheProgramFolder)
{
    TempFolder chosen("chosen"), later("later");
    EXPECT_EXIT(MoveTheFolderAndFault(chosen.Path(), later.Path()), ::testing::ExitedWithCode(0), "");
}

// A restarted copy of an installed program finds its record in the data
// folder the start-up chose, not beside the program file: a fault before it
// takes the record over ends the chain, drops that record and says so in
// the chain's log file.
TEST(CrashFolder, AwaitedRecordIsLookedForInTheChosenFolder)
{
    TempFolder data("data");
    const std::string record = data.Path() + CrashRecordName;
    const std::string log = data.Path() + "Log/03_03_2024__14_00_00.log";
    ProgVarRecord failed;
    failed.Crash.Count = 1;
    failed.LogInfo_FileName = log;
    failed.LogTermo_FileName = data.Path() + "Log/Termo_03_03_2024__14_00_00.log";
    WriteFile(record, CrashRecordText(failed));
    EXPECT_EXIT(FaultBeforeTheTakeover(data.Path(), record, log), ::testing::ExitedWithCode(0), "");
}
