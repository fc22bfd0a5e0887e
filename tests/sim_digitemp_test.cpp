// A real peer on the emulator: Debian's digitemp for the passive serial
// adapter lists and reads the emulated thermometers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "SimPty.h"

namespace {

// Runs the digitemp program twice against an emulated bus behind a pty. The first run searches the
// bus and writes the configuration file; the second needs that file to know the port and the
// sensors. Both outputs are parsed into containers keyed by ROM text and compared with one table,
// so the order of the lines does not matter.
const char* DigitempExe = "/usr/bin/digitemp_DS9097";

TEST(SimDigitemp, ListsAndReadsTheEmulatedThermometers)
{
    // digitemp is one of the project's packages (tools/install-deps.sh).
    ASSERT_EQ(access(DigitempExe, X_OK), 0) << "digitemp_DS9097 missing: run tools/install-deps.sh";

    const std::map<std::string, double> expected = {
        {owsim::RomText(*owsim::ParseRom("28D4C3B2A10000")), 25.125},  // 251 tenths as 1/16 degree: 402
        {owsim::RomText(*owsim::ParseRom("10AABBCCDDEE01")), -10.5},
        {owsim::RomText(*owsim::ParseRom("28112233445566")), -55.0},
    };
    // Of the three values only 251 falls between sixteenths of a degree; -105 and -550 are exact
    // (-168/16 and -880/16).
    SimPty sim("28D4C3B2A10000 251\n10AABBCCDDEE01 -105\n28112233445566 -550\n");
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    SimTempDir dir;
    const std::string conf = dir.File("digitemp.conf");

    std::string out;
    ASSERT_EQ(RunTool({DigitempExe, "-q", "-i", "-s", sim.Path(), "-c", conf}, 60000, &out), 0) << out;
    std::set<std::string> listed;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("ROM #", 0) == 0)
            listed.insert(line.substr(line.find(" : ") + 3, 16));
    std::set<std::string> want;
    for (const auto& [rom, t] : expected)
        want.insert(rom);
    EXPECT_EQ(listed, want) << out;

    out.clear();
    ASSERT_EQ(RunTool({DigitempExe, "-q", "-a", "-r", "0", "-c", conf, "-o%R %.3C"}, 60000, &out), 0) << out;
    std::map<std::string, double> read;
    std::istringstream values(out);
    std::string rom;
    double celsius;
    while (values >> rom >> celsius)
        read[rom] = celsius;
    // The size rules out extra sensors, and the count() below must come before read[r], which
    // would insert a missing ROM as 0.0.
    ASSERT_EQ(read.size(), expected.size()) << out;
    for (const auto& [r, t] : expected) {
        ASSERT_TRUE(read.count(r)) << r << "\n" << out;
        EXPECT_NEAR(read[r], t, 0.001) << r;
    }
}

}  // namespace
