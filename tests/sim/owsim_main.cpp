// owsim: serves an emulated 1-Wire bus (passive adapter + thermometers) on
// a pseudo-terminal until told to quit. See README.md for the commands.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "OwSimControl.h"

namespace {

// Turns the command line into an emulator with an optional column model and relay board, starts
// their services, and runs one command loop fed by stdin and a control FIFO. main parses all
// options before it checks how they combine, so --column may follow the options that need it. The
// server, the board and the column start in that order, and the pty path is printed once they are
// up. LineReader cuts the input into lines and emu.Command answers them, until a signal, quit or
// the end of stdin leads to the shutdown. Called as ctl, it writes one line to a running
// emulator's FIFO instead.
void Usage()
{
    std::fprintf(stderr,
                 "usage: owsim [--devices FILE] [--device \"ROM [tenths] [options]\"]...\n"
                 "             [--link PATH] [--timing] [--usb-frame MS] [--log FILE] [--control FIFO]\n"
                 "             [--no-stdin] [--relay-link PATH [--relays N]]\n"
                 "             [--column [--speed K] [--pins P0,..,P7] [--role PLACE=ROM]...\n"
                 "              [--wash L] [--abv PERCENT] [--power W] [--throughput ML/H] [--heads ML] [--tank C]]\n"
                 "       owsim ctl FIFO COMMAND...\n"
                 "Prints the pty path on the first line of stdout, then one reply line\n"
                 "(\"ok ...\" or \"err ...\") per command read from stdin or the FIFO.\n"
                 "`ctl` hands one command to a running emulator's control FIFO (its reply\n"
                 "goes to that emulator's stdout).\n");
}

// owsim ctl FIFO COMMAND...: what an operator types beside a running demo.
int Control(int argc, char** argv)
{
    // Program name, ctl, FIFO and at least one command word make four.
    if (argc < 4) {
        Usage();
        return 2;
    }
    // Joins the words with single blanks: "ctl F relay 2 on" has them in argv[3] to argv[5] and
    // gives "relay 2 on". The newline added below is what makes the receiving LineReader hand the
    // line on; without it the text would wait in pending.
    std::string line;
    for (int i = 3; i < argc; ++i)
        line += std::string(i > 3 ? " " : "") + argv[i];
    line += '\n';
    // Non-blocking: with no emulator reading, open fails (ENXIO) instead of
    // waiting for one.
    const int fd = open(argv[2], O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "owsim: no emulator reads %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    // A short write counts as a failure, since the emulator would then hold half a command. Writes
    // of up to PIPE_BUF bytes to a FIFO are atomic, so such commands from several ctl runs do not
    // mix.
    const bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
    close(fd);
    if (!ok)
        std::fprintf(stderr, "owsim: cannot write to %s\n", argv[2]);
    return ok ? 0 : 1;
}

// Success is judged on the input stream: a file that cannot be opened leaves it failed without end
// of file, so *ok is false. An empty file gives *ok true and an empty text.
std::string ReadFile(const std::string& path, bool* ok)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    *ok = bool(in) || in.eof();
    return s.str();
}

// Splits what arrives on a descriptor into lines.
struct LineReader {
    // -1 means no input: poll skips negative descriptors, so the loop then never pumps this
    // reader.
    int fd = -1;
    std::string pending;
    // False at end of input.
    bool Pump(std::vector<std::string>& lines)
    {
        // One read per call, so a blocking stdin cannot stall the loop once poll has reported it
        // ready. What exceeds the buffer stays in the descriptor and the next poll reports it
        // again.
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0)
            return false;
        // These two mean "nothing just now"; any other error is reported like the end of input.
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        pending.append(buf, size_t(n));
        size_t nl;
        // With "a\nb" pending, this hands on "a" and keeps "b" for a later read to complete. Text
        // still without a newline at the end of input is not run.
        while ((nl = pending.find('\n')) != std::string::npos) {
            lines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
        return true;
    }
};

}  // namespace

// Returns 2 for bad options, unusable descriptions or a log that cannot be opened, 1 when a
// service, link or FIFO cannot be set up, and 0 after the command loop.
int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "ctl")
        return Control(argc, argv);
    owsim::Emulator emu;
    std::string link, logPath, fifoPath;
    std::vector<std::string> descriptions;  // file contents or single lines, in order
    bool useStdin = true;
    std::string relayLink;
    int relays = 0;  // 0: --relays not given
    bool column = false;
    std::string columnOption;  // the first one seen, for the error without --column
    owsim::ColumnOptions columnOptions;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the value behind an option and moves i onto it, so that the loop does not read the
        // value as an option. It can exit on the spot because no service has been started yet.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--devices") {
            bool ok;
            std::string path = next();
            std::string text = ReadFile(path, &ok);
            if (!ok) {
                std::fprintf(stderr, "owsim: cannot read %s\n", path.c_str());
                return 2;
            }
            descriptions.push_back(text);
        } else if (a == "--device") {
            descriptions.push_back(next());
        } else if (a == "--link") {
            link = next();
        } else if (a == "--timing") {
            emu.server.SetUartTiming(true);
        } else if (a == "--usb-frame") {
            const std::string ms = next();
            char* end = nullptr;
            const long v = std::strtol(ms.c_str(), &end, 10);
            // An empty value would convert to 0 with end on the terminator, which is within the
            // range, so it needs its own test. The range is checked on the long, before the cast
            // to int.
            if (ms.empty() || *end != '\0' || v < 0 || v > 1000) {
                std::fprintf(stderr, "owsim: --usb-frame takes 0..1000 ms\n");
                return 2;
            }
            emu.server.SetUsbFrameMs(int(v));
        } else if (a == "--log") {
            logPath = next();
        } else if (a == "--control") {
            fifoPath = next();
        } else if (a == "--no-stdin") {
            useStdin = false;
        } else if (a == "--relay-link") {
            relayLink = next();
        } else if (a == "--relays") {
            const std::string n = next();
            char* end = nullptr;
            const long v = std::strtol(n.c_str(), &end, 10);
            if (n.empty() || *end != '\0' || v < 1 || v > 8) {
                std::fprintf(stderr, "owsim: --relays takes 1..8 relays (got '%s')\n", n.c_str());
                return 2;
            }
            relays = int(v);
        } else if (a == "--column") {
            column = true;
        } else if (a.rfind("--", 0) == 0 && owsim::IsColumnOption(a.substr(2))) {
            std::string error;
            if (!owsim::ParseColumnOption(a.substr(2), next(), &columnOptions, &error)) {
                std::fprintf(stderr, "owsim: %s\n", error.c_str());
                return 2;
            }
            // Only remembered here, because --column may still follow on the line.
            if (columnOption.empty())
                columnOption = a;
        } else {
            Usage();
            return 2;
        }
    }

    // Loaded before the server starts, in the order given, with --devices texts and --device lines
    // mixed.
    for (const std::string& d : descriptions) {
        std::string error;
        if (!owsim::LoadDescription(emu, d, &error)) {
            std::fprintf(stderr, "owsim: %s\n", error.c_str());
            return 2;
        }
    }

    if (!column && !columnOption.empty()) {
        std::fprintf(stderr, "owsim: %s needs --column\n", columnOption.c_str());
        return 2;
    }
    if (relays != 0 && relayLink.empty()) {
        std::fprintf(stderr, "owsim: --relays needs --relay-link\n");
        return 2;
    }
    if (column)
        emu.EnableColumn(columnOptions);
    // With a board the column's relays follow its states; without one they
    // come from the `relays` and `relay` commands.
    if (!relayLink.empty())
        emu.EnableBoard(relays != 0 ? relays : 8);

    // The sinks below hold references to log and logMu, so whatever calls them has to end before
    // main returns and destroys these two.
    std::ofstream log;
    std::mutex logMu;
    if (!logPath.empty()) {
        log.open(logPath, std::ios::app);
        if (!log) {
            std::fprintf(stderr, "owsim: cannot write %s\n", logPath.c_str());
            return 2;
        }
        emu.bus.SetLogSink([&log, &logMu](const std::string& line) {
            std::lock_guard lock(logMu);
            log << line << '\n' << std::flush;
        });
        // The board's refused frames too; two threads write it.
        if (emu.board)
            emu.board->SetLog([&log, &logMu](const std::string& line) {
                std::lock_guard lock(logMu);
                log << "relay board: " << line << '\n' << std::flush;
            });
    }

    // SIGINT/SIGTERM end the service in order (the link is removed);
    // SIGPIPE must not kill us when the reader of stdout goes away.
    sigset_t mask;
    // Blocked before the services start, because new threads inherit the mask. A thread with these
    // signals unblocked could take one with its default action, ending the process before the loop
    // reads sigfd.
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int sigfd = signalfd(-1, &mask, SFD_CLOEXEC);

    std::string error;
    if (!emu.server.Start(&error)) {
        std::fprintf(stderr, "owsim: %s\n", error.c_str());
        return 1;
    }
    if (!link.empty() && !emu.server.SetLink(link, &error)) {
        std::fprintf(stderr, "owsim: %s\n", error.c_str());
        emu.server.Stop();
        return 1;
    }

    if (emu.board) {
        // Start comes first because the link needs a slave path to point at; when it fails, ||
        // skips SetLink and error keeps the reason.
        if (!emu.board->Start(&error) || !emu.board->SetLink(relayLink, &error)) {
            std::fprintf(stderr, "owsim: relay board: %s\n", error.c_str());
            emu.board->Stop();
            emu.server.Stop();
            return 1;
        }
    }
    if (emu.column)
        emu.column->Start();

    LineReader fifo;
    if (!fifoPath.empty()) {
        if (mkfifo(fifoPath.c_str(), 0600) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "owsim: cannot make %s: %s\n", fifoPath.c_str(), std::strerror(errno));
            emu.server.Stop();
            return 1;
        }
        // Read and write: the FIFO then never reads end of file when a
        // writer closes, and opening does not wait for one.
        fifo.fd = open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fifo.fd < 0) {
            std::fprintf(stderr, "owsim: cannot open %s\n", fifoPath.c_str());
            emu.server.Stop();
            return 1;
        }
    }

    // Printed after the links and the FIFO are in place, so a caller that has read this line can
    // use them at once. The flush matters when stdout is a pipe, which is fully buffered.
    std::printf("%s\n", emu.server.Path().c_str());
    std::fflush(stdout);

    LineReader in;
    in.fd = useStdin ? 0 : -1;
    bool quit = false;
    while (!quit) {
        // poll leaves revents 0 for a negative descriptor, so --no-stdin and an absent FIFO need
        // no branches. The array is built anew for each pass, so an EINTR leaves no old revents
        // behind.
        pollfd fds[3] = {{sigfd, POLLIN, 0}, {in.fd, POLLIN, 0}, {fifo.fd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            break;
        // FIFO lines run ahead of stdin lines from the same pass. POLLHUP counts for stdin because
        // a pipe whose writer has gone may report it without POLLIN. Lines gathered in that last
        // pass are still carried out.
        std::vector<std::string> lines;
        if (fds[2].revents & POLLIN)
            fifo.Pump(lines);
        // End of stdin: whoever drives us is gone.
        if ((fds[1].revents & (POLLIN | POLLHUP)) && !in.Pump(lines))
            quit = true;
        for (std::string& line : lines) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos)
                continue;
            // Blanks are not trimmed, so " quit" goes to emu.Command. The break drops the lines
            // behind quit.
            if (line == "quit") {
                quit = true;
                std::printf("ok\n");
                break;
            }
            std::printf("%s\n", emu.Command(line).c_str());
        }
        std::fflush(stdout);
    }
    // Stopped in the reverse order of the start: the column follows the board's relays, so it ends
    // before the board.
    if (emu.column)
        emu.column->Stop();
    if (emu.board)
        emu.board->Stop();
    emu.server.Stop();
    if (fifo.fd >= 0) {
        // This also removes a FIFO that existed before the start, since EEXIST was accepted above.
        close(fifo.fd);
        unlink(fifoPath.c_str());
    }
    return 0;
}
