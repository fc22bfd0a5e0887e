// Runs the real program (SELVAR_EXE) as an operator would: its own program
// folder holding the program file and whatever files a test puts there,
// started from another working folder, on the offscreen platform.
//
//   ProgramRun run;
//   run.writeFile("Setting.ini", "\xEF\xBB\xBF\r\n[Sensor]\r\nNumPort = 0\r\n");
//   auto before = run.snapshot();
//   ASSERT_TRUE(run.start());
//   ASSERT_TRUE(run.waitReady());
//   auto exit = run.stop(SIGTERM);
//   EXPECT_TRUE(exit.exited && exit.code == 0);
//   EXPECT_EQ(DescribeChanges(before, run.snapshot()), "");
//
// Every run has its own temporary root: root/<name>/ is the program folder,
// root/work/ the working folder, root/home/ the HOME of the program; the
// program's stdout and stderr go to root/output.txt. All of it is removed
// when the object goes. The program runs in a process group of its own, so
// that whatever it started and left in it (a run restarted after a fault)
// is killed with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One file as found on disk.
struct FileState {
    int64_t size = 0;
    int64_t mtimeNs = 0;
    std::string content;
    bool operator==(const FileState&) const = default;
};
// Relative path -> state, for every file below a folder ("Log/x.log").
using FolderSnapshot = std::map<std::string, FileState>;

// "" when the snapshots are equal; else one line per added, removed or
// changed file.
std::string DescribeChanges(const FolderSnapshot& before, const FolderSnapshot& after);

// Environment entries that keep a started program off every session bus.
// Without them libdbus starts a bus of its own for an X display (dbus-launch
// and dbus-daemon, where dbus-x11 is installed) that outlives the run, or a
// run started from a desktop talks to the desktop's bus and its
// accessibility service. The address names a socket that cannot exist.
const std::vector<std::string>& NoSessionBus();

// A virtual X server (Xvfb) on a display of its own, ended with the object.
// ok() is false when Xvfb is not installed or did not come up.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool ok() const { return pid_ > 0 && !name_.empty(); }
    pid_t pid() const { return pid_; }
    const std::string& name() const { return name_; }  // ":N"
    std::string output() const;                        // what Xvfb said

private:
    pid_t pid_ = -1;
    std::string name_, outFile_;
};

class ProgramRun {
public:
    using Millis = std::chrono::milliseconds;

    struct Exit {
        bool finished = false;  // false: still running at the deadline
        bool exited = false;    // ended by exit(); code is valid
        int code = -1;
        int signal = 0;         // the signal that killed it, if any
    };

    // programFolderName may contain blanks.
    explicit ProgramRun(const std::string& programFolderName = "prog");
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // The folders exist and the program file is in place.
    bool ok() const { return ok_; }
    const std::string& programFolder() const { return programFolder_; }  // ends with "/"
    const std::string& workFolder() const { return workFolder_; }        // ends with "/"
    std::string programFile() const { return programFolder_ + "selvar"; }

    // Files of the program folder by relative name; folders are created.
    bool writeFile(const std::string& name, const std::string& bytes) const;
    std::optional<std::string> readFile(const std::string& name) const;
    bool fileExists(const std::string& name) const;
    FolderSnapshot snapshot() const { return snapshotOf(programFolder_); }
    static FolderSnapshot snapshotOf(const std::string& folder);

    // Starts the program with these parameters; env holds "NAME=value"
    // entries that are added or replace inherited ones and the run's own
    // (QT_QPA_PLATFORM=offscreen, HOME, XDG_RUNTIME_DIR, NoSessionBus()).
    bool start(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {});
    pid_t pid() const { return pid_; }
    bool running();

    // Waits until the program catches SIGTERM, that is until its start-up
    // has set up the orderly end. False at the deadline or when it ended.
    bool waitReady(Millis limit = Millis(30000));
    bool sendSignal(int sig) const;
    Exit waitExit(Millis limit = Millis(30000));
    // sendSignal + waitExit.
    Exit stop(int sig, Millis limit = Millis(30000));

    // What the program wrote to stdout and stderr so far.
    std::string output() const;

private:
    // Kills the program's process group and waits, within limits, until
    // nothing of it is left.
    void endGroup();
    std::string root_, programFolder_, workFolder_, homeFolder_;
    bool ok_ = false;
    pid_t pid_ = -1;
    Exit exit_;
};
