// relaysim: serves an emulated USB relay board on a pseudo-terminal until
// told to quit. The first line on stdout is the pty path; then one reply
// line per command read from stdin (see RelayCommand in RelayBoard.h).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "RelayBoard.h"

namespace {

// Puts a RelayBoard behind a small command line: main parses the options, starts the board's own
// service thread and then answers stdin commands through RelayCommand. The board serves its pty
// independently of the command loop, which waits for input or a signal. A signal, quit or the end
// of stdin leaves the loop, and the board is stopped before main returns.
void Usage()
{
    std::fprintf(stderr,
                 "usage: relaysim [--relays N] [--link PATH] [--log FILE]\n"
                 "Prints the pty path on the first line of stdout, then one reply line\n"
                 "(\"ok ...\" or \"err ...\") per command read from stdin:\n"
                 "states, history, frames, vanish, back, quit.\n");
}

}  // namespace

int main(int argc, char** argv)
{
    int relays = 8;
    std::string link, logPath;
    // Each option takes a value, so the value is fetched before the name is looked at. A lone last
    // word, such as --help, therefore ends in the usage text.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            Usage();
            return 2;
        }
        const std::string v = argv[++i];
        if (a == "--relays") {
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // end must stand on the terminator, so "4x" is refused.
            if (v.empty() || *end || n < 1 || n > 8) {
                std::fprintf(stderr, "relaysim: --relays takes 1..8\n");
                return 2;
            }
            relays = int(n);
        } else if (a == "--link") {
            link = v;
        } else if (a == "--log") {
            logPath = v;
        } else {
            Usage();
            return 2;
        }
    }

    owsim::RelayBoard board(relays);
    std::ofstream log;
    if (!logPath.empty()) {
        log.open(logPath, std::ios::app);
        if (!log) {
            std::fprintf(stderr, "relaysim: cannot write %s\n", logPath.c_str());
            return 2;
        }
        board.SetLog([&log](const std::string& line) { log << line << '\n' << std::flush; });
    }

    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    // Has to precede board.Start: the service thread inherits the mask, which leaves these signals
    // to sigfd.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int sigfd = signalfd(-1, &mask, SFD_CLOEXEC);

    std::string error;
    if (!board.Start(&error) || (!link.empty() && !board.SetLink(link, &error))) {
        std::fprintf(stderr, "relaysim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", board.Path().c_str());
    std::fflush(stdout);

    std::string pending;
    bool quit = false;
    while (!quit) {
        pollfd fds[2] = {{sigfd, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) break;
        // Also taken after an interrupted poll, where revents is still 0.
        if (!(fds[1].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        const ssize_t n = read(0, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;  // end of stdin: whoever drives us is gone
        pending.append(buf, size_t(n));
        // One read may bring several lines or part of one; the rest waits in pending. Testing quit
        // first leaves the lines behind a quit command unrun.
        for (size_t nl; !quit && (nl = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            // Valid because blank lines were skipped above. For "  quit " from is 2 and the last
            // letter is at 5, so the length is 4. RelayCommand gets the line untrimmed.
            const size_t from = line.find_first_not_of(" \t");
            const bool isQuit = line.substr(from, line.find_last_not_of(" \t\r") - from + 1) == "quit";
            const std::string reply = isQuit ? "ok" : owsim::RelayCommand(board, line);
            std::printf("%s\n", reply.c_str());
            std::fflush(stdout);
            quit = isQuit;
        }
    }
    // Ends the service thread while log still exists: log is declared after board and so is
    // destroyed first, and the board's sink refers to it.
    board.Stop();
    return 0;
}
