// The 1-Wire driver against an in-memory serial port whose behaviour comes
// from the fuzz input. The input first places up to three devices on an
// emulated bus (owsim::Bus); then it is a script of driver operations, and
// every write of the driver takes one control byte that leaves the bus's
// echoes as they are (0, also once the input is used up) or damages them:
// bits dropped low, bytes replaced, lost, added, delayed past the time
// limit, writes cut short, reads coming up short, or from then on every
// echo with some bits low. Port opens and speed changes may fail and the
// adapter may vanish.
//
// The clock is virtual: it moves only when the driver sleeps or waits, so a
// wait ends at once and its length is checked against the driver's limits.
// Checked after every operation: OW_LastError is a known code and fits the
// result; the port is back at 115200 baud unless a speed change failed;
// no operation takes longer than its time limits allow; a search's result
// and state agree; the block data are the decoded echoes; and where nothing
// was damaged, the search finds exactly the bus's devices in tree order
// and their scratchpads arrive with a sound CRC. Last, every input also runs
// the merged search, select and scratchpad read (also in one with the select)
// against their one-write-per-call reference on the same devices, with up to
// three faults placed on bytes on the wire (from the input's last bytes).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "OwSimBus.h"
#include "../tests/support/OWireReference.h"
#include "bus/OWire_Module.h"
#include "bus/Sensor.h"
#include "platform/SerialPort.h"

namespace owire_fuzz {

constexpr int Port = OW_SensorPortId;
constexpr int SlotBaud = 115200;
constexpr int64_t Ms = 1000;

struct Input {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    uint8_t Take() { return pos < size ? data[pos++] : 0; }
    bool Done() const { return pos >= size; }
};

struct TimedByte {
    uint8_t byte;
    int64_t atUs;
};

// Everything the port double knows; one per fuzz input.
struct World {
    Input in;
    owsim::Bus bus;
    int64_t now = 0;
    int baud = 0;
    bool open = false;
    bool lost = false;
    bool lastBaudFailed = false;
    bool shortRead = false;   // the next read returns one byte fewer
    uint8_t lineMask = 0xFF;  // bits every echo keeps
    bool damaged = false;     // something departed from the plain bus
    std::deque<TimedByte> input;
    int64_t writes = 0;
    std::vector<uint8_t> lastWrite;  // bytes accepted by the last write
    std::vector<uint8_t> lastRead;   // bytes handed out by the last read
    // Comparison runs: faults by the byte's place on the wire instead of
    // by write, so that two drivers grouping the same slots differently
    // meet the same faults. Kinds: 1 lost, 2 doubled, 3 100 ms late,
    // 4 bits held low, 5 the port vanishes.
    bool byteMode = false;
    std::vector<std::pair<int64_t, uint8_t>> byteFaults;
    int64_t bytesSent = 0;
};

World* g_world = nullptr;

int64_t ByteUs(int baud) { return baud > 0 ? 10000000 / baud : 0; }

class FuzzPort final : public SerialPort {
public:
    bool Open(const std::string&, int baud) override
    {
        World& w = *g_world;
        if (w.in.Take() == 1) {
            w.damaged = true;
            return false;
        }
        w.open = true;
        w.lost = false;
        w.baud = baud;
        w.lastBaudFailed = false;
        w.input.clear();
        return true;
    }
    void Close() override { g_world->open = false; }
    bool IsOpen() const override { return g_world->open; }
    bool SetBaud(int baud) override
    {
        World& w = *g_world;
        const uint8_t c = w.in.Take();
        if (c == 2) w.lost = true;  // unplugged just now
        w.lastBaudFailed = w.lost || c == 1;
        if (w.lastBaudFailed) {
            w.damaged = true;
            return false;
        }
        w.baud = baud;
        return true;
    }
    bool SetDtr(bool) override { return !g_world->lost; }
    bool SetRts(bool) override { return !g_world->lost; }

    int64_t Write(const uint8_t* data, int64_t count, int64_t deadlineUs) override
    {
        World& w = *g_world;
        // Time limits: 32 ms for the reset, 36 ms for a slot, 2 n + 36 ms
        // for a block of n bytes (8 n slot bytes).
        FUZZ_CHECK(count >= 1);
        FUZZ_CHECK(deadlineUs - w.now <= (count / 4 + 36) * Ms);
        ++w.writes;
        if (w.lost) {
            w.lastWrite.clear();
            return 0;
        }
        if (w.byteMode) return ByteModeWrite(data, count);
        const uint8_t control = w.in.Take();
        const int mode = control & 7;
        w.shortRead = (control & 8) != 0;
        // A lasting fault of the line (ringing on a long cable, a leaky
        // device): from now on every echo has the bits of the mask only.
        if ((control & 0xF0) == 0x50) w.lineMask = w.in.Take();
        w.damaged = w.damaged || control != 0 || w.lineMask != 0xFF;
        int64_t accepted = count;
        if (mode == 6) accepted = w.in.Take() % (count + 1);

        std::vector<TimedByte> echoes;
        std::vector<uint8_t> one;
        for (int64_t i = 0; i < accepted; ++i) {
            one.clear();
            w.bus.Transfer(data[i], w.baud, one);
            for (uint8_t b : one) echoes.push_back({b, w.now + (i + 1) * ByteUs(w.baud)});
        }
        for (TimedByte& t : echoes) t.byte &= w.lineMask;
        switch (mode) {
        case 1:  // a device or noise holds bits low
            for (TimedByte& t : echoes) t.byte &= w.in.Take();
            break;
        case 2:  // garbage
            for (TimedByte& t : echoes) t.byte = w.in.Take();
            break;
        case 3:  // nothing comes back
            echoes.clear();
            break;
        case 4:  // one echo lost
            if (!echoes.empty()) echoes.erase(echoes.begin() + w.in.Take() % echoes.size());
            break;
        case 5: {  // extra bytes after the echoes
            const int64_t at = echoes.empty() ? w.now + ByteUs(w.baud) : echoes.back().atUs;
            for (int k = w.in.Take() % 4; k >= 0; --k) echoes.push_back({w.in.Take(), at});
            break;
        }
        case 7: {  // late, up to 255 ms
            const int64_t delay = int64_t(w.in.Take()) * Ms;
            for (TimedByte& t : echoes) t.atUs += delay;
            break;
        }
        default:
            break;
        }
        // Input in arrival order; only delayed echoes can overtake.
        const bool inOrder = w.input.empty() || echoes.empty() || echoes.front().atUs >= w.input.back().atUs;
        for (const TimedByte& t : echoes) w.input.push_back(t);
        if (!inOrder)
            std::stable_sort(w.input.begin(), w.input.end(),
                             [](const TimedByte& a, const TimedByte& b) { return a.atUs < b.atUs; });
        w.lastWrite.assign(data, data + accepted);
        return accepted;
    }
    int64_t ByteModeWrite(const uint8_t* data, int64_t count)
    {
        World& w = *g_world;
        std::vector<uint8_t> one;
        int64_t accepted = 0;
        for (int64_t i = 0; i < count && !w.lost; ++i, ++accepted) {
            one.clear();
            w.bus.Transfer(data[i], w.baud, one);
            const int64_t at = w.now + (i + 1) * ByteUs(w.baud);
            std::vector<TimedByte> echoes;
            for (uint8_t b : one) echoes.push_back({b, at});
            for (const auto& [place, kind] : w.byteFaults) {
                if (place != w.bytesSent) continue;
                if (kind == 1) echoes.clear();
                if (kind == 2 && !echoes.empty()) echoes.push_back(echoes.back());
                if (kind == 3) for (TimedByte& t : echoes) t.atUs += 100 * Ms;
                if (kind == 4) for (TimedByte& t : echoes) t.byte &= 0x0F;
                if (kind == 5) w.lost = true;
            }
            ++w.bytesSent;
            for (const TimedByte& t : echoes) w.input.push_back(t);
        }
        std::stable_sort(w.input.begin(), w.input.end(),
                         [](const TimedByte& a, const TimedByte& b) { return a.atUs < b.atUs; });
        w.lastWrite.assign(data, data + accepted);
        return accepted;
    }
    int64_t Pending() override
    {
        World& w = *g_world;
        if (w.lost) return 0;
        return std::count_if(w.input.begin(), w.input.end(), [&](const TimedByte& t) { return t.atUs <= w.now; });
    }
    int64_t Read(uint8_t* buffer, int64_t count) override
    {
        World& w = *g_world;
        int64_t limit = count;
        if (w.shortRead && count > 0) {
            limit = count - 1;
            w.shortRead = false;
        }
        w.lastRead.clear();
        int64_t n = 0;
        while (n < limit && !w.lost && !w.input.empty() && w.input.front().atUs <= w.now) {
            buffer[n++] = w.input.front().byte;
            w.lastRead.push_back(w.input.front().byte);
            w.input.pop_front();
        }
        return n;
    }
    void Discard() override
    {
        World& w = *g_world;
        while (!w.input.empty() && w.input.front().atUs <= w.now) w.input.pop_front();
    }
    bool WaitPending(int64_t count, int64_t deadlineUs) override
    {
        World& w = *g_world;
        FUZZ_CHECK(count >= 1);
        FUZZ_CHECK(deadlineUs - w.now <= (count / 4 + 36) * Ms);
        if (!w.lost && int64_t(w.input.size()) >= count) {
            const int64_t at = w.input[size_t(count - 1)].atUs;
            if (at <= deadlineUs) {
                w.now = std::max(w.now, at);
                return true;
            }
        }
        w.now = std::max(w.now, deadlineUs);
        return false;
    }
    bool Lost() const override { return g_world->lost; }
    int64_t NowUs() override { return g_world->now; }
    void SleepMs(int ms) override
    {
        FUZZ_CHECK(ms >= 0 && ms <= 20);
        g_world->now += int64_t(ms) * Ms;
    }
};

SerialPort* MakePort() { return new FuzzPort; }

uint64_t TreeKey(const OW_SN& sn)
{
    const uint8_t rom[8] = {sn.Type, sn.Number[0], sn.Number[1], sn.Number[2], sn.Number[3], sn.Number[4],
                            sn.Number[5], sn.CRC};
    uint64_t key = 0;
    for (int pos = 0; pos < 64; ++pos)
        if (rom[pos / 8] >> (pos % 8) & 1) key |= uint64_t(1) << (63 - pos);
    return key;
}

bool SameSn(const OW_SN& a, const OW_SN& b)
{
    return a.Type == b.Type && a.CRC == b.CRC && std::memcmp(a.Number, b.Number, 6) == 0;
}

OW_SN SnOf(const owsim::Rom& rom)
{
    OW_SN sn;
    sn.Type = rom[0];
    std::memcpy(sn.Number, &rom[1], 6);
    sn.CRC = rom[7];
    return sn;
}

std::vector<uint8_t> SlotsOf(const uint8_t* data, int count)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < count * 8; ++i) out.push_back((data[i / 8] >> (i % 8)) & 1 ? 0xFF : 0x00);
    return out;
}

bool ErrorIn(std::initializer_list<int> codes)
{
    return std::find(codes.begin(), codes.end(), OW_LastError) != codes.end();
}

// Checks that hold after every operation.
void CheckCommon(const World& w, int64_t startUs, int64_t budgetMs)
{
    FUZZ_CHECK(OW_LastError >= OW_ErrNone && OW_LastError <= OW_ErrLastDevice);
    FUZZ_CHECK(w.now - startUs <= budgetMs * Ms);
    if (w.open) FUZZ_CHECK(w.baud == SlotBaud || w.lastBaudFailed);
}

// Time limits of the operations, from those of their exchanges.
constexpr int64_t ResetMs = 32;
constexpr int64_t SlotMs = 36;
constexpr int64_t BlockMs(int64_t n) { return 2 * n + 36; }
// A pass: the reset, the command with two read slots, 63 bursts of three
// slots, the last direction; a burst that reads "nobody answered" looks 2 ms
// longer for a straggler.
constexpr int64_t SearchMs = ResetMs + BlockMs(1) + 64 * SlotMs + 2;
constexpr int64_t SelectMs = ResetMs + BlockMs(9);
constexpr int64_t OpenMs = 20 + 8 * SlotMs;
// A whole bus listing, within ScanBus's limit of passes.
constexpr int64_t MaxScanMs = MaxScanPasses * SearchMs;

struct Run {
    World& w;
    std::vector<owsim::Rom> devices;
    std::vector<OW_SN> found;

    // A plain bus from here on: nothing in flight, at slot speed.
    void StartClean() { w.damaged = !w.input.empty() || !w.open || w.lost || w.baud != SlotBaud; }

    void Open()
    {
        const int64_t t0 = w.now;
        const intptr_t handle = OW_Open("COM1", Port);
        FUZZ_CHECK((handle != 0) == w.open);
        FUZZ_CHECK(handle != 0 ? OW_LastError == OW_ErrNone : OW_LastError == OW_ErrPort);
        CheckCommon(w, t0, OpenMs);
    }

    void Reset()
    {
        const int64_t t0 = w.now;
        const bool presence = OW_Reset(Port);
        // A failed switch back leaves error 4 beside the answer; 3 when the
        // adapter vanished meanwhile.
        if (presence)
            FUZZ_CHECK(ErrorIn({OW_ErrNone, OW_ErrBaud}) || (OW_LastError == OW_ErrExchange && w.lost));
        else
            FUZZ_CHECK(ErrorIn({OW_ErrPort, OW_ErrNoPresence, OW_ErrExchange, OW_ErrBaud}));
        CheckCommon(w, t0, ResetMs);
    }

    // One pass; true when it returned a code.
    bool SearchOnce(OW_SN& code)
    {
        const int64_t t0 = w.now;
        const OW_SearchStateRec before = OW_SearchState;
        const int64_t writes = w.writes;
        const bool ok = OW_SearchNext(&code, Port);
        const OW_SearchStateRec& s = OW_SearchState;
        if (ok) {
            FUZZ_CHECK(OW_LastError == OW_ErrNone);
            FUZZ_CHECK(code.Type == s.ROM[0] && std::memcmp(code.Number, s.ROM + 1, 6) == 0 && code.CRC == s.ROM[7]);
            FUZZ_CHECK(s.LastDiscrepancy >= 0 && s.LastDiscrepancy <= 64);
            FUZZ_CHECK((s.LastDevice == 1) == (s.LastDiscrepancy == 0));
        } else {
            FUZZ_CHECK(ErrorIn({OW_ErrPort, OW_ErrNoPresence, OW_ErrExchange, OW_ErrBaud, OW_ErrSearchBits,
                                OW_ErrLastDevice}));
            FUZZ_CHECK(s.LastDiscrepancy == before.LastDiscrepancy && s.LastDevice == before.LastDevice);
            if (OW_LastError == OW_ErrLastDevice) FUZZ_CHECK(w.writes == writes);  // nothing sent
        }
        CheckCommon(w, t0, SearchMs);
        return ok;
    }

    // The enumeration of the sensor layer, bounded: a damaged bus can make
    // up codes without end.
    void SearchAll()
    {
        StartClean();
        OW_SearchReset();
        found.clear();
        OW_SN code;
        int passes = 0;
        bool ended = false;
        while (passes < 8) {
            ++passes;
            if (!SearchOnce(code)) {
                ended = true;
                break;
            }
            found.push_back(code);
        }
        if (w.damaged || !ended) return;
        // A plain bus: every device once, in tree order, then the normal end.
        std::vector<OW_SN> expected;
        for (const owsim::Rom& r : devices) expected.push_back(SnOf(r));
        std::sort(expected.begin(), expected.end(),
                  [](const OW_SN& a, const OW_SN& b) { return TreeKey(a) < TreeKey(b); });
        FUZZ_CHECK(found.size() == expected.size());
        for (size_t i = 0; i < found.size() && i < expected.size(); ++i) FUZZ_CHECK(SameSn(found[i], expected[i]));
        FUZZ_CHECK(OW_LastError == (devices.empty() ? OW_ErrNoPresence : OW_ErrLastDevice));
    }

    // The sensor layer's own enumeration, with no bound of ours: it must
    // end on any bus, also one whose noise makes up codes.
    void Scan()
    {
        StartClean();
        const int64_t t0 = w.now;
        std::vector<OW_SN> list;
        ScanBus(list);
        FUZZ_CHECK(ErrorIn({OW_ErrPort, OW_ErrNoPresence, OW_ErrExchange, OW_ErrBaud, OW_ErrSearchBits,
                            OW_ErrLastDevice, OW_ErrNone}));
        for (const OW_SN& code : list) FUZZ_CHECK(OW_CRC8(&code.Type, 7) == code.CRC);
        CheckCommon(w, t0, MaxScanMs);
        if (w.damaged) return;
        // An all-zero code, which the search meets first (the 0 branch at
        // every position), ends the listing: it is what a line held low reads.
        std::vector<OW_SN> expected;
        const bool zero = std::any_of(devices.begin(), devices.end(),
                                      [](const owsim::Rom& r) { return SnToId(SnOf(r)) == 0; });
        if (!zero)
            for (const owsim::Rom& r : devices) expected.push_back(SnOf(r));
        std::sort(expected.begin(), expected.end(),
                  [](const OW_SN& a, const OW_SN& b) { return TreeKey(a) < TreeKey(b); });
        FUZZ_CHECK(list.size() == expected.size());
        for (size_t i = 0; i < list.size() && i < expected.size(); ++i) FUZZ_CHECK(SameSn(list[i], expected[i]));
    }

    OW_SN Target()
    {
        const uint8_t pick = w.in.Take();
        if (!found.empty() && pick < 0xF0) return found[pick % found.size()];
        if (!devices.empty() && pick < 0xF8) return SnOf(devices[pick % devices.size()]);
        OW_SN sn;
        sn.Type = w.in.Take();
        for (uint8_t& b : sn.Number) b = w.in.Take();
        sn.CRC = w.in.Take();
        return sn;
    }

    bool Select(const OW_SN& code)
    {
        const int64_t t0 = w.now;
        const bool ok = OW_Select(code, Port);
        if (ok) {
            FUZZ_CHECK(OW_LastError == OW_ErrNone);
            // Match ROM and the code went out in one write.
            const uint8_t bytes[9] = {0x55, code.Type, code.Number[0], code.Number[1], code.Number[2],
                                      code.Number[3], code.Number[4], code.Number[5], code.CRC};
            FUZZ_CHECK(w.lastWrite == SlotsOf(bytes, 9));
        } else {
            FUZZ_CHECK(ErrorIn({OW_ErrPort, OW_ErrNoPresence, OW_ErrExchange, OW_ErrBaud}));
        }
        CheckCommon(w, t0, SelectMs);
        return ok;
    }

    // Decoded echoes: 0xFF is a 1 bit, anything else a 0. The read may carry
    // `skip` echoes of slots before the data (a command sent with it) and
    // `trail` after them (a write-0 slot that shows they were not shifted).
    bool DecodedFromLastRead(const uint8_t* buffer, int count, size_t skip = 0, size_t trail = 0)
    {
        if (w.lastRead.size() != skip + size_t(count) * 8 + trail) return false;
        for (int b = 0; b < count; ++b) {
            uint8_t v = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (w.lastRead[skip + size_t(b * 8 + bit)] == 0xFF) v |= uint8_t(1 << bit);
            if (buffer[b] != v) return false;
        }
        return true;
    }

    void ReadSensor()
    {
        StartClean();
        const OW_SN code = Target();
        if (!Select(code)) return;
        const int64_t t0 = w.now;
        uint8_t pad[9] = {};
        const bool ok = OW_ReadScratchpad(pad, Port);
        if (ok) {
            FUZZ_CHECK(OW_LastError == OW_ErrNone);
            FUZZ_CHECK(DecodedFromLastRead(pad, 9, 8, 1));  // the command's echoes first, the write-0 last
            (void)OW_DecodeTemperature(code.Type, pad);
        } else {
            FUZZ_CHECK(ErrorIn({OW_ErrPort, OW_ErrExchange}));
        }
        CheckCommon(w, t0, BlockMs(10));
        if (w.damaged || !(code.Type == FamilyDS18B20 || code.Type == FamilyDS18S20)) return;
        for (const owsim::Rom& r : devices)
            if (SameSn(SnOf(r), code)) {
                FUZZ_CHECK(ok);
                FUZZ_CHECK(OW_CRC8(pad, 9) == 0);
            }
    }

    void Convert()
    {
        StartClean();
        const OW_SN code = Target();
        if (!Select(code)) return;
        const int64_t t0 = w.now;
        const bool ok = OW_ConvertT(0, Port);
        FUZZ_CHECK(ok ? OW_LastError == OW_ErrNone : ErrorIn({OW_ErrPort, OW_ErrExchange}));
        CheckCommon(w, t0, BlockMs(1));
    }

    void Touch()
    {
        const uint8_t value = w.in.Take();
        const int64_t t0 = w.now;
        const uint8_t got = OW_TouchByte(value, Port);
        FUZZ_CHECK(ErrorIn({OW_ErrNone, OW_ErrPort, OW_ErrExchange}));
        if (OW_LastError == OW_ErrExchange) FUZZ_CHECK(got == 0xFF);
        if (OW_LastError == OW_ErrPort) FUZZ_CHECK(got == 0);
        CheckCommon(w, t0, 8 * SlotMs);
    }

    void ReadBlock()
    {
        const int count = w.in.Take() % 16 + 1;
        uint8_t buffer[16] = {};
        const int64_t t0 = w.now;
        const bool ok = OW_ReadBlock(buffer, count, Port);
        if (ok) {
            FUZZ_CHECK(OW_LastError == OW_ErrNone);
            FUZZ_CHECK(DecodedFromLastRead(buffer, count));
        } else {
            FUZZ_CHECK(ErrorIn({OW_ErrPort, OW_ErrExchange}));
        }
        CheckCommon(w, t0, BlockMs(count));
    }

    void WriteBlock()
    {
        const int count = w.in.Take() % 16 + 1;
        uint8_t data[16];
        for (int i = 0; i < count; ++i) data[i] = w.in.Take();
        const int64_t t0 = w.now;
        const int64_t writes = w.writes;
        const bool ok = OW_WriteBlock(data, count, Port);
        if (ok) {
            FUZZ_CHECK(OW_LastError == OW_ErrNone);
            FUZZ_CHECK(w.writes == writes + 1 && w.lastWrite == SlotsOf(data, count));
        } else {
            FUZZ_CHECK(ErrorIn({OW_ErrPort, OW_ErrExchange}));
        }
        CheckCommon(w, t0, BlockMs(count));
    }

    void Reopen()
    {
        const bool wasOpen = w.open;
        FUZZ_CHECK(OW_Close(Port) == wasOpen);
        FUZZ_CHECK(OW_LastError == (wasOpen ? OW_ErrNone : OW_ErrPort));
        FUZZ_CHECK(!w.open);
        Open();
    }
};

// One search pass as seen by the caller.
struct PassSeen {
    bool ok;
    int error;
    OW_SearchStateRec state;
    OW_SN code;
};

// What a pass that must not write its code finds in it afterwards.
OW_SN Untouched()
{
    OW_SN sn;
    sn.Type = sn.CRC = 0x77;
    for (uint8_t& b : sn.Number) b = 0x77;
    return sn;
}

// A select and a scratchpad read: whether both went through, the error code
// they left, the bytes read.
struct ReadSeen {
    bool read = false;
    int error = 0;
    uint8_t pad[9] = {};
};

struct FormRun {
    std::vector<PassSeen> passes;
    int64_t bytesBeforeRead = 0;
    ReadSeen reads[2];
};

// The same bus and byte faults under the merged driver or the one-write-per-
// call reference: an enumeration, then the first device selected and read
// twice; the merged driver reads it first with OW_Select and
// OW_ReadScratchpad, then with OW_SelectAndReadScratchpad.
FormRun RunForm(bool merged, const std::vector<owsim::DeviceSpec>& placed,
                const std::vector<std::pair<int64_t, uint8_t>>& faults)
{
    World world;
    world.byteMode = true;
    world.byteFaults = faults;
    g_world = &world;
    OW_Init();
    for (const owsim::DeviceSpec& d : placed) world.bus.AddDevice(d);
    FormRun out;
    if (!OW_Open("COM1", Port)) {
        g_world = nullptr;
        return out;
    }
    OW_SearchReset();
    for (size_t n = 0; n < placed.size() + 2; ++n) {
        PassSeen p;
        p.code = Untouched();
        p.ok = merged ? OW_SearchNext(&p.code, Port) : owref::SearchNext(&p.code, Port);
        p.error = OW_LastError;
        p.state = OW_SearchState;
        out.passes.push_back(p);
        if (!p.ok) break;
    }
    out.bytesBeforeRead = world.bytesSent;
    if (!placed.empty()) {
        const OW_SN code = SnOf(placed[0].rom);
        for (int i = 0; i < 2; ++i) {
            ReadSeen& r = out.reads[i];
            if (merged && i == 1)
                r.read = OW_SelectAndReadScratchpad(code, r.pad, Port);
            else if (merged)
                r.read = OW_Select(code, Port) && OW_ReadScratchpad(r.pad, Port);
            else
                r.read = owref::Select(code, Port) && owref::ReadScratchpad(r.pad, Port);
            r.error = OW_LastError;
        }
    }
    OW_CloseAll();
    g_world = nullptr;
    return out;
}

bool SameState(const OW_SearchStateRec& a, const OW_SearchStateRec& b)
{
    return a.LastDiscrepancy == b.LastDiscrepancy && a.LastDevice == b.LastDevice && std::memcmp(a.ROM, b.ROM, 8) == 0;
}

// Up to three byte faults taken from the end of the input.
void CompareForms(const std::vector<owsim::DeviceSpec>& placed, const uint8_t* data, size_t size)
{
    std::vector<std::pair<int64_t, uint8_t>> faults;
    for (size_t k = 0; k < 3 && size >= 3 * (k + 1); ++k) {
        const uint8_t* e = data + size - 3 * (k + 1);
        const uint8_t kind = e[2] % 6;
        if (kind != 0) faults.push_back({int64_t(e[0] | (e[1] << 8)) % 1400, kind});
    }
    const FormRun ref = RunForm(false, placed, faults);
    const FormRun got = RunForm(true, placed, faults);
    // An echo too many (doubled, or a late one arriving in a later exchange)
    // and one missing cancel out in the count of echoes: nothing tells
    // either form that its bits are shifted, and they are shifted at
    // different places (the caller's CRC check is what stays). Any other
    // faults must give the same answer or a safe failure.
    bool mixed = false;
    for (size_t a = 0; a < faults.size(); ++a)
        for (size_t b = 0; b < faults.size(); ++b)
            if (a != b && (faults[a].second == 2 || faults[a].second == 3) &&
                (faults[b].second == 1 || faults[b].second == 3))
                mixed = true;
    if (mixed) return;
    // Pass by pass the same answer, or the merged form failed safe where
    // the reference went on (a lost, late or doubled echo of a direction
    // slot): error 3, the code untouched, the state as before the pass.
    OW_SearchStateRec before;
    bool diverged = false;
    for (size_t i = 0; i < got.passes.size(); ++i) {
        FUZZ_CHECK(i < ref.passes.size());
        if (i >= ref.passes.size()) return;
        const PassSeen& r = ref.passes[i];
        const PassSeen& g = got.passes[i];
        if (r.ok == g.ok && r.error == g.error && SameState(r.state, g.state) && SameSn(r.code, g.code)) {
            before = r.state;
            continue;
        }
        FUZZ_CHECK(!g.ok && g.error == OW_ErrExchange && SameSn(g.code, Untouched()));
        FUZZ_CHECK(g.state.LastDiscrepancy == before.LastDiscrepancy && g.state.LastDevice == before.LastDevice);
        FUZZ_CHECK(i + 1 == got.passes.size());
        FUZZ_CHECK(!faults.empty());
        diverged = true;
        break;
    }
    if (!diverged) FUZZ_CHECK(got.passes.size() == ref.passes.size());
    if (diverged || got.bytesBeforeRead != ref.bytesBeforeRead) return;
    // The reads of a device: the same answer, or where the forms differ
    // (an echo too many shifts the echoes after it, and the one-write form
    // may take them so; a fault lands on other slots of the two forms'
    // exchanges) the merged read reads right or fails.
    const FormRun clean = RunForm(true, placed, {});
    for (int i = 0; i < 2; ++i) {
        const ReadSeen& r = ref.reads[i];
        const ReadSeen& g = got.reads[i];
        const bool same = g.read == r.read && g.error == r.error && (!g.read || std::memcmp(g.pad, r.pad, 9) == 0);
        if (same) continue;
        // The one-write form also takes the echo of the read's last slot
        // unseen, and a fault lands on other slots of its exchanges; the
        // merged one fails there on a lost or late echo. A merged read that
        // succeeds reads what the device holds, or a pad that the checks
        // refuse (a bit held low in a read slot is a plain 0 on the wire):
        // never a sound pad with another value.
        if (g.read) FUZZ_CHECK(std::memcmp(g.pad, clean.reads[i].pad, 9) == 0 || !OW_ScratchpadSound(g.pad));
        else FUZZ_CHECK(g.error == OW_ErrExchange || g.error == OW_ErrPort);
        return;  // the forms' inputs differ from here on
    }
}

void Execute(const uint8_t* data, size_t size)
{
    World world;
    world.in = Input{data, size, 0};
    g_world = &world;
    OW_SetPortFactory(MakePort);
    OW_Init();

    Run run{world, {}, {}};
    std::vector<owsim::DeviceSpec> placed;
    const int deviceCount = world.in.Take() % 4;
    for (int d = 0; d < deviceCount; ++d) {
        const uint8_t kind = world.in.Take();
        const uint8_t family = kind % 3 == 0 ? FamilyDS18B20 : kind % 3 == 1 ? FamilyDS18S20 : world.in.Take();
        uint64_t serial = 0;
        for (int i = 0; i < 6; ++i) serial |= uint64_t(world.in.Take()) << (8 * i);
        owsim::DeviceSpec desc;
        desc.rom = owsim::MakeRom(family, serial);
        desc.tenths = int(int8_t(world.in.Take())) * 10;
        if (world.bus.AddDevice(desc)) {
            run.devices.push_back(desc.rom);
            placed.push_back(desc);
        }
    }

    run.Open();
    for (int op = 0; op < 24 && !world.in.Done(); ++op) {
        switch (world.in.Take() % 10) {
        case 0: run.Reset(); break;
        case 1: run.SearchAll(); break;
        case 2: {
            OW_SN code;
            run.SearchOnce(code);
            break;
        }
        case 3: run.ReadSensor(); break;
        case 4: run.Convert(); break;
        case 5: run.Touch(); break;
        case 6: run.ReadBlock(); break;
        case 7: run.WriteBlock(); break;
        case 8: run.Scan(); break;
        default: run.Reopen(); break;
        }
    }
    // The sensor layer's usual round on whatever state is left.
    run.SearchAll();
    run.ReadSensor();

    OW_CloseAll();
    g_world = nullptr;

    CompareForms(placed, data, size);
    OW_SetPortFactory(nullptr);
}

}  // namespace owire_fuzz

#ifndef SELVAR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    owire_fuzz::Execute(data, size);
    return 0;
}
#endif
