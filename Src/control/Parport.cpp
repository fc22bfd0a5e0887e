/*
 * Drives the eight data lines of a parallel port through ppdev. Open looks the configured base
 * address up among the kernel's ports, opens the matching device node, claims it and turns the
 * lines to output; only then does the object count as open. Each Write is a single ioctl, and a
 * failed one marks the port lost until Close or Open clears the mark.
 */
#include "control/Parport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/ppdev.h>  // after sys/ioctl.h: it needs _IO

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// open and ioctl are variadic in C, so these wrappers give them the fixed signatures that
// PpdevSystem's pointers need.
int RealOpen(const char* path, int flags) { return ::open(path, flags); }
int RealIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int RealClose(int fd) { return ::close(fd); }

std::string PortList(const std::vector<ParportEntry>& ports)
{
    std::string list;
    for (const ParportEntry& p : ports) list += (list.empty() ? "" : ", ") + std::to_string(p.base);
    return list;
}

// Why an open or a claim failed, in the operator's words.
std::string OpenFailure(int err, const std::string& path)
{
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "нет устройства " + path + " (модуль ppdev не загружен?)";
    case EACCES:
    case EPERM:
        return "нет прав на " + path + " (пользователь не в группе lp)";
    default:
        return path + ": " + std::strerror(err);
    }
}

}  // namespace

// Only the three calls are given here; the two root paths keep the defaults from the struct.
const PpdevSystem& RealPpdev()
{
    static const PpdevSystem sys{RealOpen, RealIoctl, RealClose};
    return sys;
}

// An unreadable directory gives an empty list, and an entry without a usable address is skipped.
// procRoot must end in a slash, as names are appended directly.
std::vector<ParportEntry> ListParports(const std::string& procRoot)
{
    std::vector<ParportEntry> ports;
    DIR* dir = opendir(procRoot.c_str());
    if (!dir) return ports;
    while (const dirent* e = readdir(dir)) {
        // "parport0", "parport1", ...; "default" holds the timeslices.
        const char* name = e->d_name;
        if (std::strncmp(name, "parport", 7) != 0 || !name[7]) continue;
        int number = 0;
        bool digits = true;
        for (const char* c = name + 7; *c; ++c) {
            // The limit is tested before multiplying, so the number stays at 99999 or less and
            // cannot overflow: a sixth significant digit rejects the name.
            if (*c < '0' || *c > '9' || number > 9999) digits = false;
            else number = number * 10 + (*c - '0');
        }
        if (!digits) continue;
        // "888\t1912": the base and the ECP registers' base, both decimal.
        std::ifstream f(procRoot + name + "/base-addr");
        long base = -1;
        // The range is checked before the cast, which would turn 65536 into 0.
        if (!(f >> base) || base < 0 || base > 0xFFFF) continue;
        ports.push_back({number, static_cast<uint16_t>(base)});
    }
    closedir(dir);
    // readdir promises no order; sorting keeps the list in the operator's message steady.
    std::sort(ports.begin(), ports.end(), [](const ParportEntry& a, const ParportEntry& b) { return a.number < b.number; });
    return ports;
}

ParallelPortOutput::ParallelPortOutput(uint16_t base, const PpdevSystem& sys) : base_(base), sys_(sys) {}

ParallelPortOutput::~ParallelPortOutput() { Close(); }

std::string ParallelPortOutput::Name() const { return "LPT (адрес " + std::to_string(base_) + ")"; }

bool ParallelPortOutput::Open(std::string& reason)
{
    // Drops a descriptor from an earlier Open, which would otherwise leak. The port is then looked
    // up afresh, so one that returned under another number is still found by its base.
    Close();
    const std::vector<ParportEntry> ports = ListParports(sys_.procRoot);
    const auto it = std::find_if(ports.begin(), ports.end(), [&](const ParportEntry& p) { return p.base == base_; });
    if (it == ports.end()) {
        reason = ports.empty() ? "в системе нет параллельных портов (модуль parport_pc не загружен?)"
                               : "нет параллельного порта с этим адресом (есть: " + PortList(ports) + ")";
        return false;
    }
    path_ = sys_.devRoot + "parport" + std::to_string(it->number);
    const int fd = sys_.open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        reason = OpenFailure(errno, path_);
        return false;
    }
    // Exclusive: no printer driver (lp) nor another program may share the
    // lines, and a claim that cannot wait for anybody never blocks.
    int forward = 0;
    // PPEXCL must come before PPCLAIM, because ppdev applies it when the first claim registers the
    // device.
    if (sys_.ioctl(fd, PPEXCL, nullptr) != 0 || sys_.ioctl(fd, PPCLAIM, nullptr) != 0) {
        // Saved first, since close may overwrite errno.
        const int err = errno;
        sys_.close(fd);
        // After a claim ENXIO means the exclusive registration was refused, while from open it
        // means a missing device, so it is handled before OpenFailure.
        reason = err == EBUSY || err == ENXIO ? "порт занят другой программой или драйвером принтера (lp)"
                                              : OpenFailure(err, path_);
        return false;
    }
    // A bidirectional port left reading by someone else drives no lines.
    if (sys_.ioctl(fd, PPDATADIR, &forward) != 0) {
        const int err = errno;
        // The claim has succeeded by now, so this path has to release it as well.
        sys_.ioctl(fd, PPRELEASE, nullptr);
        sys_.close(fd);
        reason = OpenFailure(err, path_);
        return false;
    }
    fd_ = fd;
    lost_ = false;
    return true;
}

// Can be called repeatedly. It sends no off byte: a caller that wants the lines low writes 0
// first, as OutputLayer::Shut does.
void ParallelPortOutput::Close()
{
    if (fd_ >= 0) {
        sys_.ioctl(fd_, PPRELEASE, nullptr);
        sys_.close(fd_);
    }
    fd_ = -1;
    lost_ = false;
}

bool ParallelPortOutput::Write(uint8_t state, uint8_t, uint8_t)
{
    if (fd_ < 0 || lost_) return false;
    // The data register takes all eight lines at once.
    unsigned char byte = state;
    for (;;) {
        if (sys_.ioctl(fd_, PPWDATA, &byte) == 0) return true;
        // A signal only interrupts the call, so it is repeated; any other error counts as a loss.
        if (errno != EINTR) break;
    }
    // A USB parallel adapter unplugged, a port taken away: opened again later.
    lost_ = true;
    return false;
}

FatalOffWrite ParallelPortOutput::OffWrite(uint8_t) const
{
    FatalOffWrite off;
    // Only a copy of the number: after Close it may come to name another file, so the layer
    // publishes again after closing.
    off.fd = fd_;
    off.request = PPWDATA;
    off.count = 1;
    off.bytes[0] = 0;
    return off;
}
