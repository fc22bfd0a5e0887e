/*
 * Gives tests a relay board inside the test's own process, or a relay tool run as a child over two
 * pipes. In-process, the board's log lines are gathered through a callback under a mutex, and
 * callers get copies. For the child, the first output line becomes the path; after that each
 * command is one written line answered by one line read through a shared buffer. Finishing closes
 * the child's stdin before waiting for it.
 */
#include "RelayRig.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace {

// A steady clock, so a change of the wall clock cannot stretch or cut a timeout.
int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

RelayRig::RelayRig(int relays, int com, const std::string& folder) : board_(relays)
{
    folder_ = folder.empty() ? dir_.Path() : folder;
    board_.SetLog([this](const std::string& line) {
        std::lock_guard lock(mu_);
        log_.push_back(line);
    });
    std::string error;
    if (!board_.Start(&error) || !board_.SetLink(folder_ + "COM" + std::to_string(com), &error)) error_ = error;
}

// The log callback uses mu_ and log_, which are declared after board_ and so destroyed before it;
// the board is stopped while both still exist.
RelayRig::~RelayRig() { board_.Stop(); }

std::vector<std::string> RelayRig::FramesSince(size_t from) const
{
    using K = owsim::RelayBoard::EventKind;
    std::vector<std::string> frames;
    const auto events = board_.Events();
    // `from` indexes all events, not only frames, so it pairs with EventCount(); past the end it
    // gives an empty list.
    for (size_t i = from; i < events.size(); ++i)
        if (events[i].kind == K::Frame || events[i].kind == K::Ignored || events[i].kind == K::BadFrame)
            frames.push_back(owsim::RelayBoard::FrameText(events[i].frame));
    return frames;
}

std::vector<std::string> RelayRig::Log() const
{
    std::lock_guard lock(mu_);
    return log_;
}

RelaySimProcess::RelaySimProcess(const std::vector<std::string>& args)
{
#ifdef RELAYSIM_EXE
    int toChild[2], fromChild[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, which could otherwise hold its
    // own stdin open; the dup2 copies at 0 and 1 lose the flag.
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    std::vector<std::string> argv{RELAYSIM_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    // These point into argv's strings, so argv must not change before the spawn.
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
    if (posix_spawn(&pid_, cargs[0], &fa, nullptr, cargs.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // With the parent's copy of the write end gone, the child's exit shows up as end of file in
    // ReadLine.
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (pid_ > 0) path_ = ReadLine(5000);
#else
    (void)args;
#endif
}

RelaySimProcess::~RelaySimProcess()
{
    // After an explicit Finish pid_ is -1, and only the descriptors are left to close.
    if (pid_ > 0) {
        Command("quit", 2000);
        Finish(3000);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
}

std::string RelaySimProcess::ReadLine(int timeoutMs)
{
    const int64_t end = NowMs() + timeoutMs;
    for (;;) {
        const size_t nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        const int64_t left = end - NowMs();
        if (left <= 0 || out_ < 0) return "";
        pollfd pfd{out_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the deadline check above decides.
        if (poll(&pfd, 1, int(left)) <= 0) continue;
        char buf[1024];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return "";
        buffered_.append(buf, size_t(n));
    }
}

std::string RelaySimProcess::Command(const std::string& line, int timeoutMs)
{
    if (in_ < 0) return "";
    const std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) != ssize_t(text.size())) return "";
    return ReadLine(timeoutMs);
}

int RelaySimProcess::Finish(int timeoutMs)
{
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
    if (pid_ <= 0) return -1;
    const int64_t end = NowMs() + timeoutMs;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        // The blocking wait after SIGKILL reaps the child, so no zombie is left.
        if (r < 0 || NowMs() >= end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        usleep(2000);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
