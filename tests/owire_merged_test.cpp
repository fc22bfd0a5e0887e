// The driver's merged exchanges (select, scratchpad read, conversion start,
// the last two also with their select, and the search) against their
// one-write-per-call form (OWireReference.h) on the same bus with the same
// echo fault on the same byte on the wire: the same bytes in the same order,
// the same results, error codes and search state. Where they may differ,
// the merged form must fail safe.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "OWireReference.h"
#include "SimMemoryPort.h"
#include "bus/OWire_Module.h"

namespace {

constexpr int Port = OW_SensorPortId;

// What goes wrong, and on which byte on the wire (counted from the first
// byte after the open).
enum class Fault { None, Lost, Extra, Late, Low, Vanish, NoAdapter, NoPresence, SlowWithin, SlowBeyond };
const char* Name(Fault f)
{
    switch (f) {
    case Fault::None: return "none";
    case Fault::Lost: return "lost echo";
    case Fault::Extra: return "extra echo";
    case Fault::Late: return "echo 100 ms late";
    case Fault::Low: return "echo held low";
    case Fault::Vanish: return "port vanishes";
    case Fault::NoAdapter: return "no adapter";
    case Fault::NoPresence: return "no presence";
    case Fault::SlowWithin: return "every echo 10 ms late";
    case Fault::SlowBeyond: return "every echo 100 ms late";
    }
    return "?";
}
constexpr Fault ByteFaults[] = {Fault::Lost, Fault::Extra, Fault::Late, Fault::Low, Fault::Vanish};
constexpr Fault BusFaults[] = {Fault::None, Fault::NoAdapter, Fault::NoPresence, Fault::SlowWithin,
                               Fault::SlowBeyond};

void Apply(SimMemoryBus& mem, Fault fault, int64_t at)
{
    switch (fault) {
    case Fault::NoAdapter: mem.bus.SetFaults({.noAdapter = true}); return;
    case Fault::NoPresence: mem.bus.SetFaults({.noPresence = true}); return;
    case Fault::SlowWithin:
    case Fault::SlowBeyond: {
        const int64_t delay = fault == Fault::SlowWithin ? 10000 : 100000;
        mem.byteFilter = [delay](int64_t, std::vector<TimedByte>& e) {
            for (TimedByte& t : e) t.atUs += delay;
        };
        return;
    }
    default: break;
    }
    if (fault == Fault::None) return;
    mem.byteFilter = [&mem, fault, at](int64_t byte, std::vector<TimedByte>& e) {
        if (byte != at) return;
        switch (fault) {
        case Fault::Lost: e.clear(); break;
        case Fault::Extra: if (!e.empty()) e.push_back(e.back()); break;
        case Fault::Late: for (TimedByte& t : e) t.atUs += 100000; break;
        case Fault::Low: for (TimedByte& t : e) t.byte = 0x00; break;
        case Fault::Vanish: mem.vanished = true; break;
        default: break;
        }
    };
}

std::vector<uint8_t> Wire(const SimMemoryBus& mem)
{
    std::vector<uint8_t> out;
    for (const PortEvent& w : mem.Of(PortEvent::Write)) out.insert(out.end(), w.bytes.begin(), w.bytes.end());
    return out;
}

bool PrefixEither(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    const size_t n = std::min(a.size(), b.size());
    return std::equal(a.begin(), a.begin() + long(n), b.begin());
}

owsim::DeviceSpec Device(const owsim::Rom& rom)
{
    owsim::DeviceSpec d;
    d.rom = rom;
    d.tenths = 251;
    return d;
}

// ---- select, conversion start, scratchpad read -----------------------------

struct OpResult {
    bool ok = false;
    int error = -1;
    uint8_t pad[9] = {};
    std::vector<uint8_t> wire;
};

enum class Op { Select, Convert, Scratchpad, SelectConvert, SelectScratchpad };

OpResult RunOp(Op op, bool merged, Fault fault, int64_t at)
{
    const owsim::Rom rom = owsim::MakeRom(0x28, 0x0000A1B2C3D4);
    SimMemoryBus mem;
    mem.bus.AddDevice(Device(rom));
    EXPECT_NE(OW_Open("COM1", Port), 0);
    // The device selected and converted, so that the scratchpad holds 25.1.
    EXPECT_TRUE(OW_Select(SimSn(rom), Port) && OW_ConvertT(0, Port));
    if (op == Op::Convert || op == Op::Scratchpad) {
        EXPECT_TRUE(OW_Select(SimSn(rom), Port));
    }
    mem.ClearEvents();
    Apply(mem, fault, at);
    OpResult r;
    std::memset(r.pad, 0xAB, sizeof r.pad);
    switch (op) {
    case Op::Select: r.ok = merged ? OW_Select(SimSn(rom), Port) : owref::Select(SimSn(rom), Port); break;
    case Op::Convert: r.ok = merged ? OW_ConvertT(0, Port) : owref::ConvertT(Port); break;
    case Op::Scratchpad: r.ok = merged ? OW_ReadScratchpad(r.pad, Port) : owref::ReadScratchpad(r.pad, Port); break;
    case Op::SelectConvert:
        r.ok = merged ? OW_SelectAndConvertT(SimSn(rom), Port) : owref::Select(SimSn(rom), Port) && owref::ConvertT(Port);
        break;
    case Op::SelectScratchpad:
        r.ok = merged ? OW_SelectAndReadScratchpad(SimSn(rom), r.pad, Port)
                      : owref::Select(SimSn(rom), Port) && owref::ReadScratchpad(r.pad, Port);
        break;
    }
    r.error = OW_LastError;
    r.wire = Wire(mem);
    return r;
}

TEST(OWireMerged, SelectConvertAndScratchpadMatchTheirOneWriteForms)
{
    struct {
        Op op;
        const char* name;
        int64_t bytes;  // on the wire when all goes well
        int64_t guard;  // the trailing write-0 slot of a read (-1: none)
    } ops[] = {{Op::Select, "select", 1 + 72, -1},
               {Op::Convert, "convert", 8, -1},
               {Op::Scratchpad, "scratchpad", 81, 80},
               {Op::SelectConvert, "select and convert", 1 + 80, -1},
               {Op::SelectScratchpad, "select and scratchpad", 1 + 72 + 81, 1 + 72 + 80}};
    for (const auto& o : ops) {
        const OpResult sound = RunOp(o.op, true, Fault::None, -1);
        ASSERT_TRUE(sound.ok) << o.name;
        std::vector<std::pair<Fault, int64_t>> cases;
        for (Fault f : BusFaults) cases.push_back({f, -1});
        for (Fault f : ByteFaults)
            for (int64_t k = 0; k < o.bytes; ++k) cases.push_back({f, k});
        for (const auto& [fault, at] : cases) {
            const std::string where = std::string(o.name) + ", " + Name(fault) + " at byte " + std::to_string(at);
            const OpResult ref = RunOp(o.op, false, fault, at);
            const OpResult got = RunOp(o.op, true, fault, at);
            if (fault == Fault::Extra || (o.guard >= 0 && at == o.guard)) {
                // An extra echo shifts the echoes after it by one slot, and the
                // one-write form may take them so (a scratchpad with another
                // temperature, now and then with a good CRC); nor does it look
                // at the echo of the read's last slot. The merged form reads
                // right or fails.
                if (got.ok) {
                    EXPECT_EQ(0, std::memcmp(got.pad, sound.pad, sizeof got.pad)) << where;
                } else {
                    EXPECT_TRUE(got.error == OW_ErrExchange || got.error == OW_ErrPort) << where;
                    EXPECT_EQ(got.pad[0], 0xAB) << where << ": untouched";
                }
                if (fault != Fault::Extra) {
                    EXPECT_TRUE(PrefixEither(got.wire, ref.wire)) << where;
                }
                continue;
            }
            EXPECT_EQ(got.ok, ref.ok) << where;
            EXPECT_EQ(got.error, ref.error) << where;
            EXPECT_EQ(0, std::memcmp(got.pad, ref.pad, sizeof got.pad)) << where;
            if (fault == Fault::None || fault == Fault::SlowWithin) {
                EXPECT_TRUE(got.ok) << where;
                EXPECT_EQ(got.wire, ref.wire) << where;
                EXPECT_EQ(int64_t(got.wire.size()), o.bytes) << where;
            } else {
                // A failed one-write form stops early; the merged one has
                // sent the rest of its burst by then. Nothing else differs.
                EXPECT_TRUE(PrefixEither(got.wire, ref.wire)) << where;
            }
        }
        if (o.op == Op::Scratchpad || o.op == Op::SelectScratchpad) {
            EXPECT_EQ(OW_CRC8(sound.pad, 9), 0);
            EXPECT_EQ(OW_DecodeTemperature(0x28, sound.pad), 251);
        }
    }
}

// ---- search ----------------------------------------------------------------

struct Pass {
    bool ok = false;
    int error = -1;
    OW_SearchStateRec state;
    OW_SN code;
};

bool operator==(const OW_SN& a, const OW_SN& b)
{
    return a.Type == b.Type && a.CRC == b.CRC && std::memcmp(a.Number, b.Number, 6) == 0;
}
bool SameState(const OW_SearchStateRec& a, const OW_SearchStateRec& b)
{
    return a.LastDiscrepancy == b.LastDiscrepancy && a.LastDevice == b.LastDevice &&
           std::memcmp(a.ROM, b.ROM, 8) == 0;
}

// What a pass that must not write its code finds in it afterwards.
OW_SN Untouched()
{
    OW_SN sn;
    sn.Type = sn.CRC = 0x77;
    for (uint8_t& b : sn.Number) b = 0x77;
    return sn;
}

struct Tree {
    const char* name;
    std::vector<owsim::Rom> roms;
    // Wire bytes from which every echo reads 1 (nobody answers the search).
    int64_t silentFrom = -1;
};

struct Enumeration {
    std::vector<Pass> passes;
    std::vector<uint8_t> wire;
};

Enumeration Enumerate(const Tree& tree, bool merged, Fault fault, int64_t at)
{
    SimMemoryBus mem;
    for (const owsim::Rom& r : tree.roms) mem.bus.AddDevice(Device(r));
    EXPECT_NE(OW_Open("COM1", Port), 0);
    mem.ClearEvents();
    Apply(mem, fault, at);
    if (tree.silentFrom >= 0) {
        auto inner = mem.byteFilter;
        mem.byteFilter = [inner, from = tree.silentFrom](int64_t byte, std::vector<TimedByte>& e) {
            if (inner) inner(byte, e);
            if (byte >= from)
                for (TimedByte& t : e) t.byte = 0xFF;
        };
    }
    Enumeration out;
    OW_SearchReset();
    for (size_t n = 0; n < tree.roms.size() + 3; ++n) {
        Pass p;
        p.code = Untouched();
        p.ok = merged ? OW_SearchNext(&p.code, Port) : owref::SearchNext(&p.code, Port);
        p.error = OW_LastError;
        p.state = OW_SearchState;
        out.passes.push_back(p);
        if (!p.ok) break;
    }
    out.wire = Wire(mem);
    return out;
}

// Byte k of an enumeration whose passes all went through: is it a
// direction slot? A pass is a reset, 8 command slots and 64 x 3 slots.
bool IsDirectionSlot(int64_t k)
{
    const int64_t inPass = k % 201;
    if (inPass < 9) return false;
    const int64_t slot = inPass - 9;
    return slot % 3 == 2;
}

// Compares pass by pass. Returns "" when equal, "safe" when the merged form
// failed safe where the reference went on, else what differs.
std::string Compare(const Enumeration& ref, const Enumeration& got)
{
    OW_SearchStateRec before;
    for (size_t i = 0; i < ref.passes.size() && i < got.passes.size(); ++i) {
        const Pass& r = ref.passes[i];
        const Pass& g = got.passes[i];
        const bool same = r.ok == g.ok && r.error == g.error && SameState(r.state, g.state) && r.code == g.code;
        if (!same) {
            const bool safe = !g.ok && g.error == OW_ErrExchange && g.code == Untouched() &&
                              g.state.LastDiscrepancy == before.LastDiscrepancy &&
                              g.state.LastDevice == before.LastDevice && i + 1 == got.passes.size();
            if (safe) return "safe";
            return "pass " + std::to_string(i) + ": ok " + std::to_string(r.ok) + "/" + std::to_string(g.ok) +
                   " error " + std::to_string(r.error) + "/" + std::to_string(g.error) + " last discrepancy " +
                   std::to_string(r.state.LastDiscrepancy) + "/" + std::to_string(g.state.LastDiscrepancy);
        }
        before = r.state;
    }
    if (ref.passes.size() != got.passes.size()) return "pass count differs";
    return "";
}

std::vector<Tree> Trees()
{
    std::vector<Tree> trees;
    trees.push_back({"one device", {owsim::MakeRom(0x28, 0x0000A1B2C3D4)}});
    trees.push_back({"first difference at position 5", {owsim::MakeRom(0x28, 0x123456), owsim::MakeRom(0x38, 0x123456)}});
    trees.push_back({"three devices",
                     {owsim::MakeRom(0x28, 0x01), owsim::MakeRom(0x28, 0x02), owsim::MakeRom(0x10, 0x8003)}});
    owsim::Rom bad = owsim::MakeRom(0x28, 0x00BADC0DE);
    bad[7] ^= 0x5A;
    trees.push_back({"bad CRC code", {bad, owsim::MakeRom(0x10, 0x42)}});
    trees.push_back({"empty bus", {}});
    // From the third pass's read slots on nobody answers: error 5 after two.
    trees.push_back({"error 5 after two devices",
                     {owsim::MakeRom(0x28, 0x11), owsim::MakeRom(0x28, 0x22), owsim::MakeRom(0x28, 0x33)},
                     2 * 201 + 9});
    return trees;
}

TEST(OWireMerged, SearchMatchesTheOneSlotFormOnTheTrees)
{
    std::vector<Tree> trees = Trees();
    Tree twenty{"twenty devices", {}};
    for (uint64_t i = 0; i < 20; ++i) twenty.roms.push_back(owsim::MakeRom(i % 3 ? 0x28 : 0x10, 0x9E3779B1ull * (i + 1)));
    trees.push_back(twenty);
    for (const Tree& t : trees)
        for (Fault f : BusFaults) {
            const Enumeration ref = Enumerate(t, false, f, -1);
            const Enumeration got = Enumerate(t, true, f, -1);
            EXPECT_EQ(Compare(ref, got), "") << t.name << ", " << Name(f);
            EXPECT_EQ(got.wire, ref.wire) << t.name << ", " << Name(f);
        }
    // The plain trees end as they must.
    const Enumeration five = Enumerate(trees[1], true, Fault::None, -1);
    ASSERT_EQ(five.passes.size(), 3u);
    EXPECT_EQ(five.passes[0].state.LastDiscrepancy, 5);
    EXPECT_EQ(five.passes[2].error, OW_ErrLastDevice);
    const Enumeration e5 = Enumerate(trees[5], true, Fault::None, -1);
    ASSERT_EQ(e5.passes.size(), 3u);
    EXPECT_EQ(e5.passes[2].error, OW_ErrSearchBits);
    EXPECT_EQ(Enumerate(trees[4], true, Fault::None, -1).passes[0].error, OW_ErrNoPresence);
    EXPECT_EQ(Enumerate(twenty, true, Fault::None, -1).passes.size(), 21u);
}

TEST(OWireMerged, SearchUnderEveryEchoFaultMatchesOrFailsSafe)
{
    for (const Tree& t : Trees()) {
        const int64_t total = int64_t(Enumerate(t, false, Fault::None, -1).wire.size());
        for (Fault f : ByteFaults)
            for (int64_t k = 0; k < total; ++k) {
                const Enumeration ref = Enumerate(t, false, f, k);
                const Enumeration got = Enumerate(t, true, f, k);
                const std::string diff = Compare(ref, got);
                const std::string where = std::string(t.name) + ", " + Name(f) + " at byte " + std::to_string(k);
                // A doubled echo shifts a burst's bits, so the merged form may
                // send another direction before it sees the extra byte.
                if (f != Fault::Extra) {
                    EXPECT_TRUE(PrefixEither(got.wire, ref.wire)) << where;
                }
                if (diff.empty()) continue;
                // The differences allowed, each failing safe: the echo of a
                // direction slot lost or late (or the port gone at
                // the last one), which the one-slot form passes over; a
                // doubled echo anywhere, which the one-slot form discards
                // before each read slot or fails on.
                EXPECT_EQ(diff, "safe") << where;
                const bool expected =
                    ((f == Fault::Lost || f == Fault::Late || f == Fault::Vanish) && IsDirectionSlot(k)) ||
                    f == Fault::Extra;
                EXPECT_TRUE(expected) << where << ": " << diff;
            }
    }
}

}  // namespace
