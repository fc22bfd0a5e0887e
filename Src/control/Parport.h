// The parallel port through Linux's ppdev: the /dev/parportN whose base
// address is LPT.Adr, claimed exclusively and written a byte at a time to
// its data register. No raw port I/O and no root: the user needs the `lp`
// group, which owns /dev/parport* on Debian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/OutputDevice.h"

// The system calls the device makes, and where it looks for the ports: the
// real ones by default; tests put recorders in their place.
struct PpdevSystem {
    int (*open)(const char* path, int flags) = nullptr;
    int (*ioctl)(int fd, unsigned long request, void* arg) = nullptr;
    int (*close)(int fd) = nullptr;
    std::string procRoot = "/proc/sys/dev/parport/";  // parportN/base-addr
    std::string devRoot = "/dev/";                    // parportN
};
const PpdevSystem& RealPpdev();

// The base address of each port the kernel knows, from
// procRoot + "parportN/base-addr" (its first number, decimal).
struct ParportEntry {
    int number;     // N of parportN
    uint16_t base;  // 888 for 0x378
};
std::vector<ParportEntry> ListParports(const std::string& procRoot);

class ParallelPortOutput final : public OutputDevice {
public:
    explicit ParallelPortOutput(uint16_t base, const PpdevSystem& sys = RealPpdev());
    ~ParallelPortOutput() override;
    ParallelPortOutput(const ParallelPortOutput&) = delete;
    ParallelPortOutput& operator=(const ParallelPortOutput&) = delete;

    std::string Name() const override;
    bool Open(std::string& reason) override;
    void Close() override;
    bool IsOpen() const override { return fd_ >= 0; }
    bool Write(uint8_t state, uint8_t changed, uint8_t urgent) override;
    bool Lost() const override { return lost_; }
    FatalOffWrite OffWrite(uint8_t urgent) const override;

    const std::string& DevicePath() const { return path_; }

private:
    uint16_t base_;
    PpdevSystem sys_;
    int fd_ = -1;
    bool lost_ = false;
    std::string path_;
};
