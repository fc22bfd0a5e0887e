/*
 * Gives tests a 1-Wire emulator, either inside the test process or as a child driven through two
 * pipes, plus temporary folders and a runner for other tools. Children start through Spawn and are
 * collected by WaitChild, which kills one that outlives its timeout. The emulator child must first
 * print its pty path; Command then pairs one written line with one reply line, and Finish closes
 * its stdin, after which no command can be sent.
 */
#include "SimPty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

extern char** environ;

namespace {

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits for our own child, killing it (by its pid) after the timeout.
int WaitChild(pid_t pid, int timeoutMs)
{
    // With a timeout of 0 the child is still polled once, so one that has already exited gives its
    // status and is not killed.
    const int64_t end = NowMs() + timeoutMs;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0)
            return -1;
        if (NowMs() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(2000);
    }
}

// A negative stdinFd gives the child /dev/null, so a read of stdin ends at once. The dup2 copies
// on 0 to 2 lose close-on-exec, so they survive the exec while the pipe ends they came from do
// not.
pid_t Spawn(const std::vector<std::string>& argv, int stdinFd, int stdoutFd, int stderrFd)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
    posix_spawn_file_actions_adddup2(&fa, stderrFd, 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

}  // namespace

SimTempDir::SimTempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/selvar-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()))
        path_ = std::string(buf.data()) + "/";
}

SimTempDir::~SimTempDir()
{
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

bool SimTempDir::Write(const std::string& name, const std::string& text) const
{
    std::ofstream out(File(name), std::ios::binary);
    out << text;
    return bool(out);
}

SimPty::SimPty(const std::string& description)
{
    std::string error;
    if (!owsim::LoadDescription(emu_, description, &error)) {
        error_ = "description: " + error;
        return;
    }
    if (!emu_.server.Start(&error))
        error_ = "emulator: " + error;
}

// Stopping here, before the members are destroyed, means the link folders in dirs_ go after the
// server has stopped.
SimPty::~SimPty() { emu_.server.Stop(); }

std::string SimPty::ProgramFolderWithCom(int n)
{
    dirs_.push_back(std::make_unique<SimTempDir>());
    const std::string folder = dirs_.back()->Path();
    std::string error;
    if (!emu_.server.SetLink(folder + "COM" + std::to_string(n), &error))
        error_ = error;
    return folder;
}

SimProcess::SimProcess(const std::vector<std::string>& args)
{
#ifdef OWSIM_EXE
    int toChild[2], fromChild[2];
    // Close-on-exec keeps the child from holding a copy of its own stdin's write end, which would
    // stop it from seeing end of input when Finish closes in_.
    if (pipe2(toChild, O_CLOEXEC) != 0)
        return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    std::vector<std::string> argv{OWSIM_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = Spawn(argv, toChild[0], fromChild[1], 2);
    // Without closing the child's ends here, reading out_ would not reach end of file when the
    // child exits.
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (pid_ > 0)
        path_ = ReadLine(5000);
#else
    (void)args;
#endif
}

SimProcess::~SimProcess()
{
    if (pid_ > 0) {
        Command("quit", 2000);
        Finish(3000);
    }
    if (in_ >= 0)
        close(in_);
    if (out_ >= 0)
        close(out_);
}

std::string SimProcess::ReadLine(int timeoutMs)
{
    // One deadline covers the whole line, however many reads it takes. Text after the newline
    // stays in buffered_ for the next call.
    const int64_t end = NowMs() + timeoutMs;
    for (;;) {
        size_t nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        int64_t left = end - NowMs();
        if (left <= 0 || out_ < 0)
            return "";
        pollfd pfd{out_, POLLIN, 0};
        if (poll(&pfd, 1, int(left)) <= 0)
            continue;
        char buf[1024];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            return "";
        buffered_.append(buf, size_t(n));
    }
}

std::string SimProcess::Command(const std::string& line, int timeoutMs)
{
    if (in_ < 0)
        return "";
    std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) != ssize_t(text.size()))
        return "";
    return ReadLine(timeoutMs);
}

int SimProcess::Finish(int timeoutMs)
{
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
    if (pid_ <= 0)
        return -1;
    int status = WaitChild(pid_, timeoutMs);
    // Clearing pid_ keeps the destructor from sending quit or waiting for a pid that has been
    // reaped.
    pid_ = -1;
    return status;
}

int RunTool(const std::vector<std::string>& argv, int timeoutMs, std::string* output)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = Spawn(argv, -1, fds[1], fds[1]);
    close(fds[1]);
    if (pid <= 0) {
        close(fds[0]);
        return -1;
    }
    const int64_t end = NowMs() + timeoutMs;
    char buf[4096];
    bool timedOut = false;
    for (;;) {
        int64_t left = end - NowMs();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd pfd{fds[0], POLLIN, 0};
        if (poll(&pfd, 1, int(left)) <= 0)
            continue;
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        // The pipe is drained even without an output string, or a talkative child would block once
        // it filled.
        if (output)
            output->append(buf, size_t(n));
    }
    close(fds[0]);
    // After a timeout the child gets no more time; after its output closed it has up to 5 seconds
    // to exit.
    int status = WaitChild(pid, timedOut ? 0 : 5000);
    return timedOut ? -1 : status;
}
