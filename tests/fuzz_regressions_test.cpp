// The fuzz targets' bodies in the ordinary suite: every seed of
// fuzz/corpus/<target>/ and every input kept in fuzz/regressions/<target>/
// runs through its target once, with the target's checks reported as test
// failures. The fuzzing itself is tools/fuzz.sh.
#define SELVAR_FUZZ_NO_ENTRY

// First: the bus model's counters have a member named as Qt's "slots" macro.
#include "../fuzz/owire_fuzz.cpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../fuzz/FuzzCheck.h"
#include "../fuzz/crash_fuzz.cpp"
#include "../fuzz/decimal_field_fuzz.cpp"
#include "../fuzz/lpt_address_fuzz.cpp"
#include "../fuzz/settings_fuzz.cpp"
#include "ScratchFolder.h"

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

}  // namespace
