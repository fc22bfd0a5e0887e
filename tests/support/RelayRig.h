// Fixtures with the emulated USB relay board (tests/sim/RelayBoard.h):
//   RelayRig         the board in this process, served from its own thread,
//                    behind "COM" + n of a program folder;
//   RelaySimProcess  the relaysim tool as a child process, over its stdin.
//
//   RelayRig rig(4);                       // a board with four relays on COM2
//   SetPortFolderSource(...rig.Folder()...);
//   rig.Board().WaitUntil([](auto& b) { return b.States() == 0x01; }, 2000);
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "RelayBoard.h"
#include "SimPty.h"

class RelayRig {
public:
    // folder: the program folder for the link; "" makes a temporary one.
    explicit RelayRig(int relays = 8, int com = 2, const std::string& folder = "");
    ~RelayRig();
    RelayRig(const RelayRig&) = delete;
    RelayRig& operator=(const RelayRig&) = delete;

    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    owsim::RelayBoard& Board() { return board_; }
    const std::string& Folder() const { return folder_; }  // ends with "/"

    // The frames the board has taken (good ones, ignored ones and refused
    // ones, in order) from event `from` on, as "A0 01 01 A2".
    std::vector<std::string> FramesSince(size_t from) const;
    size_t EventCount() const { return board_.Events().size(); }
    // The board's lines of refused frames.
    std::vector<std::string> Log() const;

private:
    owsim::RelayBoard board_;
    SimTempDir dir_;
    std::string folder_, error_;
    mutable std::mutex mu_;
    std::vector<std::string> log_;
};

class RelaySimProcess {
public:
    explicit RelaySimProcess(const std::vector<std::string>& args);
    ~RelaySimProcess();  // "quit", then waits; kills its child if it hangs
    RelaySimProcess(const RelaySimProcess&) = delete;
    RelaySimProcess& operator=(const RelaySimProcess&) = delete;

    bool Ok() const { return pid_ > 0 && !path_.empty(); }
    const std::string& Path() const { return path_; }
    std::string Command(const std::string& line, int timeoutMs = 5000);
    // Closes stdin and waits: the exit status, -1 on a timeout.
    int Finish(int timeoutMs = 5000);

private:
    std::string ReadLine(int timeoutMs);
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffered_, path_;
};
