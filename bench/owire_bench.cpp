// Times the 1-Wire operations on the emulator with its UART timing on, as
// ratios to the physical minimum of the same slots (10 bit times per byte:
// 1041.7 us for a reset at 9600 baud, 86.8 us for a slot at 115200 baud),
// and counts the serial exchanges of each operation.
//
// Second reference, measured in the same run: the bare round trip of one
// byte through a pty between two threads that do nothing else. Every
// exchange pays it whatever the driver does; "excess" is what an exchange
// costs beyond the physical slots and that floor, i.e. what the driver waits
// longer than its echo needs.
//
//   build/bench/owire_bench [iterations]
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "OwSimControl.h"
#include "bus/OWire_Module.h"

namespace {

constexpr int Port = OW_SensorPortId;
constexpr double ResetUs = 10e6 / 9600;
constexpr double SlotUs = 10e6 / 115200;

OW_SN Sn(const owsim::Rom& rom)
{
    OW_SN sn;
    sn.Type = rom[0];
    for (int i = 0; i < 6; ++i)
        sn.Number[i] = rom[1 + i];
    sn.CRC = rom[7];
    return sn;
}

double NowUs()
{
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

struct Row {
    const char* name;
    double physicalUs;
    int64_t expectExchanges;
    double goal;
    std::function<bool()> op;
    int iterations;
};

struct Result {
    double medianUs = 0, minUs = 0;
    double exchanges = 0;
    int failures = 0;
};

Result Measure(owsim::Emulator& emu, const Row& row)
{
    Result r;
    std::vector<double> times;
    for (int i = 0; i < 3; ++i)  // warm up
        row.op();
    emu.bus.ClearLog();
    for (int i = 0; i < row.iterations; ++i) {
        double t0 = NowUs();
        bool ok = row.op();
        times.push_back(NowUs() - t0);
        if (!ok)
            ++r.failures;
    }
    r.exchanges = double(emu.bus.GetCounters().exchanges) / row.iterations;
    std::sort(times.begin(), times.end());
    r.medianUs = times[times.size() / 2];
    r.minUs = times.front();
    return r;
}

// Median round trip of one byte through a fresh pty echoed by a thread.
double PtyFloorUs(int rounds)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0)
        return 0;
    int s = open(ptsname(m), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    tcgetattr(s, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    tcsetattr(s, TCSANOW, &t);
    fcntl(m, F_SETFL, O_NONBLOCK);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        uint8_t b[64];
        while (!stop) {
            pollfd p{m, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                ssize_t n = read(m, b, sizeof b);
                if (n > 0 && write(m, b, size_t(n)) < 0)
                    break;
            }
        }
    });
    std::vector<double> v;
    for (int i = 0; i < rounds; ++i) {
        uint8_t c = 0xFF;
        double t0 = NowUs();
        if (write(s, &c, 1) != 1)
            break;
        pollfd p{s, POLLIN, 0};
        poll(&p, 1, 1000);
        if (read(s, &c, 1) != 1)
            break;
        v.push_back(NowUs() - t0);
    }
    stop = true;
    echo.join();
    close(s);
    close(m);
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool SearchAll(size_t expect)
{
    OW_SN code;
    size_t n = 0;
    OW_SearchReset();
    while (OW_SearchNext(&code, Port))
        ++n;
    return n == expect && OW_LastError == OW_ErrLastDevice;
}

}  // namespace

int main(int argc, char** argv)
{
    const int iterations = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
    std::printf("command: %s %d\n", argv[0], iterations);

    owsim::Emulator emu;
    emu.server.SetUartTiming(true);
    std::vector<owsim::Rom> roms;
    for (int i = 0; i < 10; ++i) {
        roms.push_back(owsim::MakeRom(i % 2 ? 0x10 : 0x28, 0x100000 + uint64_t(i) * 0x10101));
        owsim::DeviceSpec d;
        d.rom = roms.back();
        d.tenths = 200 + i;
        emu.bus.AddDevice(d);
    }
    std::string error;
    if (!emu.server.Start(&error)) {
        std::fprintf(stderr, "emulator: %s\n", error.c_str());
        return 1;
    }
    OW_Init();
    if (!OW_Open(emu.server.Path().c_str(), Port)) {
        std::fprintf(stderr, "cannot open %s\n", emu.server.Path().c_str());
        return 1;
    }
    const OW_SN first = Sn(roms[0]);

    // Single-device bus for the one-device search; restored afterwards.
    std::vector<Row> rows = {
        // The reset waits for its echo itself; a speed change on each side.
        {"reset", ResetUs, 1, 1.5, [] { return OW_Reset(Port); }, iterations},
        {"select", ResetUs + 9 * 8 * SlotUs, 2, 1.2, [&] { return OW_Select(first, Port); }, iterations},
        {"read scratchpad", 10 * 8 * SlotUs, 1, 1.2,
         [] { uint8_t sp[9]; return OW_ReadScratchpad(sp, Port); }, iterations},
        {"convert start", 8 * SlotUs, 1, 1.2, [] { return OW_ConvertT(0, Port); }, iterations},
        // A pass: reset, command + two read slots, 63 x (direction + two
        // read slots), the last direction.
        {"search, 1 device", ResetUs + 200 * SlotUs, 66, 1.5, [] { return SearchAll(1); },
         std::max(5, iterations / 10)},
        {"search, 10 devices", 10 * (ResetUs + 200 * SlotUs), 10 * 66, 1.5,
         [] { return SearchAll(10); }, std::max(5, iterations / 50)},
    };

    const double floorBefore = PtyFloorUs(2000);
    std::printf("UART timing on; physical minimum = bytes x 10 bit times (9600 baud reset, 115200 baud slots)\n");
    std::printf("pty floor (bare 1-byte round trip, median): %.1f us\n", floorBefore);
    std::printf("%-20s %9s %9s %9s %6s %5s %9s %9s %9s %5s\n", "operation", "phys us", "median us", "min us",
                "ratio", "goal", "exchanges", "over/exch", "excess", "fails");
    bool allGood = true;
    for (const Row& row : rows) {
        if (std::string(row.name) == "search, 1 device") {
            for (size_t i = 1; i < roms.size(); ++i)
                emu.bus.RemoveDevice(roms[i]);
        }
        if (std::string(row.name) == "search, 10 devices") {
            for (size_t i = 1; i < roms.size(); ++i) {
                owsim::DeviceSpec d;
                d.rom = roms[i];
                emu.bus.AddDevice(d);
            }
        }
        Result r = Measure(emu, row);
        const double ratio = r.medianUs / row.physicalUs;
        // Time above the physical bus, spread over the exchanges, and what
        // is left of it after the pty's own round trip.
        const double over = (r.medianUs - row.physicalUs) / std::max(1.0, r.exchanges);
        const double excess = over - floorBefore;
        const bool good = ratio < row.goal && r.exchanges == double(row.expectExchanges) && r.failures == 0;
        std::printf("%-20s %9.1f %9.1f %9.1f %6.3f %5.2f %9.1f %9.1f %9.1f %5d%s\n", row.name, row.physicalUs,
                    r.medianUs, r.minUs, ratio, row.goal, r.exchanges, over, excess, r.failures,
                    good ? "" : "  <-- off goal");
        allGood = allGood && good;
    }
    OW_CloseAll();
    emu.server.Stop();
    std::printf("pty floor after the runs: %.1f us\n", PtyFloorUs(2000));
    std::printf("%s\n", allGood ? "all within goal" : "some figures off goal");
    return 0;
}
