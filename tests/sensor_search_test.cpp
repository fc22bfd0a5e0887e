// SearchSensors on the bus emulator: the merge of found codes into the live
// set, the count message, the boxes. The merge alone is in sensor_merge_test.
#include "sensors_window_support.h"

#include "bus/Sensor.h"

namespace {

using namespace sensorstest;

// The first argument is the family byte of the ROM code. The tests below expect FlagThermometer
// for 0x28 and 0x10 but not for 0x22, so X is a device that joins the set without being a
// thermometer.
const owsim::Rom A = owsim::MakeRom(0x28, 0x0A0101);
const owsim::Rom B = owsim::MakeRom(0x28, 0x0B0202);
const owsim::Rom C = owsim::MakeRom(0x10, 0x0C0303);
const owsim::Rom X = owsim::MakeRom(0x22, 0x0F0606);

// Goes through the serial-number form to the 64-bit number that SensorParam::ID() is compared
// with.
int64_t Id(const owsim::Rom& rom) { return SnToId(SimSn(rom)); }

class SensorSearch : public SensorsFixture {
protected:
    // The emulator on COM1, opened as start-up opens the configured port.
    void OpenBus(SimPty& sim)
    {
        // Fatal assertions compile only in functions returning void, so the opened port is handed
        // over in ProgVar and not as a result.
        ASSERT_TRUE(sim.Ok()) << sim.Error();
        // The port is opened by number alone, so number 1 has to lead to the emulator before
        // OpenSensorPort(1) runs.
        Ports({{1, sim.Path()}});
        ProgVar.Sensors.PortID = OpenSensorPort(1);
        ASSERT_NE(ProgVar.Sensors.PortID, 0);
        // Cleared so that a RestartCycle seen later was set by the search under test.
        ProgVar.Sensors.Flags = 0;
    }
    // Keeps the order and repeated codes, since the tests check places in the set as well as
    // membership.
    std::vector<int64_t> LiveIds() const
    {
        std::vector<int64_t> ids;
        for (const SensorParam& s : ProgVar.Sensors.Sensor) ids.push_back(s.ID());
        return ids;
    }
};

// Russian has three noun forms after a number, and 1, 2 and 5 each call for a different one.
TEST_F(SensorSearch, CountMessageTakesTheNounFormOfItsNumber)
{
    struct {
        int devices;
        const char* text;
    } cases[] = {
        {1, "Найдено 1  '1-Wire' устройство"},
        {2, "Найдено 2  '1-Wire' устройства"},
        {5, "Найдено 5  '1-Wire' устройств"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.devices);
        std::string description;
        // The serial grows with i, so five devices get 0x100 to 0x104 and no two share a code.
        for (int i = 0; i < c.devices; ++i) description += DeviceLine(owsim::MakeRom(0x28, 0x100 + i));
        SimPty sim(description);
        OpenBus(sim);
        // With the set empty, its size afterwards counts just what this search appended.
        ProgVar.Sensors.Sensor.clear();
        const int before = MessageCount();
        SearchSensors();
        EXPECT_EQ(MessagesFrom(before), std::vector<std::string>{c.text});
        EXPECT_EQ(ProgVar.Sensors.Sensor.size(), size_t(c.devices));
        EXPECT_TRUE(ProgVar.Sensors.Flags & RestartCycle);
        // Closed while this pass's emulator still exists; the next pass opens port 1 on a new one.
        OW_CloseAll();
    }
}

TEST_F(SensorSearch, KnownSensorKeepsItsPlaceRoleAndReadingNewOnesFollow)
{
    SimPty sim(DeviceLine(C) + DeviceLine(B) + DeviceLine(A) + DeviceLine(X));
    OpenBus(sim);
    // B starts with several state flags at once, so the check below can tell clearing FlagMissing
    // from resetting the whole field.
    SensorParam known = Live(B, RoleStill, FlagError | FlagNewTermo | FlagConverting | FlagMissing, 734);
    known.CountErr = 3;
    ProgVar.Sensors.Sensor = {known};
    SearchSensors();

    // B stays first wherever the bus reports it. The other three follow in the order the bus
    // search finds them, which is not the order of the description.
    std::vector<int64_t> expected = {Id(B)};
    for (const owsim::Rom& r : SearchOrder({A, C, X}))
        expected.push_back(Id(r));
    ASSERT_EQ(LiveIds(), expected);
    const SensorParam& b = ProgVar.Sensors.Sensor[0];
    EXPECT_EQ(b.Use, RoleStill);
    EXPECT_EQ(b.Termo, 734);
    EXPECT_EQ(b.CountErr, 3);
    EXPECT_EQ(b.Flag, FlagError | FlagNewTermo | FlagConverting | FlagThermometer) << "only the mark went";
    for (size_t i = 1; i < expected.size(); ++i) {
        const SensorParam& s = ProgVar.Sensors.Sensor[i];
        EXPECT_EQ(s.Use, RoleNone) << i;
        EXPECT_EQ(s.Termo, 0) << i;
        EXPECT_EQ(s.CountErr, 0) << i;
        EXPECT_EQ(s.Flag, s.ID() == Id(X) ? 0 : FlagThermometer) << i;
    }
}

TEST_F(SensorSearch, FamilyBitIsWorkedOutAgainByEverySearch)
{
    SimPty sim(DeviceLine(A) + DeviceLine(X));
    OpenBus(sim);
    // Both family bits start out wrong, A's clear and X's set, so the search has to be able to set
    // the bit and to clear it.
    SensorParam a = Live(A, RoleVent);
    a.Flag = 0;  // as a crash record or an old run might have left it
    SensorParam x = Live(X, RoleNone);
    x.Flag = FlagThermometer;
    ProgVar.Sensors.Sensor = {a, x};
    SearchSensors();
    EXPECT_EQ(ProgVar.Sensors.Sensor[0].Flag, FlagThermometer);
    EXPECT_EQ(ProgVar.Sensors.Sensor[1].Flag, 0);
}

TEST_F(SensorSearch, TwoLiveSensorsOfOneCodeFirstIsFoundSecondMissing)
{
    SimPty sim(DeviceLine(A) + DeviceLine(C));
    OpenBus(sim);
    // A is on the bus once but in the set twice. The one found code satisfies entry 0, which
    // leaves entry 2 without a match.
    ProgVar.Sensors.Sensor = {Live(A, RoleVent), Live(C, RoleNone), Live(A, RoleColumn)};
    SearchSensors();
    ASSERT_EQ(LiveIds(), (std::vector<int64_t>{Id(A), Id(C), Id(A)})) << "nothing appended";
    EXPECT_FALSE(ProgVar.Sensors.Sensor[0].Flag & FlagMissing);
    EXPECT_FALSE(ProgVar.Sensors.Sensor[1].Flag & FlagMissing);
    EXPECT_TRUE(ProgVar.Sensors.Sensor[2].Flag & FlagMissing);
}

TEST_F(SensorSearch, CodeWithABadCrcNeverJoinsTheSet)
{
    owsim::Rom bad = owsim::MakeRom(0x28, 0x0D0404);
    // Byte 7 of a 1-Wire ROM is the CRC of the seven before it. XOR with a non-zero value changes
    // it for certain, so the code cannot pass the check.
    bad[7] ^= 0x5A;
    SimPty sim(DeviceLine(A) + owsim::RomText(bad) + " 250\n");
    OpenBus(sim);
    const int before = MessageCount();
    SearchSensors();
    EXPECT_EQ(LiveIds(), std::vector<int64_t>{Id(A)});
    EXPECT_EQ(MessagesFrom(before), std::vector<std::string>{"Найдено 1  '1-Wire' устройство"});
}

TEST_F(SensorSearch, NothingFoundMarksAllMissingAndSaysSo)
{
    SimPty sim("");
    OpenBus(sim);
    ProgVar.Sensors.Sensor = {Live(A, RoleVent), Live(B, RoleCondenser)};
    const int before = MessageCount();
    {
        Modals modals;
        // The answer is queued before the search, because a modal box would hold up the call until
        // someone pressed its button.
        modals.Box(QMessageBox::Ok);
        SearchSensors();
        ASSERT_EQ(modals.seen().size(), 1u);
        EXPECT_EQ(modals.seen()[0].text, "Датчики не найдены");
        // No window open: the box still carries the window's title.
        EXPECT_EQ(modals.seen()[0].title, "Настройки датчиков температуры");
    }
    EXPECT_EQ(MessagesFrom(before), std::vector<std::string>{"Найдено 0  '1-Wire' устройств"});
    // OpenBus cleared Flags, so this shows that a search with no result does not ask for a restart
    // of the cycle.
    EXPECT_FALSE(ProgVar.Sensors.Flags & RestartCycle);
    ASSERT_EQ(ProgVar.Sensors.Sensor.size(), 2u);
    for (const SensorParam& s : ProgVar.Sensors.Sensor) {
        EXPECT_EQ(s.Flag & FlagMissing, FlagMissing);
        EXPECT_NE(s.Use, RoleNone) << "roles stay";
    }
}

TEST_F(SensorSearch, NoOpenPortShowsTheBoxAndChangesNothing)
{
    ProgVar.Sensors.PortID = 0;
    ProgVar.Sensors.Flags = 0;
    ProgVar.Sensors.Sensor = {Live(A, RoleVent, FlagNewTermo, 123)};
    const int before = MessageCount();
    {
        Modals modals;
        modals.Box(QMessageBox::Ok);
        SearchSensors();
        ASSERT_EQ(modals.seen().size(), 1u);
        EXPECT_EQ(modals.seen()[0].text, "Нет открытого COM порта");
    }
    EXPECT_EQ(MessageCount(), before);
    EXPECT_EQ(ProgVar.Sensors.Flags, 0);
    ASSERT_EQ(ProgVar.Sensors.Sensor.size(), 1u);
    // No FlagMissing here: without a port nothing was searched, so absence is not concluded,
    // unlike after a search that found nothing.
    EXPECT_EQ(ProgVar.Sensors.Sensor[0].Flag, FlagNewTermo | FlagThermometer);
    EXPECT_EQ(ProgVar.Sensors.Sensor[0].Termo, 123);
}

}  // namespace
