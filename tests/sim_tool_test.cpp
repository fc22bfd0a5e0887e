// The owsim tool as later tests and the demo use it: a child process with a
// "COM1" link in a program folder, driven over stdin and a control FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <set>

#include "SimMemoryPort.h"
#include "SimPty.h"
#include "bus/OWire_Module.h"

namespace {

constexpr int Port = OW_SensorPortId;

// Seven bytes in hex, family code first: 28 is a DS18B20, 10 a DS18S20. The eighth byte of a
// 1-Wire ROM, its CRC, is not part of the text. The result is dereferenced at once, so the text
// has to parse.
const owsim::Rom B20 = *owsim::ParseRom("28D4C3B2A10000");
const owsim::Rom S20 = *owsim::ParseRom("10AABBCCDDEE01");

std::string LinkTarget(const std::string& link)
{
    // readlink adds no terminating zero, so the string is cut to the returned length. The link is
    // not followed: a dangling one still gives its target, while a missing one gives an empty
    // string.
    char buf[512];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

std::vector<owsim::Rom> Search()
{
    std::vector<owsim::Rom> found;
    OW_SN code;
    OW_SearchReset();
    // The cap ends the loop even if the search keeps on finding devices.
    while (OW_SearchNext(&code, Port) && found.size() < 50)
        found.push_back(SimRom(code));
    return found;
}

// Gives tenths of a degree, so 25.1 degrees is 251. A failed step or a CRC mismatch gives -9999,
// far outside a sensor's range. The device is selected twice because each 1-Wire function command,
// here the conversion and then the scratchpad read, needs the device addressed anew.
int16_t Read(const owsim::Rom& rom)
{
    uint8_t sp[9];
    if (!OW_Select(SimSn(rom), Port) || !OW_ConvertT(0, Port) || !OW_Select(SimSn(rom), Port) ||
        !OW_ReadScratchpad(sp, Port) || OW_CRC8(sp, 8) != sp[8])
        return -9999;
    return OW_DecodeTemperature(rom[0], sp);
}

class SimTool : public ::testing::Test {
protected:
    void SetUp() override { OW_Init(); }
    // Runs even when a failed ASSERT leaves the test body early, so no port stays open for the
    // next test.
    void TearDown() override { OW_CloseAll(); }
};

TEST_F(SimTool, ServesTheDescribedDevicesThroughTheLinkAndTakesCommands)
{
    SimTempDir dir;
    ASSERT_TRUE(dir.Write("bus.json", R"({"devices": [
        {"rom": "28D4C3B2A10000", "tenths": 251},
        {"rom": "10AABBCCDDEE01", "tenths": -55}]})"));
    const std::string com1 = dir.File("COM1");
    SimProcess sim({"--devices", dir.File("bus.json"), "--link", com1});
    ASSERT_TRUE(sim.Ok());
    // With position 0, rfind can match at the start alone, which makes it a prefix test.
    EXPECT_EQ(sim.Path().rfind("/dev/pts/", 0), 0u) << sim.Path();
    EXPECT_EQ(LinkTarget(com1), sim.Path());
    EXPECT_EQ(sim.Command("path"), "ok " + sim.Path());

    ASSERT_EQ(ResolvePortName("COM1", dir.Path()), com1);
    ASSERT_NE(OW_Open(com1.c_str(), Port), 0);
    std::vector<owsim::Rom> found = Search();
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(Read(B20), 251);
    EXPECT_EQ(Read(S20), -55);

    // Temperatures move while it runs.
    EXPECT_EQ(sim.Command("temp 28D4C3B2A10000 783"), "ok");
    EXPECT_EQ(Read(B20), 783);

    // Devices come and go.
    EXPECT_EQ(sim.Command("add 28000000000001 -200"), "ok");
    EXPECT_EQ(Search().size(), 3u);
    EXPECT_EQ(Read(*owsim::ParseRom("28000000000001")), -200);
    EXPECT_EQ(sim.Command("remove 10AABBCCDDEE01"), "ok");
    EXPECT_EQ(Search().size(), 2u);

    // Faults.
    EXPECT_EQ(sim.Command("fault nopresence on"), "ok");
    EXPECT_FALSE(OW_Reset(Port));
    EXPECT_EQ(OW_LastError, OW_ErrNoPresence);
    EXPECT_EQ(sim.Command("fault nopresence off"), "ok");
    EXPECT_TRUE(OW_Reset(Port));

    EXPECT_EQ(sim.Command("bogus").rfind("err ", 0), 0u);
    EXPECT_EQ(sim.Command("counters").rfind("ok exchanges=", 0), 0u);

    // The port vanishes and comes back under a new pty; the link follows.
    EXPECT_EQ(sim.Command("vanish"), "ok");
    EXPECT_FALSE(OW_Reset(Port));
    EXPECT_TRUE(OW_LastError == OW_ErrPort || OW_LastError == OW_ErrExchange);
    // The handle still belongs to the pty that is gone, so it is closed before the link is tried
    // again. Opening must fail (0) until "return" has made a new pty.
    OW_Close(Port);
    EXPECT_EQ(OW_Open(com1.c_str(), Port), 0);
    std::string back = sim.Command("return");
    ASSERT_EQ(back.rfind("ok /dev/pts/", 0), 0u) << back;
    EXPECT_EQ(LinkTarget(com1), back.substr(3));
    ASSERT_NE(OW_Open(com1.c_str(), Port), 0);
    // 783 was set before the port vanished: the simulated devices keep their state across the
    // change of pty.
    EXPECT_EQ(Read(B20), 783);
    OW_Close(Port);

    EXPECT_EQ(sim.Command("quit"), "ok");
    EXPECT_EQ(sim.Finish(), 0);
    // lstat looks at the link itself. stat would follow it and also fail on a dangling link, so a
    // link left behind would go unnoticed.
    struct stat st{};
    EXPECT_NE(lstat(com1.c_str(), &st), 0);  // link removed on the way out
}

TEST_F(SimTool, ControlFifoAndTextDescription)
{
    SimTempDir dir;
    ASSERT_TRUE(dir.Write("bus.txt", "# two sensors\n28D4C3B2A10000 100\n10AABBCCDDEE01 -30\n"));
    const std::string fifo = dir.File("ctl");
    SimProcess sim({"--devices", dir.File("bus.txt"), "--control", fifo});
    ASSERT_TRUE(sim.Ok());
    ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    EXPECT_EQ(Read(S20), -30);

    // A non-blocking open for writing fails on a FIFO without a reader instead of waiting for one,
    // so a valid descriptor shows that the tool is already listening.
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::string cmd = "temp 10AABBCCDDEE01 455\n";
    ASSERT_EQ(write(fd, cmd.data(), cmd.size()), ssize_t(cmd.size()));
    close(fd);
    // Replies to FIFO commands come out on stdout too.
    std::multiset<std::string> replies{sim.Command("path")};
    replies.insert(sim.Command("path"));
    // The FIFO command and the two path commands are answered on one stream, and their order is
    // not fixed. The multiset accepts the bare "ok" in either place; having it also means the
    // temperature is set before the read below.
    EXPECT_EQ(replies, (std::multiset<std::string>{"ok", "ok " + sim.Path()}));
    EXPECT_EQ(Read(S20), 455);
    OW_Close(Port);
}

TEST_F(SimTool, EndOfStdinEndsTheTool)
{
    SimProcess sim({"--device", "28D4C3B2A10000 1"});
    ASSERT_TRUE(sim.Ok());
    EXPECT_EQ(sim.Finish(), 0);
}

TEST_F(SimTool, BadDescriptionsAreRefusedWithTheReason)
{
#ifdef OWSIM_EXE
    SimTempDir dir;
    ASSERT_TRUE(dir.Write("bad.txt", "28D4C3B2A10000 100\n28D4C3B2A10000 hot\n"));
    struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--devices", dir.File("bad.txt")}, "line 2"},
        {{"--devices", dir.File("missing.txt")}, "cannot read"},
        {{"--device", "28D4C3B2A10000 5000"}, "outside"},
        {{"--frobnicate"}, "usage"},
        {{"--usb-frame", "16ms"}, "--usb-frame takes 0..1000 ms"},
        {{"--usb-frame", "-1"}, "--usb-frame takes 0..1000 ms"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{OWSIM_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(RunTool(argv, 5000, &out), 2) << c.says;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
#else
    GTEST_SKIP() << "owsim not built";
#endif
}

}  // namespace
