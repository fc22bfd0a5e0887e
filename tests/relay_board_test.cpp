// The USB relay board: the frames of the station's relay output against the
// emulated board on a pty (it answers nothing, as the real boards do), the
// board that vanishes and comes back, a board with too few relays, and the
// relaysim tool.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RelayRig.h"
#include "control/OutputLayer.h"
#include "control/UsbRelay.h"
#include "platform/SerialPort.h"

namespace {

using Kind = owsim::RelayBoard::EventKind;

std::string FrameText(const std::array<uint8_t, 4>& f) { return owsim::RelayBoard::FrameText(f.data()); }

// The last byte is the sum of the first three, cut to eight bits: for relay 8 on, A0 + 08 + 01 =
// A9. Relays count from 1 in the frame.
TEST(RelayFrame, StartRelayStateAndTheSumOfTheThree)
{
    struct {
        int relay;
        bool on;
        const char* frame;
    } cases[] = {
        {1, true, "A0 01 01 A2"}, {1, false, "A0 01 00 A1"}, {2, true, "A0 02 01 A3"},
        {4, false, "A0 04 00 A4"}, {7, true, "A0 07 01 A8"}, {8, true, "A0 08 01 A9"},
    };
    for (const auto& c : cases) EXPECT_EQ(FrameText(RelayFrame(c.relay, c.on)), c.frame) << c.relay << c.on;
}

// The folder the port names resolve in, for the POSIX port.
std::string portFolder;
// The port code is given this plain function, which can capture nothing, so the folder of the
// current rig is kept in a variable at file level.
std::string PortFolder() { return portFolder; }

class RelayBoardTest : public ::testing::Test {
protected:
    // The rig is a local of the test body and gone by now, so its folder must not serve the next
    // test's port names.
    void TearDown() override { SetPortFolderSource(nullptr); }
    // The layer on a board behind COM2 of the rig's folder.
    void Use(RelayRig& rig, int relays)
    {
        // The folder has to be set before Choose, which opens the board by its port name and sends
        // the first all-off frames without waiting for a Put.
        portFolder = rig.Folder();
        SetPortFolderSource(PortFolder);
        layer.Choose(std::make_unique<UsbRelayOutput>(2, relays), 0);
    }
    // The board reads the pty on its own time, so frames are awaited, up to 3 seconds, before they
    // are compared. The test takes from with EventCount() before the write; taken later, it could
    // skip frames that had already arrived.
    static bool WaitFrames(RelayRig& rig, size_t from, size_t n)
    {
        return rig.Board().WaitUntil([&](const owsim::RelayBoard&) { return rig.FramesSince(from).size() >= n; },
                                     3000);
    }
    std::vector<std::string> messages;
    // Declared after messages, so it is destroyed first and the callback still has its vector if
    // the layer reports something while it goes down.
    OutputLayer layer{[this](const std::string& text, uint8_t) { messages.push_back(text); }};
};

const std::vector<std::string> AllOff8 = {"A0 01 00 A1", "A0 02 00 A2", "A0 03 00 A3", "A0 04 00 A4",
                                          "A0 05 00 A5", "A0 06 00 A6", "A0 07 00 A7", "A0 08 00 A8"};

TEST_F(RelayBoardTest, EveryRelayOffFirstThenTheFramesOfEachChange)
{
    RelayRig rig(8);
    ASSERT_TRUE(rig.Ok()) << rig.Error();
    Use(rig, 8);
    ASSERT_TRUE(layer.DeviceAnswers()) << (messages.empty() ? "" : messages[0]);
    ASSERT_TRUE(WaitFrames(rig, 0, 8));
    EXPECT_EQ(rig.FramesSince(0), AllOff8);

    // Bit n-1 of the state is relay n, and only changed bits give frames. From 0x04 to 0x02 relay
    // 3 goes off and then relay 2 on; from 0x02 to 0x82 only relay 8 is switched.
    struct {
        int64_t ms;
        uint8_t state;
        std::vector<std::string> frames;
    } steps[] = {
        {100, 0x05, {"A0 01 01 A2", "A0 03 01 A4"}},
        {200, 0x04, {"A0 01 00 A1"}},
        // Off before on: a function moved to another relay is never on twice.
        {300, 0x02, {"A0 03 00 A3", "A0 02 01 A3"}},
        {400, 0x82, {"A0 08 01 A9"}},
        {500, 0x82, {}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.ms);
        const size_t from = rig.EventCount();
        layer.Put(s.state, s.ms);
        if (!s.frames.empty()) {
            ASSERT_TRUE(WaitFrames(rig, from, s.frames.size()));
        }
        EXPECT_EQ(rig.FramesSince(from), s.frames);
        EXPECT_EQ(rig.Board().States(), s.state);
    }
    // The refresh, a second after the last write: every relay.
    const size_t from = rig.EventCount();
    // The second counts from the write at 400, because the unchanged state at 500 sent nothing.
    // The refresh keeps the order of off before on: relays 1, 3, 4, 5, 6 and 7 off, then 2 and 8
    // on.
    layer.Put(0x82, 1400);
    ASSERT_TRUE(WaitFrames(rig, from, 8));
    const std::vector<std::string> refresh = {"A0 01 00 A1", "A0 03 00 A3", "A0 04 00 A4", "A0 05 00 A5",
                                              "A0 06 00 A6", "A0 07 00 A7", "A0 02 01 A3", "A0 08 01 A9"};
    EXPECT_EQ(rig.FramesSince(from), refresh);
    EXPECT_EQ(rig.Board().Count(Kind::BadFrame), 0u);
    EXPECT_TRUE(messages.empty());
    // Each change stamped, in order.
    const auto history = rig.Board().History();
    // Two changes at 100, one at 200, two at 300 and one at 400. The all-off frames at the start
    // and the refresh repeat states the relays already had, so they add no entry.
    ASSERT_EQ(history.size(), 6u);
    for (size_t i = 1; i < history.size(); ++i) EXPECT_LE(history[i - 1].ns, history[i].ns);
    layer.Shut();
    ASSERT_TRUE(rig.Board().WaitUntil([](const owsim::RelayBoard& b) { return b.States() == 0; }, 3000));
}

TEST_F(RelayBoardTest, TheHeatersOffGoesFirstAlsoInTheFaultHandlersFrames)
{
    RelayRig rig(8);
    ASSERT_TRUE(rig.Ok()) << rig.Error();
    Use(rig, 8);
    layer.SetUrgent(0x22);  // the heaters on outputs 2 and 6
    layer.Put(0x3F, 100);
    ASSERT_TRUE(rig.Board().WaitUntil([](const owsim::RelayBoard& b) { return b.States() == 0x3F; }, 3000));
    const size_t from = rig.EventCount();
    // From 0x3F to 0x01 relays 2 to 6 go off. The urgent ones, 2 and 6, lead, then 3, 4 and 5 in
    // order; relay 1 stays on and gets no frame.
    layer.Put(0x01, 200);  // the emergency: the still off, the pulse on
    ASSERT_TRUE(WaitFrames(rig, from, 5));
    EXPECT_EQ(rig.FramesSince(from),
              (std::vector<std::string>{"A0 02 00 A2", "A0 06 00 A6", "A0 03 00 A3", "A0 04 00 A4", "A0 05 00 A5"}));
    // The fault handler's bytes do not depend on the current state: eight relays of four bytes
    // each make 32, so relay 1 and the idle 7 and 8 are switched off too.
    const FatalOffWrite off = layer.Device()->OffWrite(0x22);
    ASSERT_EQ(off.count, 32);
    std::vector<std::string> frames;
    for (int i = 0; i < off.count; i += 4) frames.push_back(owsim::RelayBoard::FrameText(off.bytes + i));
    EXPECT_EQ(frames, (std::vector<std::string>{"A0 02 00 A2", "A0 06 00 A6", "A0 01 00 A1", "A0 03 00 A3",
                                                "A0 04 00 A4", "A0 05 00 A5", "A0 07 00 A7", "A0 08 00 A8"}));
    EXPECT_GE(off.fd, 0);
}

TEST_F(RelayBoardTest, TheBoardRefusesAFrameWithAWrongSumAndSaysSo)
{
    RelayRig rig(8);
    ASSERT_TRUE(rig.Ok()) << rig.Error();
    portFolder = rig.Folder();
    SetPortFolderSource(PortFolder);
    // The port is opened without the layer, which would send its own all-off frames and could not
    // be made to send malformed ones.
    PosixSerialPort port;
    ASSERT_TRUE(port.Open("COM2", 9600));
    // The second frame has a correct sum, A0 + 02 + 02 = A4, so only its state byte can be the
    // reason. A refused frame is dropped as four bytes and a stray byte alone, which leaves the
    // last frame readable.
    const uint8_t frames[] = {0xA0, 0x01, 0x01, 0xA3,   // sum one too high
                              0xA0, 0x02, 0x02, 0xA4,   // state 2: no such state
                              0x55,                     // a stray byte before a frame
                              0xA0, 0x03, 0x01, 0xA4};  // good
    ASSERT_EQ(port.Write(frames, sizeof frames, port.NowUs() + 1000000), int64_t(sizeof frames));
    // The good frame is sent last, so once it is counted the three refusals before it are in the
    // log as well.
    ASSERT_TRUE(rig.Board().WaitUntil([](const owsim::RelayBoard& b) { return b.Count(Kind::Frame) == 1; }, 3000));
    EXPECT_EQ(rig.Board().States(), 0x04);
    EXPECT_EQ(rig.Board().Count(Kind::BadFrame), 3u);
    EXPECT_EQ(rig.Log(), (std::vector<std::string>{"bad frame A0 01 01 A3: check sum", "bad frame A0 02 02 A4: state byte",
                                                   "stray byte 55"}));
    // At another speed the board's UART reads nothing it takes.
    ASSERT_TRUE(port.SetBaud(115200));
    // If this frame were taken, relay 5 would add 0x10 and the state would become 0x14.
    const auto on = RelayFrame(5, true);
    ASSERT_EQ(port.Write(on.data(), 4, port.NowUs() + 1000000), 4);
    ASSERT_TRUE(rig.Board().WaitUntil([](const owsim::RelayBoard& b) { return b.Count(Kind::BadFrame) == 4; }, 3000));
    EXPECT_EQ(rig.Board().States(), 0x04);
}

TEST_F(RelayBoardTest, ABoardThatVanishesAndComesBackGetsTheCurrentState)
{
    RelayRig rig(8);
    ASSERT_TRUE(rig.Ok()) << rig.Error();
    Use(rig, 8);
    layer.Put(0x05, 100);
    ASSERT_TRUE(rig.Board().WaitUntil([](const owsim::RelayBoard& b) { return b.States() == 0x05; }, 3000));

    ASSERT_TRUE(rig.Board().Vanish());
    EXPECT_EQ(rig.Board().States(), 0) << "a board without supply drops its relays";
    // The state is unchanged, so without the refresh, due a second after the write at 100, nothing
    // would be sent and the loss would go unnoticed.
    layer.Put(0x05, 1100);  // the refresh finds it gone
    EXPECT_FALSE(layer.DeviceAnswers());
    EXPECT_EQ(messages, std::vector<std::string>{"Потеряна связь с устройством вывода Реле USB (COM2)"});
    layer.Put(0x05, 2100);  // tried again, still away: quietly
    EXPECT_EQ(messages.size(), 1u);

    std::string error;
    ASSERT_TRUE(rig.Board().Return(&error)) << error;
    const size_t from = rig.EventCount();
    layer.Put(0x05, 3100);
    ASSERT_TRUE(layer.DeviceAnswers());
    // All eight are awaited because relays 1 and 3 are switched on last; after fewer frames the
    // state could still be 0.
    ASSERT_TRUE(WaitFrames(rig, from, 8));
    EXPECT_EQ(rig.Board().States(), 0x05) << "the whole state at once";
    EXPECT_EQ(messages.back(), "Связь с устройством вывода Реле USB (COM2) восстановлена");
    EXPECT_EQ(messages.size(), 2u);
}

TEST_F(RelayBoardTest, ABoardWithFourRelaysRefusesOutput7WithAMessage)
{
    RelayRig rig(4);
    ASSERT_TRUE(rig.Ok()) << rig.Error();
    Use(rig, 4);
    layer.SetOutputLabel([](int n) { return "Выход " + std::to_string(n) + (n == 7 ? " (Брага, верхний порог)" : ""); });
    ASSERT_TRUE(WaitFrames(rig, 0, 4));
    EXPECT_EQ(rig.FramesSince(0), (std::vector<std::string>{"A0 01 00 A1", "A0 02 00 A2", "A0 03 00 A3", "A0 04 00 A4"}))
        << "only the relays the board has";
    const size_t from = rig.EventCount();
    // 0x41 is relays 1 and 7. Only relay 1 gets a frame, the refresh then adds four, which makes
    // the five awaited below.
    layer.Put(0x41, 100);
    ASSERT_TRUE(WaitFrames(rig, from, 1));
    layer.Put(0x41, 1100);  // the refresh
    ASSERT_TRUE(WaitFrames(rig, from, 5));
    EXPECT_EQ(rig.Board().States(), 0x01);
    EXPECT_EQ(rig.Board().Count(Kind::Ignored), 0u) << "no frame for relay 7 at all";
    // The refused output is left out of the state the layer reports, and asking for it again at
    // the refresh brings no second message.
    EXPECT_EQ(layer.State(), 0x01);
    EXPECT_EQ(messages,
              std::vector<std::string>{"Выход 7 (Брага, верхний порог) не включён: на плате Реле USB (COM2) только 4 реле"});
}

TEST(RelaySim, StatesHistoryVanishBackAndQuit)
{
    SimTempDir dir;
    RelaySimProcess sim({"--relays", "4", "--link", dir.File("COM3")});
    ASSERT_TRUE(sim.Ok());
    EXPECT_EQ(sim.Command("states"), "ok 0000");
    {
        const int fd = open(dir.File("COM3").c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios tio{};
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        // Raw mode keeps the terminal layer from translating any of the binary bytes on their way
        // to the board.
        cfmakeraw(&tio);
        cfsetspeed(&tio, B9600);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
        const uint8_t frames[] = {0xA0, 0x02, 0x01, 0xA3, 0xA0, 0x04, 0x01, 0xA5, 0xA0, 0x02, 0x00, 0xA2};
        ASSERT_EQ(write(fd, frames, sizeof frames), ssize_t(sizeof frames));
        close(fd);
    }
    std::string states;
    // Polls for up to 2 seconds (200 times 10 ms), since the frames may still be under way. The
    // digits run from relay 1 on the left: relay 2 goes on and off again, relay 4 stays on, hence
    // "0001".
    for (int i = 0; i < 200 && (states = sim.Command("states")) != "ok 0001"; ++i) usleep(10000);
    EXPECT_EQ(states, "ok 0001");
    // The time after each @ varies from run to run, so only the count and the entries up to it are
    // compared.
    const std::string history = sim.Command("history");
    EXPECT_EQ(history.rfind("ok 3 2:on@", 0), 0u) << history;
    EXPECT_NE(history.find(" 4:on@"), std::string::npos) << history;
    EXPECT_NE(history.find(" 2:off@"), std::string::npos) << history;
    EXPECT_EQ(sim.Command("frames"), "ok 3 0 0");
    EXPECT_EQ(sim.Command("vanish"), "ok");
    EXPECT_EQ(sim.Command("states"), "ok 0000");
    EXPECT_EQ(sim.Command("vanish"), "err not there");
    const std::string back = sim.Command("back");
    EXPECT_EQ(back.rfind("ok /dev/pts/", 0), 0u) << back;
    // readlink writes no terminating zero; the zeroed buffer and the size less one provide it. The
    // link must lead to the same pts that "back" reported, so that a program finds the board under
    // its old name.
    char target[256] = {};
    ASSERT_GT(readlink(dir.File("COM3").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ("ok " + std::string(target), back);
    EXPECT_EQ(sim.Command("what"), "err unknown command: what");
    EXPECT_EQ(sim.Command("quit"), "ok");
    EXPECT_EQ(sim.Finish(), 0);
}

}  // namespace
