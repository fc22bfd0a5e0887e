/*
 * Runs a child process with its standard input and output on two pipes and talks to it in lines.
 * Start spawns it and takes its first output line as the path; after that Command writes one line
 * and waits for one back. Both read through ReadLine, which keeps surplus bytes in a shared buffer
 * for the next call. The destructor asks the child to quit before it resorts to a signal.
 */
#include "emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/SerialPort.h"

extern char** environ;

namespace longrun {

bool Owsim::Start(const std::string& exe, const std::vector<std::string>& args, std::string* error)
{
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return false;
    }
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, so all must be complete before this loop and outlive
    // the spawn.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
    const int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // With the child's ends closed here, the child's exit shows as end of file on out_, not as a
    // full timeout.
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    // posix_spawn returns the error number itself. With pid_ at -1 the destructor neither signals
    // nor waits.
    if (rc != 0) {
        pid_ = -1;
        *error = "cannot start " + exe + ": " + std::strerror(rc);
        return false;
    }
    path_ = ReadLine(5000);
    if (path_.empty()) {
        *error = "no pty path from " + exe;
        return false;
    }
    return true;
}

Owsim::~Owsim()
{
    if (pid_ > 0) {
        Command("quit", 2000);
        close(in_);
        // 100 tries 20 ms apart give the child about 2 s to exit.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (out_ >= 0) close(out_);
}

std::string Owsim::Command(const std::string& line, int timeoutMs)
{
    const std::string text = line + "\n";
    if (in_ < 0 || write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    return ReadLine(timeoutMs);
}

std::string Owsim::ReadLine(int timeoutMs)
{
    // The deadline is set once, so output arriving in pieces cannot stretch the wait.
    const int64_t end = MonotonicUs() + int64_t(timeoutMs) * 1000;
    for (;;) {
        const size_t nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        const int64_t left = (end - MonotonicUs()) / 1000;
        if (left <= 0) return "";
        pollfd pfd{out_, POLLIN, 0};
        if (poll(&pfd, 1, int(left)) <= 0) continue;
        char buf[1024];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return "";
        buffered_.append(buf, size_t(n));
    }
}

std::string DefaultOwsim()
{
#ifdef OWSIM_EXE
    return OWSIM_EXE;
#else
    char buf[4096];
    // readlink writes no terminator, hence the byte held back.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "owsim";
    buf[n] = 0;
    return (std::filesystem::path(buf).parent_path().parent_path() / "owsim").string();
#endif
}

}  // namespace longrun
