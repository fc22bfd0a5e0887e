// The fuzz targets' bodies in the ordinary suite: every seed of
// fuzz/corpus/<target>/ and every input kept in fuzz/regressions/<target>/
// runs through its target once, with the target's checks reported as test
// failures. Below them, plain tests of the faults the fuzzers found. The
// fuzzing itself is tools/fuzz.sh.
#define SELVAR_FUZZ_NO_ENTRY

// First: the bus model's counters have a member named as Qt's "slots" macro.
#include "SimMemoryPort.h"
#include "../fuzz/owire_fuzz.cpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "../fuzz/crash_fuzz.cpp"
#include "../fuzz/decimal_field_fuzz.cpp"
#include "../fuzz/FuzzCheck.h"
#include "../fuzz/lpt_address_fuzz.cpp"
#include "../fuzz/settings_fuzz.cpp"
#include "bus/Sensor.h"

namespace {

void ReportFuzzFailure(const char* what, const char* file, int line)
{
    ADD_FAILURE_AT(file, line) << "fuzz target check failed: " << what;
}

struct Input {
    std::string name;
    std::string bytes;
};

// Seeds and kept regression inputs of a target, by file name.
std::vector<Input> InputsOf(const std::string& target)
{
    std::vector<Input> out;
    for (const char* kind : {"corpus", "regressions"}) {
        const std::filesystem::path dir = std::filesystem::path(SELVAR_SOURCE_DIR) / "fuzz" / kind / target;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            if (entry.is_regular_file())
                out.push_back({std::string(kind) + "/" + entry.path().filename().string(),
                               ReadFileBytes(entry.path().string())});
    }
    return out;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

class FuzzInputs : public ::testing::Test {
protected:
    void SetUp() override { FuzzFailHandler() = ReportFuzzFailure; }
    void TearDown() override
    {
        FuzzFailHandler() = nullptr;
        ProgVar = ProgVarRecord{};
        ProgSetting = ProgSettingRecord{};
    }
};

TEST_F(FuzzInputs, SettingsReaderSeeds)
{
    ScratchFolder folder(true);  // LoadSettings reads Setting.ini here
    const auto inputs = InputsOf("settings");
    ASSERT_FALSE(inputs.empty());
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.name);
        settings_fuzz::Text(Bytes(in.bytes), in.bytes.size());
        settings_fuzz::File(Bytes(in.bytes), in.bytes.size());
    }
}

TEST_F(FuzzInputs, CrashRecordSeeds)
{
    ScratchFolder folder;
    const auto inputs = InputsOf("crash");
    ASSERT_FALSE(inputs.empty());
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.name);
        crash_fuzz::Run(folder.path() + "/", Bytes(in.bytes), in.bytes.size());
    }
}

TEST_F(FuzzInputs, DriverSeeds)
{
    const auto inputs = InputsOf("owire");
    ASSERT_FALSE(inputs.empty());
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.name);
        owire_fuzz::Execute(Bytes(in.bytes), in.bytes.size());
    }
}

TEST_F(FuzzInputs, AddressReaderSeeds)
{
    const auto inputs = InputsOf("lpt_address");
    ASSERT_FALSE(inputs.empty());
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.name);
        lpt_address_fuzz::Run(Bytes(in.bytes), in.bytes.size());
    }
}

TEST_F(FuzzInputs, DecimalFieldSeeds)
{
    const auto inputs = InputsOf("decimal_field");
    ASSERT_FALSE(inputs.empty());
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.name);
        decimal_field_fuzz::Run(Bytes(in.bytes), in.bytes.size());
    }
}

// Found by the owire target (fuzz/regressions/owire/scan_on_ringing_line.bin):
// on a line whose every echo comes back with a bit low, each read slot
// gives 0, bit and complement alike, so every position looks like two
// devices parting and each search pass makes up one more code. ScanBus
// searched until a pass failed, which never came: the GUI thread hung.
// A line that rings from the start reads an all-zero code on the first pass,
// which ends the listing; here it starts ringing after the first pass has
// found a device, so that every later pass makes up a code and only the
// limit ends the search. The line goes dead after four times the limit, so
// that a search without a limit fails this test instead of hanging it.
void RingingLine(SimMemoryBus& mem)
{
    mem.filter = [&mem](int, std::vector<TimedByte>& echoes) {
        const int64_t searches = mem.bus.GetCounters().searches;
        if (searches < 2) return;
        if (searches > 4 * MaxScanPasses) echoes.clear();
        for (TimedByte& t : echoes) t.byte &= 0xFE;
    };
}

owsim::DeviceSpec Thermometer(uint64_t serial)
{
    owsim::DeviceSpec desc;
    desc.rom = owsim::MakeRom(FamilyDS18B20, serial);
    return desc;
}

TEST(ScanBusOnNoisyLine, StopsAfterItsPassLimit)
{
    SimMemoryBus mem;
    const owsim::DeviceSpec first = Thermometer(0x0123456788), second = Thermometer(0x0123456789);
    ASSERT_TRUE(mem.bus.AddDevice(first));
    ASSERT_TRUE(mem.bus.AddDevice(second));
    ASSERT_NE(OW_Open("COM1", OW_SensorPortId), 0);
    RingingLine(mem);

    std::vector<OW_SN> list{OW_SN{}};
    ScanBus(list);

    EXPECT_EQ(mem.bus.GetCounters().searches, MaxScanPasses);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(SimRom(list[0]), first.rom) << "found before the line began to ring";
    for (const OW_SN& code : list) EXPECT_EQ(OW_CRC8(&code.Type, 7), code.CRC);
    EXPECT_LT(list.size(), size_t(MaxScanPasses));
    // The limit ended it, not the line: the next pass still makes up a code.
    OW_SN code;
    EXPECT_TRUE(OW_SearchNext(&code, OW_SensorPortId));
}

TEST(ScanBusOnNoisyLine, CleanBusAtThePassLimitIsListedWhole)
{
    SimMemoryBus mem;
    std::vector<uint64_t> keys;
    for (int i = 0; i < MaxScanPasses; ++i) {
        const owsim::DeviceSpec desc = Thermometer(0x1000 + uint64_t(i) * 0x10001);
        ASSERT_TRUE(mem.bus.AddDevice(desc));
        keys.push_back(SimTreeKey(desc.rom));
    }
    std::sort(keys.begin(), keys.end());
    ASSERT_NE(OW_Open("COM1", OW_SensorPortId), 0);

    std::vector<OW_SN> list;
    ScanBus(list);

    ASSERT_EQ(list.size(), size_t(MaxScanPasses));
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(SimTreeKey(SimRom(list[i])), keys[i]) << i;
    EXPECT_EQ(OW_SearchState.LastDevice, 1);
}

}  // namespace
