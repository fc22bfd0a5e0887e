// The column model at speed 600: what stepping one model hour costs, so that
// the control stage's tests of whole runs stay short.
//
//   in process   ColumnHost::Advance in the tool's ticks at speed 600 (12
//                model seconds each), the five role sensors set on the bus
//                after each: one model hour of heating, one of a column at
//                work with a valve open (the plates solved at every step)
//   tool         build/owsim --column: `column advance 3600` on its control
//                channel, reply to reply (one model hour, stepped at once)
//   tool, clock  build/owsim --column --speed 600 on its own clock: wall and
//                CPU time of the process while its model passes one hour
//
//   build/bench/column_bench [runs] [path to owsim]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OwSimControl.h"

extern char** environ;

namespace {

constexpr double TickAt600 = 12;  // the tool's 20 ms tick at speed 600
constexpr double HourS = 3600;
constexpr double GoalMs = 1000;

const char* const Roms[] = {"10A1B2C3040801", "28C0FFEE160302", "28C0FFEE160303", "28C0FFEE160304",
                            "28C0FFEE160305"};

double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

owsim::ColumnOptions Options()
{
    owsim::ColumnOptions o;
    for (int p = 0; p < owsim::ColumnPlaceCount; ++p)
        o.roles[size_t(p)] = owsim::ParseRom(Roms[p]);
    return o;
}

// One model hour in the tool's ticks; `warmS` first, unmeasured.
double InProcessHourMs(double warmS, uint8_t warmRelays, uint8_t relays)
{
    owsim::Emulator emu;
    for (const char* rom : Roms)
        emu.Command(std::string("add ") + rom);
    owsim::ColumnHost& host = emu.EnableColumn(Options());
    host.SetRelays(warmRelays);
    host.Advance(warmS);
    host.SetRelays(relays);
    const double start = NowMs();
    for (double t = 0; t < HourS; t += TickAt600)
        host.Advance(TickAt600);
    return NowMs() - start;
}

// The owsim tool as a child, driven over its stdin.
struct Tool {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string buffered;

    bool Start(const std::string& exe, const std::vector<std::string>& args)
    {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
        std::vector<std::string> argv{exe};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargs;
        for (std::string& a : argv)
            cargs.push_back(a.data());
        cargs.push_back(nullptr);
        const bool ok = posix_spawn(&pid, exe.c_str(), &fa, nullptr, cargs.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
        return ok && !Line(5000).empty();  // the pty path
    }
    std::string Line(int timeoutMs)
    {
        const double end = NowMs() + timeoutMs;
        for (;;) {
            const size_t nl = buffered.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffered.substr(0, nl);
                buffered.erase(0, nl + 1);
                return line;
            }
            const int left = int(end - NowMs());
            pollfd pfd{out, POLLIN, 0};
            if (left <= 0 || poll(&pfd, 1, left) <= 0)
                return "";
            char buf[4096];
            const ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                return "";
            buffered.append(buf, size_t(n));
        }
    }
    std::string Command(const std::string& line, int timeoutMs = 10000)
    {
        const std::string text = line + "\n";
        if (write(in, text.data(), text.size()) != ssize_t(text.size()))
            return "";
        return Line(timeoutMs);
    }
    // User plus system time of the child so far, in ms.
    double CpuMs() const
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::atof(field.c_str());
            if (i == 15)
                stime = std::atof(field.c_str());
        }
        return (utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }
    ~Tool()
    {
        if (pid > 0) {
            Command("quit", 2000);
            close(in);
            int status;
            waitpid(pid, &status, 0);
        }
        if (out >= 0)
            close(out);
    }
};

double Field(const std::string& reply, const std::string& key)
{
    const size_t at = reply.find(" " + key + "=");
    return at == std::string::npos ? -1 : std::atof(reply.c_str() + at + key.size() + 2);
}

std::vector<std::string> ToolArgs(const char* speed)
{
    std::vector<std::string> args{"--column", "--speed", speed};
    for (int p = 0; p < owsim::ColumnPlaceCount; ++p) {
        args.push_back("--device");
        args.push_back(Roms[p]);
        args.push_back("--role");
        args.push_back(std::string(owsim::PlaceName(owsim::ColumnPlace(p))) + "=" + Roms[p]);
    }
    return args;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string exe;
    if (argc > 2) {
        exe = argv[2];
    } else {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        exe = std::string(self, size_t(std::max<ssize_t>(n, 0)));
        exe = exe.substr(0, exe.rfind('/')) + "/../owsim";
    }
    std::printf("command: build/bench/column_bench %d\n", runs);
    std::printf("one model hour at speed 600 (ticks of %.0f model s); medians of %d runs; goal under %.0f ms\n\n",
                TickAt600, runs, GoalMs);
    std::printf("%-46s %10s %10s   %s\n", "what", "wall ms", "cpu ms", "goal");

    using F = owsim::ColumnFunction;
    const uint8_t heat = owsim::RelaysFor({F::Rectification});
    const uint8_t body = owsim::RelaysFor({F::Rectification, F::ValveSpirit});
    auto report = [](const char* what, double wall, double cpu, bool goal) {
        char cpuText[16] = "-";
        if (cpu >= 0)
            std::snprintf(cpuText, sizeof cpuText, "%.1f", cpu);
        std::printf("%-46s %10.1f %10s   %s\n", what, wall, cpuText,
                    goal ? (wall < GoalMs ? "met" : "MISSED") : "");
    };

    std::vector<double> heating, working;
    for (int i = 0; i < runs; ++i) {
        heating.push_back(InProcessHourMs(0, 0, heat));
        working.push_back(InProcessHourMs(70 * 60, heat, body));
    }
    report("in process, the heating hour", Median(heating), -1, true);
    report("in process, the column at work, valve open", Median(working), -1, true);

    std::vector<double> advance, advanceCpu;
    for (int i = 0; i < runs; ++i) {
        Tool tool;
        if (!tool.Start(exe, ToolArgs("1"))) {
            std::fprintf(stderr, "cannot start %s\n", exe.c_str());
            return 1;
        }
        tool.Command("relays " + std::to_string(heat));
        tool.Command("column advance 4200");  // boiling, the column settled
        tool.Command("relays " + std::to_string(body));
        const double cpu0 = tool.CpuMs();
        const double start = NowMs();
        const std::string reply = tool.Command("column advance 3600");
        advance.push_back(NowMs() - start);
        advanceCpu.push_back(tool.CpuMs() - cpu0);
        if (Field(reply, "t") < 7800) {
            std::fprintf(stderr, "unexpected reply: %s\n", reply.c_str());
            return 1;
        }
    }
    report("tool, `column advance 3600`, valve open", Median(advance), Median(advanceCpu), true);

    // On its own clock a model hour takes 3600 / 600 = 6 s by definition;
    // what counts is the share of a core it needs for that.
    Tool tool;
    if (!tool.Start(exe, ToolArgs("600"))) {
        std::fprintf(stderr, "cannot start %s\n", exe.c_str());
        return 1;
    }
    tool.Command("relays " + std::to_string(heat));
    double t0 = -1;
    while (t0 < 4200) {  // boiling, the column settled
        usleep(20000);
        t0 = Field(tool.Command("column"), "t");
    }
    tool.Command("relays " + std::to_string(body));
    t0 = Field(tool.Command("column"), "t");
    const double cpu0 = tool.CpuMs();
    const double start = NowMs();
    double t = t0;
    while (t < t0 + HourS) {
        usleep(20000);
        t = Field(tool.Command("column"), "t");
    }
    const double wall = NowMs() - start, cpu = tool.CpuMs() - cpu0;
    report("tool on its clock at --speed 600, valve open", wall, cpu, false);
    std::printf("\n  on its clock: %.1f model s per wall s (speed 600 asked), %.1f %% of one core\n",
                (t - t0) / (wall / 1000), 100 * cpu / wall);
    return 0;
}
