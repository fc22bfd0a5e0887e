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
// Then the peers, one after another on the same emulated bus of ten
// thermometers, in the same run: this driver, owserver (OWFS) with its
// passive adapter (--passive, 8-bit slots: the emulator's UART is 8N1), and
// digitemp_DS9097.
// - Read phase: one sensor's last conversion read, per sensor. The physical
//   minimum is a reset and 152 slots (Match ROM, the code, Read Scratchpad,
//   nine bytes); this driver also sends one write-0 slot that shows the read
//   was not shifted. owserver reads /uncached/<id>/latesttemp over its own
//   protocol on loopback; digitemp has no read without a conversion, so it
//   is set against this driver's start and read ("convert and read",
//   digitemp -a -r 0, per sensor, its process start included).
// - Search: one pass per device, the whole bus listed (this driver's
//   OW_SearchNext to the end, owserver's listing of /uncached, digitemp -w;
//   also digitemp -i, which lists the bus and writes its configuration).
// "wire" is the physical time of the resets and slots each one put on the
// bus, as the emulator counted them.
//
//   build/bench/owire_bench [iterations]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "OwSimControl.h"
#include "bus/OWire_Module.h"

extern char** environ;

namespace {

constexpr int Port = OW_SensorPortId;
constexpr double ResetUs = 10e6 / 9600;
constexpr double SlotUs = 10e6 / 115200;
// One sensor's read, as the wire needs it: a reset, Match ROM and the code,
// Read Scratchpad and nine bytes.
constexpr double ReadMinUs = ResetUs + (72 + 8 + 72) * SlotUs;
// A start: a reset, Match ROM and the code, Convert T.
constexpr double StartMinUs = ResetUs + (72 + 8) * SlotUs;
// A search pass: a reset, the command, 64 x (bit, complement, direction).
constexpr double PassMinUs = ResetUs + (8 + 64 * 3) * SlotUs;
const char* Owserver = "/usr/bin/owserver";
const char* Digitemp = "/usr/bin/digitemp_DS9097";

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
    double wireUs = 0;  // per run, from the emulator's counters
    int failures = 0;
};

Result Measure(owsim::Emulator& emu, const std::function<bool()>& op, int iterations, int warmUp = 3)
{
    Result r;
    std::vector<double> times;
    for (int i = 0; i < warmUp; ++i)
        op();
    emu.bus.ClearLog();
    for (int i = 0; i < iterations; ++i) {
        double t0 = NowUs();
        bool ok = op();
        times.push_back(NowUs() - t0);
        if (!ok)
            ++r.failures;
    }
    const owsim::Counters c = emu.bus.GetCounters();
    r.exchanges = double(c.exchanges) / iterations;
    r.wireUs = (double(c.resets) * ResetUs + double(c.slots) * SlotUs) / iterations;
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

// ---- peers ---------------------------------------------------------------

pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

bool RunTool(const std::vector<std::string>& args)
{
    const pid_t pid = Spawn(args);
    if (pid < 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// A client of owserver's own protocol: six big-endian words (version,
// payload length, message type, flags, size, offset), then the path. The
// connection is kept (the persistence flag) when the server grants it.
class OwClient {
public:
    explicit OwClient(int port) : port_(port) {}
    ~OwClient() { Close(); }
    OwClient(const OwClient&) = delete;
    OwClient& operator=(const OwClient&) = delete;

    static constexpr int32_t Read = 2, DirAll = 7;

    bool Request(int32_t type, const std::string& path, std::string* data)
    {
        if (fd_ < 0 && !Connect())
            return false;
        constexpr int32_t Flags = 0x100 | 0x04;  // owserver's own client, keep the connection
        const int32_t head[6] = {0, int32_t(path.size() + 1), type, Flags, 65536, 0};
        std::string msg(24, '\0');
        for (int i = 0; i < 6; ++i) {
            const uint32_t be = htonl(uint32_t(head[i]));
            std::memcpy(&msg[size_t(4 * i)], &be, 4);
        }
        msg += path;
        msg += '\0';
        if (send(fd_, msg.data(), msg.size(), MSG_NOSIGNAL) != ssize_t(msg.size()))
            return Fail();
        for (;;) {
            uint32_t reply[6];
            if (!ReadAll(reply, sizeof reply))
                return Fail();
            const int32_t payload = int32_t(ntohl(reply[1]));
            const int32_t ret = int32_t(ntohl(reply[2]));
            const int32_t flags = int32_t(ntohl(reply[3]));
            if (payload == -1)
                continue;  // "still working"
            std::string body(size_t(std::max(payload, 0)), '\0');
            if (payload > 0 && !ReadAll(body.data(), body.size()))
                return Fail();
            if (!(flags & 0x04))
                Close();  // not granted: the server closes
            if (ret < 0)
                return false;
            *data = body;
            return true;
        }
    }

private:
    bool Connect()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return Fail();
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }
    bool ReadAll(void* buffer, size_t count)
    {
        auto* p = static_cast<char*>(buffer);
        while (count > 0) {
            pollfd pfd{fd_, POLLIN, 0};
            if (poll(&pfd, 1, 10000) <= 0)
                return false;
            const ssize_t n = recv(fd_, p, count, 0);
            if (n <= 0)
                return false;
            p += n;
            count -= size_t(n);
        }
        return true;
    }
    bool Fail()
    {
        Close();
        return false;
    }
    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    int port_;
    int fd_ = -1;
};

// "28.D4C3B2A10000": the family, then the serial number in bus order.
std::string OwfsName(const owsim::Rom& rom)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X.%02X%02X%02X%02X%02X%02X", rom[0], rom[1], rom[2], rom[3], rom[4],
                  rom[5], rom[6]);
    return text;
}

struct Peer {
    const char* who;
    const char* what;
    Result r;
    double perUs;     // time per sensor or per device found
    double minUs;     // the physical minimum of the same work
    double wirePer;   // the wire time it used, per sensor or device
    bool ran = false;
};

void PrintPeer(const Peer& p)
{
    if (!p.ran) {
        std::printf("%-10s %-22s (not run)\n", p.who, p.what);
        return;
    }
    std::printf("%-10s %-22s %10.1f %10.1f %10.1f %7.3f %7.3f %9.1f %5d\n", p.who, p.what, p.perUs, p.wirePer, p.minUs,
                p.perUs / p.minUs, p.wirePer > 0 ? p.perUs / p.wirePer : 0.0, p.r.exchanges, p.r.failures);
}

}  // namespace

int main(int argc, char** argv)
{
    const int iterations = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
    setvbuf(stdout, nullptr, _IOLBF, 0);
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
    const std::string pty = emu.server.Path();
    OW_Init();
    if (!OW_Open(pty.c_str(), Port)) {
        std::fprintf(stderr, "cannot open %s\n", pty.c_str());
        return 1;
    }
    const OW_SN first = Sn(roms[0]);
    uint8_t pad[9];

    std::vector<Row> rows = {
        // The reset waits for its echo itself; a speed change on each side.
        {"reset", ResetUs, 1, 1.5, [] { return OW_Reset(Port); }, iterations},
        {"select", ResetUs + 9 * 8 * SlotUs, 2, 1.2, [&] { return OW_Select(first, Port); }, iterations},
        {"read scratchpad", 81 * SlotUs, 1, 1.2, [&] { return OW_ReadScratchpad(pad, Port); }, iterations},
        {"convert start", 8 * SlotUs, 1, 1.2, [] { return OW_ConvertT(0, Port); }, iterations},
        {"select and read", ReadMinUs + SlotUs, 2, 1.05,
         [&] { return OW_SelectAndReadScratchpad(first, pad, Port) && OW_ScratchpadSound(pad); }, iterations},
        {"select and convert", StartMinUs, 2, 1.05, [&] { return OW_SelectAndConvertT(first, Port); }, iterations},
        // A pass: reset, command + two read slots, 63 x (direction + two
        // read slots), the last direction.
        {"search, 1 device", PassMinUs, 66, 1.5, [] { return SearchAll(1); }, std::max(5, iterations / 10)},
        {"search, 10 devices", 10 * PassMinUs, 10 * 66, 1.5, [] { return SearchAll(10); },
         std::max(5, iterations / 50)},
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
                d.tenths = 200 + int(i);
                emu.bus.AddDevice(d);
            }
        }
        Result r = Measure(emu, row.op, row.iterations);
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
    std::printf("pty floor after the runs: %.1f us\n", PtyFloorUs(2000));

    // ---- the peers, on the same ten thermometers ----
    const int rounds = std::max(5, iterations / 10);
    const double n = double(roms.size());
    for (const owsim::Rom& r : roms)  // every scratchpad holds a conversion
        OW_SelectAndConvertT(Sn(r), Port);
    Peer ownRead{"selvar", "read phase", {}, 0, ReadMinUs, 0};
    ownRead.r = Measure(emu, [&] {
        bool ok = true;
        for (const owsim::Rom& r : roms)
            ok = OW_SelectAndReadScratchpad(Sn(r), pad, Port) && OW_ScratchpadSound(pad) && ok;
        return ok;
    }, rounds);
    Peer ownBoth{"selvar", "convert and read", {}, 0, StartMinUs + ReadMinUs, 0};
    ownBoth.r = Measure(emu, [&] {
        bool ok = true;
        for (const owsim::Rom& r : roms)
            ok = OW_SelectAndConvertT(Sn(r), Port) && OW_SelectAndReadScratchpad(Sn(r), pad, Port) &&
                 OW_ScratchpadSound(pad) && ok;
        return ok;
    }, rounds);
    Peer ownSearch{"selvar", "search, per device", {}, 0, PassMinUs, 0};
    ownSearch.r = Measure(emu, [&] { return SearchAll(roms.size()); }, std::max(3, rounds / 4));
    for (Peer* p : {&ownRead, &ownBoth, &ownSearch}) {
        p->perUs = p->r.medianUs / n;
        p->wirePer = p->r.wireUs / n;
        p->r.exchanges /= n;
        p->ran = true;
    }
    OW_CloseAll();

    Peer owRead{"owserver", "read phase", {}, 0, ReadMinUs, 0};
    Peer owSearch{"owserver", "search, per device", {}, 0, PassMinUs, 0};
    if (access(Owserver, X_OK) == 0) {
        const int tcp = FreeLoopbackPort();
        const pid_t server = Spawn({Owserver, "--passive=" + pty, "--8bit", "-p", "127.0.0.1:" + std::to_string(tcp),
                                    "--foreground", "--error_level=0"});
        OwClient client(tcp);
        std::string data;
        bool up = false;
        for (int i = 0; i < 100 && server > 0 && !(up = client.Request(OwClient::DirAll, "/uncached", &data)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (up) {
            std::vector<std::string> names;
            for (const owsim::Rom& r : roms)
                names.push_back("/uncached/" + OwfsName(r) + "/latesttemp");
            owRead.r = Measure(emu, [&] {
                bool ok = true;
                for (const std::string& name : names)
                    ok = client.Request(OwClient::Read, name, &data) && ok;
                return ok;
            }, rounds);
            owSearch.r = Measure(emu, [&] {
                return client.Request(OwClient::DirAll, "/uncached", &data) &&
                       std::count(data.begin(), data.end(), '.') >= long(roms.size());
            }, std::max(3, rounds / 4));
            for (Peer* p : {&owRead, &owSearch}) {
                p->perUs = p->r.medianUs / n;
                p->wirePer = p->r.wireUs / n;
                p->r.exchanges /= n;
                p->ran = true;
            }
        } else {
            std::fprintf(stderr, "owserver did not answer on port %d\n", tcp);
        }
        if (server > 0) {
            // owserver in the foreground may not end on SIGTERM while it
            // holds the port; give it a moment, then end it.
            kill(server, SIGTERM);
            int status = 0;
            for (int i = 0; i < 40 && waitpid(server, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (waitpid(server, &status, WNOHANG) == 0) {
                kill(server, SIGKILL);
                waitpid(server, &status, 0);
            }
        }
    }

    Peer dtBoth{"digitemp", "convert and read", {}, 0, StartMinUs + ReadMinUs, 0};
    Peer dtSearch{"digitemp", "search, per device", {}, 0, PassMinUs, 0};
    Peer dtInit{"digitemp", "search -i, per device", {}, 0, PassMinUs, 0};
    char dir[] = "/tmp/owire_bench.XXXXXX";
    if (access(Digitemp, X_OK) == 0 && mkdtemp(dir)) {
        const std::string conf = std::string(dir) + "/digitemp.conf";
        if (RunTool({Digitemp, "-q", "-i", "-s", pty, "-c", conf})) {
            const int runs = std::max(3, rounds / 4);
            dtBoth.r = Measure(emu, [&] { return RunTool({Digitemp, "-q", "-a", "-r", "0", "-c", conf}); }, runs, 1);
            dtSearch.r = Measure(emu, [&] { return RunTool({Digitemp, "-q", "-w", "-s", pty, "-c", conf}); }, runs, 1);
            dtInit.r = Measure(emu, [&] { return RunTool({Digitemp, "-q", "-i", "-s", pty, "-c", conf}); }, runs, 1);
            for (Peer* p : {&dtBoth, &dtSearch, &dtInit}) {
                p->perUs = p->r.medianUs / n;
                p->wirePer = p->r.wireUs / n;
                p->r.exchanges /= n;
                p->ran = true;
            }
        }
        unlink(conf.c_str());
        rmdir(dir);
    }

    std::printf("\nten thermometers on the same emulated bus; times per sensor (per device found for a search),\n"
                "medians of %d rounds (searches and digitemp fewer); 'x min' = time / physical minimum,\n"
                "'x wire' = time / the wire time of what it put on the bus\n",
                rounds);
    std::printf("%-10s %-22s %10s %10s %10s %7s %7s %9s %5s\n", "who", "what", "us each", "wire us", "min us", "x min",
                "x wire", "exch each", "fails");
    for (const Peer* p : {&ownRead, &owRead, &ownBoth, &dtBoth, &ownSearch, &owSearch, &dtSearch, &dtInit})
        PrintPeer(*p);
    const bool readGood = ownRead.perUs <= 1.02 * ReadMinUs && ownRead.r.failures == 0;
    std::printf("read phase: %.3f x the physical minimum (goal 1.02): %s\n", ownRead.perUs / ReadMinUs,
                readGood ? "met" : "missed");
    if (dtSearch.ran) {
        const double share = ownSearch.perUs / dtSearch.perUs;
        std::printf("search: %.2f x digitemp's time per device (goal 0.5): %s\n", share, share <= 0.5 ? "met" : "missed");
        allGood = allGood && share <= 0.5;
    }
    if (owRead.ran)
        std::printf("owserver: read phase %.2f x, search %.2f x this driver's time\n", owRead.perUs / ownRead.perUs,
                    owSearch.perUs / ownSearch.perUs);
    allGood = allGood && readGood;
    emu.server.Stop();
    std::printf("%s\n", allGood ? "all within goal" : "some figures off goal");
    return 0;
}
