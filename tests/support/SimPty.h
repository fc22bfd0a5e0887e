// Fixtures that run the 1-Wire emulator for a test:
//   SimPty      in-process, its pty served from its own thread;
//   SimProcess  the owsim tool as a child process, driven over its stdin;
//   SimTempDir  a unique temporary folder (a program folder for "COM" links).
//
//   SimPty sim("28FF0102030405 251\n10AABBCCDDEE01 -55\n");
//   ASSERT_TRUE(sim.Ok()) << sim.Error();
//   OW_Open(sim.Path().c_str(), 2);
//   sim.Command("temp 28FF0102030405 300");
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "OwSimControl.h"

class SimTempDir {
public:
    SimTempDir();   // under $TMPDIR (or /tmp), unique per call
    ~SimTempDir();  // removed with its contents
    SimTempDir(const SimTempDir&) = delete;
    SimTempDir& operator=(const SimTempDir&) = delete;
    const std::string& Path() const { return path_; }  // ends with "/"
    std::string File(const std::string& name) const { return path_ + name; }
    bool Write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

class SimPty {
public:
    // Starts the emulator with a description (text lines or JSON, see
    // tests/sim/README.md).
    explicit SimPty(const std::string& description = "");
    ~SimPty();
    SimPty(const SimPty&) = delete;
    SimPty& operator=(const SimPty&) = delete;

    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

    std::string Path() const { return emu_.server.Path(); }
    owsim::Emulator& Emu() { return emu_; }
    owsim::Bus& Bus() { return emu_.bus; }
    owsim::Server& Server() { return emu_.server; }
    // The tool's command language: "temp <rom> <tenths>", "fault ...", ...
    std::string Command(const std::string& line) { return emu_.Command(line); }

    // A program folder holding "COM<n>" linked to this pty (kept pointing at
    // it across vanish and return). Lives as long as the fixture.
    std::string ProgramFolderWithCom(int n);

private:
    owsim::Emulator emu_;
    std::string error_;
    std::vector<std::unique_ptr<SimTempDir>> dirs_;
};

class SimProcess {
public:
    // Runs the owsim tool (OWSIM_EXE) with `args`; reads the pty path from
    // its first line.
    explicit SimProcess(const std::vector<std::string>& args);
    ~SimProcess();  // "quit", then waits; kills its own child if it hangs
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool Ok() const { return pid_ > 0 && !path_.empty(); }
    const std::string& Path() const { return path_; }
    pid_t Pid() const { return pid_; }
    // Sends one command, returns its reply line ("" on timeout or exit).
    std::string Command(const std::string& line, int timeoutMs = 5000);
    // Closes its stdin and waits for the exit status (-1 on timeout).
    int Finish(int timeoutMs = 5000);

private:
    std::string ReadLine(int timeoutMs);
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffered_;
    std::string path_;
};

// Runs a program with arguments (no shell), gathers stdout and stderr
// together, and kills it after the timeout. Returns the exit status, or -1
// when it could not run or timed out.
int RunTool(const std::vector<std::string>& argv, int timeoutMs, std::string* output);
