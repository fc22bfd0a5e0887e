// The parallel port through ppdev, its system calls recorded by a test seam
// instead of a machine's port: which /dev/parportN the base address finds,
// the exclusive claim, the data register's byte, and the errors a missing
// or claimed port gives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>

#include <linux/ppdev.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "control/OutputLayer.h"
#include "control/Parport.h"

namespace {

// The calls as they were made, one line each.
std::vector<std::string> calls;
// The three values steer the recording functions below, which are plain functions and can reach
// them only as globals. SetUp sets them back to 0.
int failOpen = 0;        // errno of open, 0: it opens
int failClaim = 0;       // errno of PPCLAIM
int failData = 0;        // errno of PPWDATA
// Stands for the open port in the recorded lines, such as "PPCLAIM 57". It is not a real
// descriptor and must reach only the recording functions.
constexpr int FakeFd = 57;

std::string RequestName(unsigned long request)
{
    switch (request) {
    case PPEXCL: return "PPEXCL";
    case PPCLAIM: return "PPCLAIM";
    case PPRELEASE: return "PPRELEASE";
    case PPDATADIR: return "PPDATADIR";
    case PPWDATA: return "PPWDATA";
    // An unexpected request is recorded by number, so it shows up as a difference in the compared
    // lists.
    default: return "ioctl " + std::to_string(request);
    }
}

int RecordOpen(const char* path, int flags)
{
    // Only the access mode is recorded, with other flags masked out; whatever is not read-write
    // appears as "ro".
    calls.push_back(std::string("open ") + path + ((flags & O_ACCMODE) == O_RDWR ? " rw" : " ro"));
    if (failOpen) {
        errno = failOpen;
        return -1;
    }
    return FakeFd;
}

int RecordIoctl(int fd, unsigned long request, void* arg)
{
    std::string line = RequestName(request) + " " + std::to_string(fd);
    // The argument is read only for the two requests that are known to carry one, each with its
    // own type: a byte for PPWDATA, an int for PPDATADIR.
    if (request == PPWDATA) {
        char hex[8];
        std::snprintf(hex, sizeof hex, " %02X", *static_cast<unsigned char*>(arg));
        line += hex;
    }
    if (request == PPDATADIR) line += " " + std::to_string(*static_cast<int*>(arg));
    calls.push_back(line);
    // The call is already recorded at this point, so a refused claim or write still appears in the
    // expected lists.
    const int err = request == PPCLAIM ? failClaim : request == PPWDATA ? failData : 0;
    if (err) {
        errno = err;
        return -1;
    }
    return 0;
}

int RecordClose(int fd)
{
    calls.push_back("close " + std::to_string(fd));
    return 0;
}

class ParportTest : public ::testing::Test {
protected:
    ScratchFolder proc;
    PpdevSystem sys{RecordOpen, RecordIoctl, RecordClose};
    std::vector<std::string> messages;
    // Declared after messages and therefore destroyed before it, so a message sent while the layer
    // shuts down would still find a live vector.
    OutputLayer layer{[this](const std::string& text, uint8_t) { messages.push_back(text); }};

    void SetUp() override
    {
        calls.clear();
        failOpen = failClaim = failData = 0;
        // The trailing slash is needed, because port names are appended directly to both roots.
        sys.procRoot = proc.path() + "/";
        sys.devRoot = "/dev/";
    }
    // Imitates the kernel's entry for one port: a directory with a base-addr file, whose first
    // number is the address looked up.
    void Port(const std::string& name, const std::string& baseAddr)
    {
        mkdir((sys.procRoot + name).c_str(), 0755);
        WriteFileBytes(sys.procRoot + name + "/base-addr", baseAddr);
    }
    std::vector<std::string> Calls()
    {
        std::vector<std::string> c;
        // Taking the list also empties it, so each comparison covers only the calls made since the
        // last one.
        c.swap(calls);
        return c;
    }
};

TEST_F(ParportTest, TheBaseAddressFindsItsPortAmongTheKernelsList)
{
    Port("parport0", "632\t1656\n");
    Port("parport1", "888\t1912\n");
    Port("parport12", "956\t-1\n");
    mkdir((sys.procRoot + "default").c_str(), 0755);  // the timeslices, no port
    Port("parportx", "888\n");
    const auto ports = ListParports(sys.procRoot);
    // "default" and "parportx" are left out: a port needs a number after its name, even when the
    // address in its file would match.
    ASSERT_EQ(ports.size(), 3u);
    struct {
        uint16_t base;
        const char* device;
    } cases[] = {{888, "/dev/parport1"}, {632, "/dev/parport0"}, {956, "/dev/parport12"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        ParallelPortOutput port(c.base, sys);
        std::string reason;
        ASSERT_TRUE(port.Open(reason)) << reason;
        EXPECT_EQ(port.DevicePath(), c.device);
    }
}

TEST_F(ParportTest, ClaimedExclusivelyAndWrittenByteByByte)
{
    Port("parport0", "888\t1912\n");
    layer.Choose(std::make_unique<ParallelPortOutput>(888, sys), 0);
    ASSERT_TRUE(layer.DeviceAnswers());
    EXPECT_EQ(Calls(), (std::vector<std::string>{"open /dev/parport0 rw", "PPEXCL 57", "PPCLAIM 57", "PPDATADIR 57 0",
                                                 "PPWDATA 57 00"}))
        << "exclusive before the claim, every line off first";
    layer.Put(0x21, 100);
    layer.Put(0x21, 200);
    layer.Put(0x80, 300);
    layer.Put(0x80, 1300);  // the refresh
    // Four puts give three writes. The repeated 0x21 after 100 ms is dropped as unchanged, while
    // the repeated 0x80 is sent again 1000 ms after its last write.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"PPWDATA 57 21", "PPWDATA 57 80", "PPWDATA 57 80"}));
    auto* device = static_cast<ParallelPortOutput*>(layer.Device());
    // Describes a write that switches everything off, as descriptor, request and bytes, without
    // making it. The byte is 0 although 0x22 was passed in.
    const FatalOffWrite off = device->OffWrite(0x22);
    EXPECT_EQ(off.fd, FakeFd);
    EXPECT_EQ(off.request, static_cast<unsigned long>(PPWDATA));
    EXPECT_EQ(off.bytes[0], 0);
    layer.Shut();
    // The lines go off while the port is still claimed; after the release the write would no
    // longer be allowed.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"PPWDATA 57 00", "PPRELEASE 57", "close 57"}));
    EXPECT_TRUE(messages.empty());
}

TEST_F(ParportTest, NoSuchPortAndAClaimedPortAreSaidOnceWithTheReason)
{
    struct {
        const char* name;
        bool ports;  // the kernel knows ports 632 and 956
        int openErr, claimErr;
        const char* message;
        std::vector<std::string> calls;
    } cases[] = {
        {"no parallel port at all", false, 0, 0,
         "Не удалось открыть устройство вывода LPT (адрес 888): в системе нет параллельных портов (модуль parport_pc не "
         "загружен?)",
         {}},
        {"none at this address", true, 0, 0,
         "Не удалось открыть устройство вывода LPT (адрес 888): нет параллельного порта с этим адресом (есть: 632, 956)",
         {}},
        {"claimed by another program", true, 0, EBUSY,
         "Не удалось открыть устройство вывода LPT (адрес 888): порт занят другой программой или драйвером принтера (lp)",
         {"open /dev/parport2 rw", "PPEXCL 57", "PPCLAIM 57", "close 57"}},
        {"another's exclusive claim", true, 0, ENXIO,
         "Не удалось открыть устройство вывода LPT (адрес 888): порт занят другой программой или драйвером принтера (lp)",
         {"open /dev/parport2 rw", "PPEXCL 57", "PPCLAIM 57", "close 57"}},
        {"not in the lp group", true, EACCES, 0,
         "Не удалось открыть устройство вывода LPT (адрес 888): нет прав на /dev/parport2 (пользователь не в группе lp)",
         {"open /dev/parport2 rw"}},
        {"no ppdev", true, ENOENT, 0,
         "Не удалось открыть устройство вывода LPT (адрес 888): нет устройства /dev/parport2 (модуль ppdev не загружен?)",
         {"open /dev/parport2 rw"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so ports made for one do not appear in the next.
        ScratchFolder kernel;
        sys.procRoot = kernel.path() + "/";
        if (c.ports) {
            Port("parport0", "632\t1656\n");
            Port("parport1", "956\t-1\n");
            // The port at 888 exists only in the cases that fail at open or claim. In the others
            // the lookup finds no match, so no device is opened and the list of calls is empty.
            if (c.openErr || c.claimErr) Port("parport2", "888\t1912\n");
        }
        failOpen = c.openErr;
        failClaim = c.claimErr;
        calls.clear();
        messages.clear();
        // A layer of its own for each case, as the layer remembers that a failure was already
        // reported.
        OutputLayer l([this](const std::string& text, uint8_t) { messages.push_back(text); });
        l.Choose(std::make_unique<ParallelPortOutput>(888, sys), 0);
        EXPECT_FALSE(l.DeviceAnswers());
        // Taken before the puts below, whose retries would add calls of their own. After a refused
        // claim the descriptor is closed without PPRELEASE, since nothing was claimed.
        EXPECT_EQ(Calls(), c.calls);
        l.Put(0x01, 1000);  // tried again a second later, quietly
        l.Put(0x01, 2000);
        // One message for three attempts: the one in Choose and the two retries, 1000 ms apart.
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
        l.Choose(nullptr, 2100);
    }
}

TEST_F(ParportTest, APortLostWhileRunningIsOpenedAgainAndGetsTheState)
{
    Port("parport0", "888\t1912\n");
    layer.Choose(std::make_unique<ParallelPortOutput>(888, sys), 0);
    // Discards the calls made by the opening, so the next comparison starts with the failing
    // write.
    Calls();
    failData = ENODEV;  // a USB parallel adapter unplugged
    layer.Put(0x02, 100);
    // A failed write gives the port up at once, with release and close, so that the later attempt
    // can start from a fresh open.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"PPWDATA 57 02", "PPRELEASE 57", "close 57"}));
    EXPECT_EQ(messages, std::vector<std::string>{"Потеряна связь с устройством вывода LPT (адрес 888)"});
    failData = 0;
    layer.Put(0x02, 1100);
    // The reopened port gets the current state 02 as its first byte, without a 00 before it.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"open /dev/parport0 rw", "PPEXCL 57", "PPCLAIM 57", "PPDATADIR 57 0",
                                                 "PPWDATA 57 02"}));
    EXPECT_EQ(messages.back(), "Связь с устройством вывода LPT (адрес 888) восстановлена");
}

}  // namespace
