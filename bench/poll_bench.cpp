// Times one PollStep on the emulator with its UART timing on, for 1, 5 and
// 20 eligible sensors, simultaneous and sequential, as a ratio to the
// physical bus minimum of the same slots, and measures the CPU time the
// polling thread spends on it.
//
// Physical minimum of a step: the emulator counts the resets and slots the
// step put on the bus; a reset is one byte at 9600 baud (10 bit times,
// 1041.7 us), a slot one byte at 115200 baud (86.8 us). The second ratio
// counts each reset as 2 ms, the fixed look of an earlier driver, for
// comparison; the driver now waits for the reset echo itself.
//
// CPU: CLOCK_THREAD_CPUTIME_ID of the polling thread alone. The emulator
// runs in this process on its own thread and spins up to 1.2 ms per echo to
// hold its UART timing; that thread is not the program's and is left out.
// The program polls once a second, so the CPU time of one step is its CPU
// time per second of monitoring.
//
//   build/bench/poll_bench [steps]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "OwSimControl.h"
#include "bus/OWire_Module.h"
#include "bus/Sensor.h"

namespace {

constexpr int Port = OW_SensorPortId;
constexpr double ResetUs = 10e6 / 9600;
constexpr double SlotUs = 10e6 / 115200;
constexpr double ResetLookUs = 2000;  // the driver's first look for a reset echo

double WallUs()
{
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

double ThreadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// User and system time of this thread (tick-sampled: good for sums only).
void ThreadUserSysUs(double* user, double* sys)
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    *user = double(u.ru_utime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec);
    *sys = double(u.ru_stime.tv_sec) * 1e6 + double(u.ru_stime.tv_usec);
}

OW_SN Sn(const owsim::Rom& rom)
{
    OW_SN sn;
    sn.Type = rom[0];
    for (int i = 0; i < 6; ++i) sn.Number[i] = rom[1 + i];
    sn.CRC = rom[7];
    return sn;
}

struct Figures {
    double wallUs = 0, physUs = 0, physLookUs = 0, cpuUs = 0, userUs = 0, sysUs = 0;
    double readWallUs = 0, readPhysUs = 0;  // the read phase alone
    double medianWallUs = 0;
    double exchanges = 0, resets = 0, slots = 0;
    int steps = 0;
    int failed = 0;  // sensors with an error after a step
};

Figures Run(owsim::Emulator& emu, int eligible, bool sequential, int steps)
{
    // The live set: the eligible sensors with roles, a role-less one and a
    // 0x22 device among them, which a step passes over.
    struct Sensors& live = ProgVar.Sensors;
    live.Sensor.clear();
    const std::vector<owsim::DeviceSpec> devices = emu.bus.Devices();
    int added = 0;
    for (const owsim::DeviceSpec& d : devices) {
        SensorParam s;
        s.SN = Sn(d.rom);
        const bool thermometer = IsThermometer(&s.SN);
        s.Use = thermometer && added < eligible ? uint8_t(1 + added % 5) : uint8_t(RoleNone);
        if (thermometer && added < eligible) ++added;
        if (thermometer) s.Flag |= FlagThermometer;
        live.Sensor.push_back(s);
    }
    ProgSetting.Sensor.Serial = sequential;
    ProgSetting.SensorsWindowOpen = 0;
    live.Flags |= RestartCycle;
    live.CurrentSensor = 0;

    for (int i = 0; i < 3; ++i) PollStep();  // past the restart step
    Figures f;
    std::vector<double> walls;
    emu.bus.ClearLog();
    double user0, sys0;
    ThreadUserSysUs(&user0, &sys0);
    for (int i = 0; i < steps; ++i) {
        const owsim::Counters before = emu.bus.GetCounters();
        const double c0 = ThreadCpuUs();
        const double t0 = WallUs();
        // PollStep's two phases, the read timed on its own.
        const owsim::Counters atRead = emu.bus.GetCounters();
        ReadTemperatures(live, !sequential, false);
        const double tRead = WallUs();
        const owsim::Counters afterRead = emu.bus.GetCounters();
        StartConversions(live, !sequential, false);
        const double wall = WallUs() - t0;
        f.readWallUs += tRead - t0;
        f.readPhysUs += double(afterRead.resets - atRead.resets) * ResetUs +
                        double(afterRead.scratchpadReads - atRead.scratchpadReads) * (72 + 8 + 72) * SlotUs;
        f.cpuUs += ThreadCpuUs() - c0;
        const owsim::Counters after = emu.bus.GetCounters();
        const double resets = double(after.resets - before.resets);
        const double slots = double(after.slots - before.slots);
        f.wallUs += wall;
        walls.push_back(wall);
        f.physUs += resets * ResetUs + slots * SlotUs;
        f.physLookUs += resets * std::max(ResetUs, ResetLookUs) + slots * SlotUs;
        f.resets += resets;
        f.slots += slots;
        f.exchanges += double(after.exchanges - before.exchanges);
        for (const SensorParam& s : live.Sensor) f.failed += (s.Flag & FlagError) ? 1 : 0;
    }
    double user1, sys1;
    ThreadUserSysUs(&user1, &sys1);
    f.userUs = user1 - user0;
    f.sysUs = sys1 - sys0;
    std::sort(walls.begin(), walls.end());
    f.medianWallUs = walls[walls.size() / 2];
    f.steps = steps;
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    const int steps = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    std::printf("command: %s %d\n", argv[0], steps);

    owsim::Emulator emu;
    emu.server.SetUartTiming(true);
    // 20 thermometers (every fourth a DS18S20), one role-less, one 0x22.
    for (int i = 0; i < 22; ++i) {
        owsim::DeviceSpec d;
        const uint8_t family = i == 21 ? 0x22 : (i % 4 == 3 ? 0x10 : 0x28);
        d.rom = owsim::MakeRom(family, 0x3000 + uint64_t(i) * 0x10203);
        d.tenths = 200 + 3 * i;
        emu.bus.AddDevice(d);
    }
    std::string error;
    if (!emu.server.Start(&error)) {
        std::fprintf(stderr, "emulator: %s\n", error.c_str());
        return 1;
    }
    OW_Init();
    ProgVar.Sensors.PortID = OW_Open(emu.server.Path().c_str(), Port);
    if (!ProgVar.Sensors.PortID) {
        std::fprintf(stderr, "cannot open %s\n", emu.server.Path().c_str());
        return 1;
    }

    std::printf("UART timing on; %d steps per row, back to back (conversions finish at once)\n", steps);
    std::printf("physical minimum = resets x 1041.7 us + slots x 86.8 us; 'with look' counts a reset as 2 ms\n");
    std::printf("%-13s %3s %7s %7s %9s %9s %6s %6s %8s %6s %6s %5s %6s %7s\n", "mode", "n", "resets", "slots", "phys us",
                "wall us", "ratio", "w/look", "cpu us", "cpu %", "sys %", "exch", "errors", "read x");
    bool good = true;
    for (bool sequential : {false, true}) {
        for (int n : {1, 5, 20}) {
            const Figures f = Run(emu, n, sequential, steps);
            const double ratio = f.wallUs / f.physUs;
            const double ratioLook = f.wallUs / f.physLookUs;
            const double cpuShare = 100.0 * f.cpuUs / f.wallUs;
            const double sysShare = f.userUs + f.sysUs > 0 ? 100.0 * f.sysUs / (f.userUs + f.sysUs) : 0;
            const double readRatio = f.readPhysUs > 0 ? f.readWallUs / f.readPhysUs : 0;
            std::printf("%-13s %3d %7.2f %7.1f %9.1f %9.1f %6.3f %6.3f %8.1f %5.1f%% %5.0f%% %5.1f %6d %7.3f\n",
                        sequential ? "sequential" : "simultaneous", n, f.resets / f.steps, f.slots / f.steps,
                        f.physUs / f.steps, f.wallUs / f.steps, ratio, ratioLook, f.cpuUs / f.steps, cpuShare,
                        sysShare, f.exchanges / f.steps, f.failed, readRatio);
            good = good && ratio < 1.2 && f.failed == 0;
        }
    }
    std::printf("wall and phys are means per step; cpu us per step = cpu us per second of monitoring;\n"
                "cpu %% = cpu / wall; sys %% = share of the cpu time spent in the kernel (pty work);\n"
                "read x = the read phase alone against its physical minimum (a reset and 152 slots a sensor:\n"
                "Match ROM, the code, Read Scratchpad, nine bytes; the driver's write-0 slot after them counts\n"
                "as time over)\n");
    std::printf("%s\n", good ? "all ratios under 1.2, no read errors" : "some figures off goal (ratio >= 1.2 or errors)");
    OW_CloseAll();
    emu.server.Stop();
    return 0;
}
