// The station on three serial links to the emulated bus, in one run: a
// pseudo-terminal with UART timing ("pty"), and the USB adapter model on top
// of it with 1 ms frames (a USB serial chip at latency 1) and 16 ms frames
// (an FTDI chip at its default latency timer). Per link: the time and the
// exchanges of a 5-sensor polling step, of a 20-sensor step with the sensors
// window open (every thermometer polled), of a search of 10 devices
// (ScanBus), and of Debian's digitemp searching the same 10 devices on the
// same link (digitemp_DS9097 -i), the peer the search is measured against.
//
// "wire" is the physical bus time of what the emulator saw: 10 bit times per
// byte, 1041.7 us per reset at 9600 baud, 86.8 us per slot at 115200 baud.
//
//   build/bench/usb_bench [steps] [frame ms...]     (default frames: 0 1 16)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "OwSimControl.h"
#include "bus/OWire_Module.h"
#include "bus/Sensor.h"

// Three emulated buses of 5, 20 and 10 devices stay up for the whole run, and for each frame time
// the program's port is opened on one after another. LiveSet fills the program's global sensor set
// from the open bus, and Measure times an operation and works out its wire time from the bus
// counters before and after it. Print sets each median against its goal. The port has to be open
// before LiveSet, which already polls, and is closed before the next bus or digitemp takes its
// turn.
extern char** environ;

namespace {

constexpr int Port = OW_SensorPortId;
constexpr double ResetUs = 10e6 / 9600;
constexpr double SlotUs = 10e6 / 115200;
const char* Digitemp = "/usr/bin/digitemp_DS9097";

double WallUs()
{
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

// The ROM's byte order is family code, six serial bytes, CRC; the CRC is copied as it comes, not
// checked.
OW_SN Sn(const owsim::Rom& rom)
{
    OW_SN sn;
    sn.Type = rom[0];
    for (int i = 0; i < 6; ++i) sn.Number[i] = rom[1 + i];
    sn.CRC = rom[7];
    return sn;
}

// Mixed kinds of figure: the wall time is a median, wire time and exchanges are means per run, and
// errors is a total over the runs.
struct Figure {
    double wallUs = 0;  // median
    double wireUs = 0;
    double exchanges = 0;
    int errors = 0;
};

// The operation returns true on success; a failed run is counted in errors, yet its time and
// traffic stay in the figures. At least one run is required, since the median reads an element and
// the means divide by the count.
template <class F>
Figure Measure(owsim::Emulator& emu, int runs, F&& op)
{
    std::vector<double> walls;
    Figure f;
    emu.bus.ClearLog();
    for (int i = 0; i < runs; ++i) {
        const owsim::Counters before = emu.bus.GetCounters();
        const double t0 = WallUs();
        f.errors += op() ? 0 : 1;
        walls.push_back(WallUs() - t0);
        const owsim::Counters after = emu.bus.GetCounters();
        f.wireUs += double(after.resets - before.resets) * ResetUs + double(after.slots - before.slots) * SlotUs;
        f.exchanges += double(after.exchanges - before.exchanges);
    }
    std::sort(walls.begin(), walls.end());
    // For an even count this is the upper of the two middle values: 10 runs give walls[5], the
    // sixth shortest.
    f.wallUs = walls[walls.size() / 2];
    f.wireUs /= runs;
    f.exchanges /= runs;
    return f;
}

// The live set: the bus's devices, the first `roles` of them with a role.
void LiveSet(owsim::Emulator& emu, int roles, bool windowOpen)
{
    struct Sensors& live = ProgVar.Sensors;
    live.Sensor.clear();
    int n = 0;
    for (const owsim::DeviceSpec& d : emu.bus.Devices()) {
        SensorParam s;
        s.SN = Sn(d.rom);
        // Roles cycle through 1 to 5. With 20 devices and roles = 5, devices 0 to 4 get roles 1 to
        // 5 and the other 15 get none, so their polling depends on the open window.
        s.Use = n < roles ? uint8_t(1 + n % 5) : uint8_t(RoleNone);
        // Set without looking at the family code, which holds because Description makes only
        // families 0x10 and 0x28.
        s.Flag = FlagThermometer;
        live.Sensor.push_back(s);
        ++n;
    }
    ProgSetting.Sensor.Serial = 0;
    ProgSetting.SensorsWindowOpen = windowOpen;
    live.Flags |= RestartCycle;
    live.CurrentSensor = 0;
    for (int i = 0; i < 2; ++i) PollStep();  // past the restart step
}

// A step fails as a whole: one sensor with an error or several add the same single error to the
// figure.
bool StepOk()
{
    if (!PollStep()) return false;
    for (const SensorParam& s : ProgVar.Sensors.Sensor)
        if (s.Flag & FlagError) return false;
    return true;
}

std::string Description(int devices, uint64_t seed)
{
    std::string text;
    for (int i = 0; i < devices; ++i) {
        // The product wraps modulo 2^64 and the shift leaves its upper 48 bits, the size of a
        // ROM's serial number. A given seed yields the same devices in every run, so the search
        // walks the same tree each time.
        const uint64_t serial = (seed * (i + 1) * 0x9E3779B97F4A7C15ull) >> 16;
        text += owsim::RomText(owsim::MakeRom(i % 4 == 3 ? 0x10 : 0x28, serial & 0xFFFFFFFFFFFFull)) + " " +
                std::to_string(200 + 7 * i) + "\n";
    }
    return text;
}

// The measured time covers the whole process, from spawn to exit, not the bus search alone.
// Success means a normal exit with code 0.
bool RunDigitemp(const std::string& port, const std::string& conf)
{
    const char* argv[] = {Digitemp, "-q", "-i", "-s", port.c_str(), "-c", conf.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Both output streams are discarded so that they don't break into the table.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawn(&pid, Digitemp, &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One bus with its own server and path. If the description doesn't load, the server isn't started;
// ok tells main whether the bus can be used.
struct Emu {
    owsim::Emulator emu;
    bool ok = false;
    explicit Emu(const std::string& description)
    {
        std::string error;
        ok = owsim::LoadDescription(emu, description, &error) && emu.server.Start(&error);
        if (!ok) std::fprintf(stderr, "emulator: %s\n", error.c_str());
        emu.server.SetUartTiming(true);
    }
};

// A goalUs of 0 or less means no verdict: the goal text is printed alone. Otherwise the median
// wall time is compared with it, equality counting as met.
void Print(const char* link, const char* what, const Figure& f, double goalUs, const char* goalText)
{
    std::printf("%-5s %-26s %10.1f %10.1f %6.2f %9.1f %4d   %s%s\n", link, what, f.wallUs / 1000, f.wireUs / 1000,
                f.wireUs > 0 ? f.wallUs / f.wireUs : 0.0, f.exchanges, f.errors, goalText,
                goalUs <= 0 ? "" : (f.wallUs <= goalUs ? " (met)" : " (MISSED)"));
}

}  // namespace

int main(int argc, char** argv)
{
    // Text that isn't a number reads as 0 and is raised to 1, which keeps Measure's need for at
    // least one run.
    const int steps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::printf("command:");
    for (int i = 0; i < argc; ++i) std::printf(" %s", argv[i]);
    std::printf("\n");
    std::printf("UART timing on; 'wire' = resets x 1.0417 ms + slots x 0.0868 ms; times are medians of %d runs\n"
                "(searches: of 3 runs, digitemp on 16 ms of 1); 'x' = time / wire; exchanges = host writes\n"
                "answered as one burst\n\n",
                steps);
    const bool haveDigitemp = access(Digitemp, X_OK) == 0;
    // mkdtemp writes the final name into this array, so it can't be a string literal.
    char dir[] = "/tmp/usb_bench.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string conf = std::string(dir) + "/digitemp.conf";

    Emu five(Description(5, 5)), twenty(Description(20, 20)), ten(Description(10, 10));
    if (!five.ok || !twenty.ok || !ten.ok) return 1;

    std::printf("%-5s %-26s %10s %10s %6s %9s %4s   %s\n", "link", "operation", "time ms", "wire ms", "x", "exchanges",
                "err", "goal");
    std::vector<int> frames;
    // A negative frame time becomes 0, which selects the plain pty row.
    for (int i = 2; i < argc; ++i) frames.push_back(std::max(0, std::atoi(argv[i])));
    if (frames.empty()) frames = {0, 1, 16};
    for (int frameMs : frames) {
        char link[16];
        if (frameMs == 0) std::snprintf(link, sizeof link, "pty");
        else std::snprintf(link, sizeof link, "%d ms", frameMs);
        for (Emu* e : {&five, &twenty, &ten}) e->emu.server.SetUsbFrameMs(frameMs);

        OW_Init();
        if (!(ProgVar.Sensors.PortID = OW_Open(five.emu.server.Path().c_str(), Port))) return 1;
        LiveSet(five.emu, 5, false);
        const Figure f5 = Measure(five.emu, steps, StepOk);
        OW_CloseAll();

        if (!(ProgVar.Sensors.PortID = OW_Open(twenty.emu.server.Path().c_str(), Port))) return 1;
        LiveSet(twenty.emu, 5, true);
        const Figure f20 = Measure(twenty.emu, steps, StepOk);
        OW_CloseAll();

        if (!OW_Open(ten.emu.server.Path().c_str(), Port)) return 1;
        std::vector<OW_SN> found;
        const Figure fs = Measure(ten.emu, 3, [&] {
            // Only the number of devices found is checked, not their ROMs.
            ScanBus(found);
            return found.size() == 10;
        });
        OW_CloseAll();

        // Stays all zero without digitemp; the search row then gets a goal of 0, hence no verdict.
        Figure fd;
        if (haveDigitemp)
            fd = Measure(ten.emu, frameMs == 16 ? 1 : 3, [&] { return RunDigitemp(ten.emu.server.Path(), conf); });

        char goal[96];
        // On the pty the limit follows the wire time just measured: 100 ms of wire would allow 105
        // ms. Frame times other than 0 and 16 have no goal here.
        Print(link, "5-sensor step", f5, frameMs == 16 ? 600000 : frameMs == 0 ? 1.05 * f5.wireUs : 0,
              frameMs == 16 ? "under 600 ms" : frameMs == 0 ? "within 1.05 x wire" : "");
        std::snprintf(goal, sizeof goal, "%s", frameMs == 1 ? "within 1.3 x 20 x 22.2 ms = 577 ms" : "");
        Print(link, "20-sensor step, window open", f20, frameMs == 1 ? 1.3 * 20 * 22200 : 0, goal);
        // The exchanges are a mean per search; a 1-Wire search finds one device a pass, so ten
        // devices make ten passes.
        std::snprintf(goal, sizeof goal, "%s %.0f ms; %.1f exchanges a pass",
                      frameMs == 0 ? "no slower than digitemp's" : "under 0.5 x digitemp's =",
                      frameMs == 0 ? fd.wallUs / 1000 : 0.5 * fd.wallUs / 1000, fs.exchanges / 10);
        Print(link, "search of 10 (ScanBus)", fs, haveDigitemp ? (frameMs == 0 ? fd.wallUs : 0.5 * fd.wallUs) : 0,
              goal);
        if (haveDigitemp) Print(link, "digitemp_DS9097 -i of 10", fd, 0, "the peer");
        else std::printf("%-5s digitemp_DS9097 not installed\n", link);
    }
    // The directory must be empty for rmdir, so the configuration file goes first.
    unlink(conf.c_str());
    rmdir(dir);
    return 0;
}
