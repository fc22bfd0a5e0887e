// What the benchmarks on the emulated relay board share: the figures of a
// sample, the configuration id of an emulated thermometer, and the pty's own
// share of a frame's way to the board.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "OwSimBus.h"
#include "RelayBoard.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bus/OWire_Module.h"

namespace bench {

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
inline double P95(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 95 / 100)];
}
inline double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

inline int64_t MonoNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// The id Setting.ini gives the emulated thermometer with this ROM.
inline int64_t IdOf(const owsim::Rom& rom)
{
    OW_SN sn;
    sn.Type = rom[0];
    for (int i = 0; i < 6; ++i) sn.Number[i] = rom[1 + i];
    sn.CRC = rom[7];
    return SnToId(sn);
}

// Frames for `relay`, on and off in turn, written straight to a board of
// their own at 9600 baud: from the write to the board's time stamp, in ms.
// Empty when the board cannot be started.
inline std::vector<double> FrameTransportMs(uint8_t relay, int frames)
{
    owsim::RelayBoard bare(8);
    bare.SetLog([](const std::string&) {});
    std::vector<double> ms;
    std::string error;
    if (!bare.Start(&error)) return ms;
    const int fd = open(bare.Path().c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B9600);
    tcsetattr(fd, TCSANOW, &tio);
    for (int i = 0; i < frames; ++i) {
        const uint8_t on = uint8_t(i & 1);
        const uint8_t frame[4] = {0xA0, relay, on, uint8_t(0xA0 + relay + on)};
        const size_t before = bare.Events().size();
        const int64_t start = MonoNs();
        if (write(fd, frame, 4) != 4) break;
        bare.WaitUntil([&](const owsim::RelayBoard& b) { return b.Events().size() > before; }, 1000);
        ms.push_back(double(bare.Events().back().ns - start) / 1e6);
    }
    close(fd);
    bare.Stop();
    return ms;
}

}  // namespace bench
