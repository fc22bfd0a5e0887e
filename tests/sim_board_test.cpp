// The relay board hosted by the bus emulator: frames a host writes to the
// board's pty switch the column model through the pin table, refused frames
// change nothing, the board vanishes and comes back, and the board's
// commands, in process and in the owsim tool.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "OwSimColumn.h"
#include "SimMemoryPort.h"
#include "SimPty.h"
#include "bus/OWire_Module.h"

namespace {

using owsim::ColumnPlace;
using owsim::RelayBoard;
using Kind = RelayBoard::EventKind;

// Checks the whole way from bytes on the board's pty to the temperature read over the emulated
// bus. Host plays the program that drives the relays, and ReadStill reads the still's sensor
// through the driver. BoardOnTheBus keeps the emulator in process: a test calls Plant, writes
// frames, waits until the board's thread has handled them, and then moves the model with Advance.
// The BoardTool tests run the owsim program instead, where the model runs by itself, so they poll
// its replies with a bounded number of tries.
constexpr int Port = OW_SensorPortId;
// The same text describes the emulated device, fills the still's role and addresses the driver, so
// all three mean one sensor.
constexpr const char* StillRom = "28C0FFEE160304";

// Gives the still's place the test sensor; the other roles keep their defaults. pins decides which
// relay drives what in the model.
owsim::ColumnOptions StillRole(const owsim::PinTable& pins = owsim::DefaultPins)
{
    owsim::ColumnOptions options;
    options.roles[size_t(ColumnPlace::Still)] = owsim::ParseRom(StillRom);
    options.params.pins = pins;
    return options;
}

// The still's sensor through the station's own driver, in degrees; NAN
// when the read fails.
double ReadStill()
{
    // The constant is known to parse, so the result is dereferenced unchecked.
    const owsim::Rom rom = *owsim::ParseRom(StillRom);
    uint8_t sp[9];
    // The sensor is selected again before the read because on a 1-Wire bus each command sequence
    // starts with its own reset and addressing. The ninth scratchpad byte is the CRC of the first
    // eight. A NAN result fails the comparisons in the tests, so a failed read cannot pass as a
    // temperature.
    if (!OW_Select(SimSn(rom), Port) || !OW_ConvertT(0, Port) || !OW_Select(SimSn(rom), Port) ||
        !OW_ReadScratchpad(sp, Port) || OW_CRC8(sp, 8) != sp[8])
        return NAN;
    return OW_DecodeTemperature(rom[0], sp) / 10.0;
}

// Reads the number behind " key=" in a reply, or NAN when the key is absent. In "ok t=1200" the
// key "t" is found at 2, and 2 + 1 + 2 = 5 is where the number starts. The leading blank keeps "t"
// from matching the end of a longer key.
double Field(const std::string& reply, const std::string& key)
{
    const size_t at = reply.find(" " + key + "=");
    return at == std::string::npos ? NAN : std::atof(reply.c_str() + at + key.size() + 2);
}

// A host on the board's port, as the station's relay output opens it.
class Host {
public:
    explicit Host(const std::string& path, speed_t speed = B9600)
    {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (fd_ < 0 || tcgetattr(fd_, &tio) != 0)
            return;
        // Raw mode lets the frame bytes pass unchanged, without the terminal's output processing.
        cfmakeraw(&tio);
        cfsetspeed(&tio, speed);
        // A port that cannot take the settings is closed, so that Ok() reports it.
        if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Host()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    bool Ok() const { return fd_ >= 0; }
    // -1 and errno when the port is gone.
    ssize_t Write(std::vector<uint8_t> bytes) { return write(fd_, bytes.data(), bytes.size()); }

private:
    int fd_ = -1;
};

// Builds a good frame: relay 2 on is A0 02 01 A3. For relays 1 to 8 the sum stays at or below A9
// and does not wrap.
std::vector<uint8_t> Frame(int relay, bool on)
{
    const auto r = uint8_t(relay), s = uint8_t(on ? 1 : 0);
    return {0xA0, r, s, uint8_t(0xA0 + r + s)};
}

// Counts good, ignored and bad frames together; the opening, closing and unplugging events stay
// out.
size_t Taken(const RelayBoard& b) { return b.Count(Kind::Frame) + b.Count(Kind::Ignored) + b.Count(Kind::BadFrame); }

// The emulator in process with the still's sensor, the column model and a
// board of eight relays behind a link in a folder of its own.
class BoardOnTheBus : public ::testing::Test {
protected:
    SimPty sim{std::string(StillRom) + "\n"};
    SimTempDir dir;
    // Both are null until Plant runs; the emulator owns the objects.
    owsim::ColumnHost* column = nullptr;
    RelayBoard* board = nullptr;

    void SetUp() override
    {
        OW_Init();
        ASSERT_TRUE(sim.Ok()) << sim.Error();
    }
    void TearDown() override { OW_CloseAll(); }
    // Unlike the tool, this does not call column->Start(), so the tests decide when model time
    // passes by calling Advance. It is separate from SetUp so that a test can look at the emulator
    // before it has a board.
    void Plant(const owsim::PinTable& pins = owsim::DefaultPins)
    {
        column = &sim.Emu().EnableColumn(StillRole(pins));
        board = &sim.Emu().EnableBoard(8);
        std::string error;
        ASSERT_TRUE(board->Start(&error)) << error;
        ASSERT_TRUE(board->SetLink(dir.File("COM2"), &error)) << error;
        ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    }
    // Waits (bounded) until the board has handled `count` frames in all.
    bool Handled(size_t count)
    {
        // count is a total since the board was made, not a number of new frames. Waiting is needed
        // because the board's own thread reads the pty after the host's write has returned.
        return board->WaitUntil([count](const RelayBoard& b) { return Taken(b) >= count; }, 3000);
    }
};

TEST_F(BoardOnTheBus, AHostsFramesSwitchTheHeaterThroughThePinTableAndTheStillRisesOnTheBus)
{
    // In the second table the first entry, the pulse's, is 2 and the second, the heater's, is 5.
    // Relay 2 thus heats under the default table but not under this one, and a model that ignored
    // the table would fail the second row.
    struct {
        const char* table;
        owsim::PinTable pins;
        int heater;  // the relay of "Ректификация" under the table
        int other;   // the pulse's: heats nothing
    } rows[] = {
        {"default", owsim::DefaultPins, 2, 1},
        {"2,5,3,4,1,6,7,8", {2, 5, 3, 4, 1, 6, 7, 8}, 5, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.table);
        // Each row has an emulator of its own, as the pin table is given when the column is
        // enabled. The fixture's sim stays unused here.
        SimPty local{std::string(StillRom) + "\n"};
        ASSERT_TRUE(local.Ok());
        owsim::ColumnHost& col = local.Emu().EnableColumn(StillRole(r.pins));
        RelayBoard& b = local.Emu().EnableBoard(8);
        ASSERT_TRUE(b.Start());
        ASSERT_NE(OW_Open(local.Path().c_str(), Port), 0);
        EXPECT_DOUBLE_EQ(ReadStill(), 20.0);
        Host host(b.Path());
        ASSERT_TRUE(host.Ok());

        ASSERT_EQ(host.Write(Frame(r.other, true)), 4);
        ASSERT_TRUE(b.WaitUntil([](const RelayBoard& x) { return x.Count(Kind::Frame) == 1; }, 3000));
        // Advance counts seconds: ten model minutes would show a rise if this relay heated.
        col.Advance(600);
        EXPECT_FALSE(col.State().heater) << "relay " << r.other;
        EXPECT_NEAR(ReadStill(), 20.0, 0.1);

        ASSERT_EQ(host.Write(Frame(r.heater, true)), 4);
        ASSERT_TRUE(b.WaitUntil([](const RelayBoard& x) { return x.Count(Kind::Frame) == 2; }, 3000));
        // The other relay is still on, so two bits are set: 0x03 for relays 2 and 1, 0x12 for
        // relays 5 and 2.
        EXPECT_EQ(col.Relays(), uint8_t(1u << (r.heater - 1) | 1u << (r.other - 1)));
        double last = ReadStill();
        // Demands a rise in each model minute, not just a warm end value, so a reading that stuck
        // on the way would fail.
        for (int minute = 0; minute < 30; ++minute) {
            col.Advance(60);
            const double now = ReadStill();
            EXPECT_GT(now, last) << "minute " << minute;
            last = now;
        }
        EXPECT_GT(last, 60);
        EXPECT_TRUE(col.State().heater);

        ASSERT_EQ(host.Write(Frame(r.heater, false)), 4);
        ASSERT_TRUE(b.WaitUntil([](const RelayBoard& x) { return x.Count(Kind::Frame) == 3; }, 3000));
        col.Advance(600);
        EXPECT_FALSE(col.State().heater);
        EXPECT_LT(ReadStill(), last);
        // The next row opens the same Port on another pty.
        OW_Close(Port);
    }
}

TEST_F(BoardOnTheBus, ARefusedFrameChangesNothing)
{
    Plant();
    Host host(dir.File("COM2"));
    ASSERT_TRUE(host.Ok());
    // Each row breaks one rule. A0 + 02 + 01 is A3, so A4 is a wrong sum; A0 + 02 + 02 is A4, so
    // there just the state byte is at fault; A0 + 09 + 01 is AA, a good frame for a relay this
    // board lacks.
    struct {
        const char* what;
        std::vector<uint8_t> bytes;
        Kind kind;
    } rows[] = {
        {"wrong sum", {0xA0, 0x02, 0x01, 0xA4}, Kind::BadFrame},
        {"state byte 02", {0xA0, 0x02, 0x02, 0xA4}, Kind::BadFrame},
        {"relay 9 of 8", {0xA0, 0x09, 0x01, 0xAA}, Kind::Ignored},
    };
    // Runs on over all frames of the test, because Handled compares with the board's total.
    size_t handled = 0;
    for (const auto& r : rows) {
        const size_t before = board->Count(r.kind);
        ASSERT_EQ(host.Write(r.bytes), 4) << r.what;
        ASSERT_TRUE(Handled(++handled)) << r.what;
        EXPECT_EQ(board->Count(r.kind), before + 1) << r.what;
        EXPECT_EQ(board->States(), 0) << r.what;
        EXPECT_EQ(sim.Command("relays"), "ok 0x00") << r.what;
        // Gives the model time to warm up, so that a heater switched on by mistake would also show
        // in the reading.
        column->Advance(600);
        EXPECT_FALSE(column->State().heater) << r.what;
        EXPECT_NEAR(ReadStill(), 20.0, 0.1) << r.what;
    }
    // A good frame at another speed than the board's is refused too.
    {
        // The first host still has the port open; opening it again at 19200 changes the speed for
        // both handles.
        Host fast(dir.File("COM2"), B19200);
        ASSERT_TRUE(fast.Ok());
        ASSERT_EQ(fast.Write(Frame(2, true)), 4);
        ASSERT_TRUE(Handled(++handled));
        EXPECT_EQ(board->States(), 0);
    }
    // The same frame right: the heater goes on. (The speed is the port's,
    // not the handle's: set back to 9600.)
    Host right(dir.File("COM2"));
    ASSERT_TRUE(right.Ok());
    ASSERT_EQ(right.Write(Frame(2, true)), 4);
    ASSERT_TRUE(Handled(++handled));
    EXPECT_EQ(sim.Command("relays"), "ok 0x02");
    column->Advance(600);
    EXPECT_TRUE(column->State().heater);
    EXPECT_GT(ReadStill(), 25);
    // The board holds the relays, not the commands.
    EXPECT_EQ(sim.Command("relays 0"), "err the relays follow the relay board");
    EXPECT_EQ(sim.Command("relay 2 off"), "err the relays follow the relay board");
    // Both commands would have cleared relay 2, so the bit shows that they changed nothing.
    EXPECT_EQ(board->States(), 0x02);
}

TEST_F(BoardOnTheBus, AVanishedBoardDropsTheHeaterAndComesBackWithEveryRelayOff)
{
    Plant();
    std::string reply = sim.Command("board");
    // A relay that has not changed yet has no time stamp behind its state.
    EXPECT_EQ(reply, "ok 00000000 1:off 2:off 3:off 4:off 5:off 6:off 7:off 8:off");
    {
        // This block keeps the host's handle open across the unplugging and closes it before the
        // board comes back.
        Host host(dir.File("COM2"));
        ASSERT_TRUE(host.Ok());
        ASSERT_EQ(host.Write(Frame(2, true)), 4);
        ASSERT_EQ(host.Write(Frame(7, true)), 4);
        ASSERT_TRUE(Handled(2));
        reply = sim.Command("board");
        // The digits start with relay 1, so relays 2 and 7 give 01000010, whereas States() would
        // have them as bits 1 and 6, 0x42.
        EXPECT_EQ(reply.rfind("ok 01000010 1:off 2:on@", 0), 0u) << reply;
        EXPECT_NE(reply.find(" 7:on@"), std::string::npos) << reply;
        EXPECT_NE(reply.find(" 8:off"), std::string::npos) << reply;
        column->Advance(600);
        EXPECT_TRUE(column->State().heater);

        EXPECT_EQ(sim.Command("board vanish"), "ok");
        EXPECT_EQ(sim.Command("board vanish"), "err not there");
        // Unplugged: the host's handle is dead at once, every relay dropped.
        EXPECT_EQ(host.Write(Frame(2, true)), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(sim.Command("relays"), "ok 0x00");
        EXPECT_EQ(sim.Command("board path"), "err vanished");
        // The model takes up the dropped relays in its next step, so it is advanced before the
        // heater is checked.
        column->Advance(60);
        EXPECT_FALSE(column->State().heater);
        reply = sim.Command("board");
        // Relay 2 is off again but now carries the time of its drop, unlike relay 1, which never
        // changed.
        EXPECT_EQ(reply.rfind("ok 00000000 1:off 2:off@", 0), 0u) << reply;
    }
    const std::string back = sim.Command("board back");
    ASSERT_EQ(back.rfind("ok /dev/pts/", 0), 0u) << back;
    EXPECT_EQ(sim.Command("board path"), back);
    // readlink writes no terminator; the zeroed array with its last byte held back supplies it.
    char target[256] = {};
    ASSERT_GT(readlink(dir.File("COM2").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ("ok " + std::string(target), back) << "the link follows the new pty";
    EXPECT_EQ(sim.Command("relays"), "ok 0x00") << "off until the host writes";
    Host again(dir.File("COM2"));
    ASSERT_TRUE(again.Ok());
    ASSERT_EQ(again.Write(Frame(2, true)), 4);
    // Waits for the state itself, as the two frames from before the unplugging still count in the
    // total.
    ASSERT_TRUE(board->WaitUntil([](const RelayBoard& b) { return b.States() == 0x02; }, 3000));
    column->Advance(60);
    EXPECT_TRUE(column->State().heater);

    // Every change, oldest first: 2 and 7 on, both off by the vanishing, 2 on.
    reply = sim.Command("board history");
    EXPECT_EQ(reply.rfind("ok 5 2:on@", 0), 0u) << reply;
    EXPECT_NE(reply.find(" 7:on@"), std::string::npos) << reply;
    EXPECT_NE(reply.find(" 2:off@"), std::string::npos) << reply;
    EXPECT_NE(reply.find(" 7:off@"), std::string::npos) << reply;
    // Two frames before the unplugging and one after it. The write on the dead handle never
    // reached the board, and the relays that dropped were not switched by frames.
    EXPECT_EQ(sim.Command("board frames"), "ok 3 0 0");
    EXPECT_EQ(sim.Command("board back"), "err not vanished");
}

TEST_F(BoardOnTheBus, BoardCommandsWithoutABoardOrWithBadWords)
{
    // Asked before Plant, while the emulator has no board yet.
    EXPECT_EQ(sim.Command("board"), "err no relay board (start with --relay-link)");
    EXPECT_EQ(sim.Command("board vanish"), "err no relay board (start with --relay-link)");
    Plant();
    // An unknown word and two known words with one too many behind them; the replies below show
    // that none of them changed the board.
    for (const char* bad : {"board frobnicate", "board states now", "board vanish 2"})
        EXPECT_EQ(sim.Command(bad), "err usage: board [states|history|frames|path|vanish|back]") << bad;
    EXPECT_EQ(sim.Command("board states"), "ok 00000000");
    EXPECT_EQ(sim.Command("board history"), "ok 0");
    EXPECT_EQ(sim.Command("board frames"), "ok 0 0 0");
}

// ---- In the owsim tool ----

TEST(BoardTool, TheToolHostsTheBoardBehindItsLink)
{
#ifdef OWSIM_EXE
    OW_Init();
    SimTempDir dir;
    const std::string link = dir.File("COM2");
    // At speed 600 the 1200 model seconds awaited below pass in about two real seconds. Four
    // relays also show that the option reaches the board: its states have four digits.
    SimProcess sim({"--column", "--speed", "600", "--device", StillRom, "--role", std::string("still=") + StillRom,
                    "--relay-link", link, "--relays", "4"});
    ASSERT_TRUE(sim.Ok());
    ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    EXPECT_EQ(sim.Command("board"), "ok 0000 1:off 2:off 3:off 4:off");
    Host host(link);
    ASSERT_TRUE(host.Ok());
    ASSERT_EQ(host.Write(Frame(2, true)), 4);
    std::string reply;
    // The tool runs in another process, so WaitUntil cannot be used; up to 300 tries 10 ms apart
    // allow about three seconds.
    for (int i = 0; i < 300 && reply.rfind("ok 0100 ", 0) != 0; ++i) {
        reply = sim.Command("board");
        usleep(10000);
    }
    EXPECT_EQ(reply.rfind("ok 0100 1:off 2:on@", 0), 0u) << reply;
    EXPECT_EQ(sim.Command("relays 0"), "err the relays follow the relay board");
    // 20 model minutes of heating at 600 times.
    for (int i = 0; i < 500 && !(Field(reply, "t") >= 1200); ++i) {
        reply = sim.Command("column");
        usleep(20000);
    }
    EXPECT_NE(reply.find(" relays=0x02 heater=on "), std::string::npos) << reply;
    EXPECT_GT(ReadStill(), 35);
    EXPECT_EQ(sim.Command("board history").rfind("ok 1 2:on@", 0), 0u);

    EXPECT_EQ(sim.Command("board vanish"), "ok");
    // The model's next step (20 ms) sees the relays gone.
    for (int i = 0; i < 100 && reply.find(" heater=off ") == std::string::npos; ++i) {
        usleep(10000);
        reply = sim.Command("column");
    }
    EXPECT_NE(reply.find(" relays=0x00 heater=off "), std::string::npos) << reply;
    const std::string back = sim.Command("board back");
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ("ok " + std::string(target), back);
    // There is no fixture to close the port here, and it is closed while the tool still serves the
    // pty.
    OW_Close(Port);
    EXPECT_EQ(sim.Command("quit"), "ok");
    EXPECT_EQ(sim.Finish(), 0);
    EXPECT_EQ(access(link.c_str(), F_OK), -1) << "the link goes with the tool";
#else
    GTEST_SKIP() << "owsim not built";
#endif
}

TEST(BoardTool, BadBoardOptionsAreRefusedWithTheReason)
{
#ifdef OWSIM_EXE
    SimTempDir dir;
    // Four rows fail while the options are parsed and one in the check after that. The missing
    // folder gets past both and fails when the board sets its link, with the server already
    // started.
    struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{"--relays", "4"}, "--relays needs --relay-link"},
        {{"--relay-link", dir.File("COM2"), "--relays", "9"}, "--relays takes 1..8"},
        {{"--relay-link", dir.File("COM2"), "--relays", "0"}, "--relays takes 1..8"},
        {{"--relay-link", dir.File("COM2"), "--relays", "four"}, "--relays takes 1..8"},
        {{"--relay-link", dir.File("no/such/folder/COM2")}, "relay board: cannot link"},
        {{"--relay-link"}, "usage"},
    };
    for (const auto& r : rows) {
        std::vector<std::string> argv{OWSIM_EXE};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        std::string out;
        // The reasons are printed on stderr, so out has to hold that stream for the search below.
        EXPECT_NE(RunTool(argv, 5000, &out), 0) << r.says;
        EXPECT_NE(out.find(r.says), std::string::npos) << out;
    }
#else
    GTEST_SKIP() << "owsim not built";
#endif
}

}  // namespace
