// Window 3 on the bus emulator: the search, the port choice, the readings
// of the one-second tick, and what "Применить", "ОК" and "Отмена" make of
// the live set, the configured table, the open port and Setting.ini.
#include "sensors_window_support.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>

#include "bus/PortWatch.h"
#include "bus/Sensor.h"
#include "records/Settings.h"

namespace {

using namespace sensorstest;

// A and B share family byte 0x28 while C has 0x10. The families are not interchangeable: C's
// readings are shown like the others, but its resolution is shown as "-" in the test of the 12-bit
// button.
const owsim::Rom A = owsim::MakeRom(0x28, 0x0A0101);
const owsim::Rom B = owsim::MakeRom(0x28, 0x0B0202);
const owsim::Rom C = owsim::MakeRom(0x10, 0x0C0303);
const owsim::Rom X = owsim::MakeRom(0x22, 0x0F0606);  // a 1-Wire device that is no thermometer

// Turns a role into the number of its menu command, which is what ChooseRole is given here.
// Passing the bare role would name another command unless CmdRoleFirst were 0.
constexpr int Item(int role) { return CmdRoleFirst + role; }

int64_t Id(const owsim::Rom& rom) { return SnToId(SimSn(rom)); }

// Lists the set in its own order with repeats kept; a row of the table shows the sensor at the
// same index.
std::vector<int64_t> LiveIds()
{
    std::vector<int64_t> ids;
    for (const SensorParam& s : ProgVar.Sensors.Sensor) ids.push_back(s.ID());
    return ids;
}

// Scans the bus behind the port that is open now. Where two emulators carry different devices, the
// codes found tell which of them the port really leads to, something a non-zero PortID cannot
// show.
std::vector<int64_t> BusIds()
{
    std::vector<OW_SN> list;
    ScanBus(list);
    std::vector<int64_t> ids;
    for (const OW_SN& sn : list) ids.push_back(SnToId(sn));
    return ids;
}

// Tests set ProgSetting.Sensor.NumPort and then call OpenConfiguredPort. The configured number and
// the open port in ProgVar.Sensors.PortID are separate values: a choice in the window changes the
// second at once and the first only with "Применить" or "ОК".
class SensorsWindowBus : public SensorsFixture {
protected:
    // The configured port, opened as start-up opens it.
    void OpenConfiguredPort() { ProgVar.Sensors.PortID = OpenSensorPort(ProgSetting.Sensor.NumPort); }
    // Row of a code in the table, -1 when none.
    static int RowOf(const owsim::Rom& rom)
    {
        // Rows are looked up by the text of the code because a search appends devices in the order
        // it finds them, not in the order a test describes them.
        const QString id = QString::fromStdString(SensorIdText(SimSn(rom)));
        for (int i = 0; i < Rows(); ++i)
            if (Cell(i, SensColumnId) == id) return i;
        return -1;
    }
    // A key press goes through the combo box's own handling, as an operator's would. Each press
    // moves one item: from COM1 at index 1, Down gives COM2 at index 2 and Up gives "Не выбран" at
    // index 0.
    static void ChoosePort(Qt::Key key) { QTest::keyClick(Ctl<QComboBox>(SensPort), key); }
};

TEST_F(SensorsWindowBus, SearchOnAnEmptySetAppendsEveryDeviceInFoundOrder)
{
    // Temperatures are whole tenths of a degree, so 251 has to appear as 25.1 and -101 as -10.1.
    SimPty sim(DeviceLine(A, 251) + DeviceLine(B, -101) + DeviceLine(C, 625));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    Ports({{1, sim.Path()}});
    ProgSetting.Sensor.NumPort = 1;
    OpenConfiguredPort();
    ASSERT_NE(ProgVar.Sensors.PortID, 0);
    OpenSensorsWindow();
    ASSERT_EQ(Rows(), 0);

    // Cleared after the window has opened, so that RestartCycle below can only come from the
    // click.
    ProgVar.Sensors.Flags = 0;
    const int before = MessageCount();
    Click(SensSearch);
    EXPECT_EQ(MessagesFrom(before), std::vector<std::string>{"Найдено 3  '1-Wire' устройства"});
    EXPECT_TRUE(ProgVar.Sensors.Flags & RestartCycle);
    // SearchOrder gives the order in which a bus search meets these codes; the set and the rows
    // must follow it.
    const std::vector<owsim::Rom> order = SearchOrder({A, B, C});
    ASSERT_EQ(Rows(), 3);
    ASSERT_EQ(ProgVar.Sensors.Sensor.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const SensorParam& s = ProgVar.Sensors.Sensor[i];
        EXPECT_EQ(s.ID(), Id(order[i])) << i;
        EXPECT_EQ(s.Use, RoleNone) << i;
        EXPECT_EQ(s.Flag, FlagThermometer) << i;
        // The window keeps the role being edited apart from the live one in Use; for a new device
        // both start as RoleNone.
        EXPECT_EQ(PendingRole(i), RoleNone) << i;
        EXPECT_EQ(Cell(i, SensColumnRole), "Не используется") << i;
    }
    // The button is there for missing sensors, and every sensor was just found.
    EXPECT_FALSE(Ctl<QPushButton>(SensRemove)->isEnabled());

    // The window being open, the tick polls sensors that have no role too.
    Ticks(2);
    // A reading takes two ticks to appear, which is why two were run. The negative value also
    // checks that sign and tenths are put together properly.
    EXPECT_EQ(Cell(RowOf(A), SensColumnReading), "25.1 °C");
    EXPECT_EQ(Cell(RowOf(B), SensColumnReading), "-10.1 °C");
    EXPECT_EQ(Cell(RowOf(C), SensColumnReading), "62.5 °C");
}

TEST_F(SensorsWindowBus, SearchMarksTheGoneSensorAndAppendsTheNewDevice)
{
    SimPty sim(DeviceLine(A, 200) + DeviceLine(C, 300));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    Ports({{1, sim.Path()}});
    ProgSetting.Sensor.NumPort = 1;
    OpenConfiguredPort();
    ProgVar.Sensors.Sensor = {Live(A, RoleColumn), Live(B, RoleStill)};  // B has left the bus
    OpenSensorsWindow();
    // B is already gone from the bus, but only a search sets FlagMissing, so at this point there
    // is nothing to remove.
    EXPECT_FALSE(Ctl<QPushButton>(SensRemove)->isEnabled());

    const int before = MessageCount();
    Click(SensSearch);
    EXPECT_EQ(MessagesFrom(before), std::vector<std::string>{"Найдено 2  '1-Wire' устройства"});
    // The missing B keeps index 1 and the new C goes to the end. Rows and indexes of known sensors
    // therefore do not shift under the operator.
    EXPECT_EQ(LiveIds(), (std::vector<int64_t>{Id(A), Id(B), Id(C)}));
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Cell(0, SensColumnRole), "Датчик 3 (д. Колонна)");
    EXPECT_EQ(Cell(1, SensColumnRole), "Датчик 4 (д. Куб)");
    EXPECT_EQ(Cell(2, SensColumnRole), "Не используется");
    EXPECT_TRUE(ProgVar.Sensors.Sensor[1].Flag & FlagMissing);
    EXPECT_TRUE(Ctl<QPushButton>(SensRemove)->isEnabled());
    Ticks(2);
    EXPECT_EQ(Cell(0, SensColumnReading), "20.0 °C");
    // The missing mark decides the text of the reading column, while the role column of the same
    // row goes on showing the configured role.
    EXPECT_EQ(Cell(1, SensColumnReading), "Датчик не найден");
    EXPECT_EQ(Cell(2, SensColumnReading), "30.0 °C");

    // Found again by a later search: the mark goes, the role stayed.
    sim.Command("add " + owsim::RomText(B) + " 150");
    Click(SensSearch);
    // A, B and C are all known by now, so this search appends nothing and only takes B's mark
    // away.
    EXPECT_EQ(LiveIds(), (std::vector<int64_t>{Id(A), Id(B), Id(C)}));
    EXPECT_FALSE(ProgVar.Sensors.Sensor[1].Flag & FlagMissing);
    EXPECT_FALSE(Ctl<QPushButton>(SensRemove)->isEnabled());
    Ticks(2);
    EXPECT_EQ(Cell(1, SensColumnReading), "15.0 °C");
    EXPECT_EQ(Cell(1, SensColumnRole), "Датчик 4 (д. Куб)");
}

TEST_F(SensorsWindowBus, DeviceThatIsNoThermometerIsListedButNeverRead)
{
    SimPty sim(DeviceLine(A, 225) + DeviceLine(X));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    Ports({{1, sim.Path()}});
    ProgSetting.Sensor.NumPort = 1;
    OpenConfiguredPort();
    OpenSensorsWindow();
    Click(SensSearch);
    ASSERT_EQ(Rows(), 2);
    const int x = RowOf(X);
    ASSERT_GE(x, 0);
    EXPECT_FALSE(ProgVar.Sensors.Sensor[x].Flag & FlagThermometer);
    EXPECT_EQ(ProgVar.Sensors.Sensor[x].Use, RoleNone);
    // Drops what the opening and the search wrote to the emulator's log, so the counts below cover
    // the ticks alone.
    sim.Command("clearlog");
    Ticks(3);
    EXPECT_EQ(Cell(x, SensColumnReading), "Не является датчиком температуры или несовместим с DS18B20");
    EXPECT_EQ(Cell(RowOf(A), SensColumnReading), "22.5 °C");
    // Only the thermometer was addressed.
    int matchesA = 0, matchesX = 0;
    // A "match" line is logged when one device is addressed by its code, so polling leaves a trace
    // for each sensor it reads.
    for (const std::string& line : sim.Bus().Log()) {
        if (line.find("match " + owsim::RomText(A)) != std::string::npos) ++matchesA;
        if (line.find("match " + owsim::RomText(X)) != std::string::npos) ++matchesX;
    }
    // The count for A shows that polling really is logged; without it, zero for X could simply
    // mean an empty log.
    EXPECT_GT(matchesA, 0);
    EXPECT_EQ(matchesX, 0);
}

TEST_F(SensorsWindowBus, SearchWithoutAnOpenPortOnlyTellsSo)
{
    // No port is opened in this test, though the set holds a sensor that a completed search could
    // have marked.
    ProgVar.Sensors.Sensor = {Live(A, RoleVent)};
    OpenSensorsWindow();
    ProgVar.Sensors.Flags = 0;
    const int before = MessageCount();
    {
        Modals modals;
        modals.Box(QMessageBox::Ok);
        Click(SensSearch);
        ASSERT_EQ(modals.seen().size(), 1u);
        EXPECT_EQ(modals.seen()[0].text, "Нет открытого COM порта");
        EXPECT_EQ(modals.seen()[0].title, "Настройки датчиков температуры");
    }
    EXPECT_EQ(MessageCount(), before) << "nothing is logged";
    EXPECT_EQ(ProgVar.Sensors.Flags, 0);
    ASSERT_EQ(ProgVar.Sensors.Sensor.size(), 1u);
    // Still unmarked: a search that could not run says nothing about which sensors are present.
    // Compare the next test, where the port is open and the bus stays silent.
    EXPECT_EQ(ProgVar.Sensors.Sensor[0].Flag, FlagThermometer);
    EXPECT_FALSE(Ctl<QPushButton>(SensRemove)->isEnabled());
}

TEST_F(SensorsWindowBus, SearchThatFindsNothingMarksEverySensorMissing)
{
    SimPty sim(DeviceLine(A) + DeviceLine(C));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    Ports({{1, sim.Path()}});
    ProgSetting.Sensor.NumPort = 1;
    OpenConfiguredPort();
    ProgVar.Sensors.Sensor = {Live(A, RoleVent), Live(C, RoleWash)};
    OpenSensorsWindow();
    Ticks(2);
    // A real reading has to be on show first, so that the later "Датчик не найден" is known to
    // replace it.
    ASSERT_EQ(Cell(0, SensColumnReading), "25.0 °C");

    // The port stays open but no device answers the reset, so the search runs to its end and finds
    // nothing.
    ASSERT_EQ(sim.Command("fault nopresence on"), "ok");
    ProgVar.Sensors.Flags = 0;
    // Ticks go on while the box is up. With the other kinds of message off, whatever they might
    // log stays out of the exact list compared below.
    ProgSetting.Log = {1, 0, 0, 0, 0, 0};  // information only
    const int before = MessageCount();
    {
        Modals modals;  // runs the tick while the box is up
        modals.Box(QMessageBox::Ok);
        Click(SensSearch);
        ASSERT_EQ(modals.seen().size(), 1u);
        EXPECT_EQ(modals.seen()[0].text, "Датчики не найдены");
        EXPECT_EQ(modals.seen()[0].title, "Настройки датчиков температуры");
    }
    EXPECT_EQ(MessagesFrom(before), std::vector<std::string>{"Найдено 0  '1-Wire' устройств"});
    EXPECT_FALSE(ProgVar.Sensors.Flags & RestartCycle);
    ASSERT_EQ(Rows(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(ProgVar.Sensors.Sensor[i].Flag & FlagMissing) << i;
        // The rows are right without a further Ticks call, so the new marks have already reached
        // the table.
        EXPECT_EQ(Cell(i, SensColumnReading), "Датчик не найден") << i;
    }
    EXPECT_TRUE(Ctl<QPushButton>(SensRemove)->isEnabled());

    ASSERT_EQ(sim.Command("fault clear"), "ok");
    // The same search undoes the marks once the devices answer; nothing was removed or added in
    // between.
    Click(SensSearch);
    EXPECT_FALSE(ProgVar.Sensors.Sensor[0].Flag & FlagMissing);
    EXPECT_FALSE(ProgVar.Sensors.Sensor[1].Flag & FlagMissing);
    EXPECT_FALSE(Ctl<QPushButton>(SensRemove)->isEnabled());
}

TEST_F(SensorsWindowBus, FailedPortChoiceLeavesEveryRowNotFoundAndTheProgramRunning)
{
    SimPty sim(DeviceLine(A, 181) + DeviceLine(C, 190));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    Ports({{1, sim.Path()}});  // COM2 leads nowhere
    ProgSetting.Sensor.NumPort = 1;
    OpenConfiguredPort();
    ProgVar.Sensors.Sensor = {Live(A, RoleVent), Live(C, RoleNone)};
    OpenSensorsWindow();
    Ticks(2);
    ASSERT_EQ(Cell(0, SensColumnReading), "18.1 °C");

    // Only errors are logged, so the list below holds the failed opening and no other kind of
    // message.
    ProgSetting.Log = {0, 0, 0, 0, 1, 0};  // errors only
    const int before = MessageCount();
    {
        Modals modals;
        // The callback runs while the box is open. It pins the order: the old port is closed and
        // the rows are refreshed before the operator is told, not after the box is dismissed.
        modals.Box(QMessageBox::Ok, [] {
            // While the box is up the rows already tell that nothing is open.
            EXPECT_EQ(Cell(0, SensColumnReading), "Датчик не найден");
        });
        ChoosePort(Qt::Key_Down);
        ASSERT_EQ(modals.seen().size(), 1u);
        EXPECT_EQ(modals.seen()[0].text, "Не удалось открыть порт COM2");
        EXPECT_EQ(modals.seen()[0].title, "Настройки датчиков температуры");
    }
    EXPECT_EQ(MessagesFrom(before), std::vector<std::string>{"Не удалось открыть порт COM2"});
    // The old port is given up before the new one is tried, and a failure does not bring it back.
    EXPECT_EQ(ProgVar.Sensors.PortID, 0);
    // The list goes on showing the choice that failed, at index 2, while the setting still says 1,
    // because nothing has been applied.
    EXPECT_EQ(Ctl<QComboBox>(SensPort)->currentIndex(), 2);
    EXPECT_EQ(ProgSetting.Sensor.NumPort, 1);
    Ticks(3);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Cell(i, SensColumnReading), "Датчик не найден") << i;
    EXPECT_EQ(ProgVar.Sensors.Sensor[0].Termo, 181) << "the reading is kept, only not shown";

    // Back to COM1: open at once, readings from the second tick on.
    ChoosePort(Qt::Key_Up);
    EXPECT_NE(ProgVar.Sensors.PortID, 0);
    // Still the single message from the failure: the reopening added no error.
    EXPECT_EQ(MessageCount(), before + 1);
    // The temperature is changed from 181 so that 22.2 can only come from a new reading, not from
    // the value kept since before the failure.
    sim.Command("temp " + owsim::RomText(A) + " 222");
    Ticks(2);
    EXPECT_EQ(Cell(0, SensColumnReading), "22.2 °C");
    EXPECT_EQ(Cell(1, SensColumnReading), "19.0 °C");
}

TEST_F(SensorsWindowBus, NotSelectedClosesThePortWithoutAWord)
{
    SimPty sim(DeviceLine(A));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    Ports({{1, sim.Path()}});
    ProgSetting.Sensor.NumPort = 1;
    OpenConfiguredPort();
    ProgVar.Sensors.Sensor = {Live(A, RoleVent)};
    OpenSensorsWindow();
    const int before = MessageCount();
    Modals modals;  // a box would be unexpected
    ChoosePort(Qt::Key_Up);
    EXPECT_EQ(Ctl<QComboBox>(SensPort)->currentIndex(), 0);
    EXPECT_EQ(ProgVar.Sensors.PortID, 0);
    // Asks the bus layer itself, since a PortID of 0 alone would not prove that the port was
    // closed.
    EXPECT_FALSE(OW_CheckPort(OW_SensorPortId));
    EXPECT_EQ(MessageCount(), before);
    EXPECT_EQ(Cell(0, SensColumnReading), "Датчик не найден");
    // Choosing closes the port at once but does not touch the setting; that waits for "Применить"
    // or "ОК".
    EXPECT_EQ(ProgSetting.Sensor.NumPort, 1);
}

TEST_F(SensorsWindowBus, CancelAfterASearchBringsBackTheConfiguredSet)
{
    SimPty sim(DeviceLine(A) + DeviceLine(C));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    Ports({{1, sim.Path()}});
    ProgSetting.Sensor.NumPort = 1;
    // B is configured but not on the emulator, and C is the other way round, so one search gives
    // both a missing and a new sensor.
    ProgSetting.Sensor.Table = {{Id(A), RoleColumn}, {Id(B), RoleStill}};
    // Builds the live set from the configured table; it has to run after Table is filled and
    // before the window opens on that set.
    CopySensorTable();
    OpenConfiguredPort();
    OpenSensorsWindow();
    Ticks(2);
    Click(SensSearch);  // B missing, C new
    {
        Modals modals;
        // Removal asks for confirmation, so the "Yes" has to be waiting before the click.
        modals.Box(QMessageBox::Yes);
        Click(SensRemove);
    }
    // Removal took only the marked B. C is not configured either, but it was found, so it stays.
    EXPECT_EQ(LiveIds(), (std::vector<int64_t>{Id(A), Id(C)}));
    // A copy and not a reference: cancelling rebuilds the vector, and the state from before it is
    // needed for comparison.
    const SensorParam a = ProgVar.Sensors.Sensor[0];
    EXPECT_EQ(a.Termo, 250);

    Click(SensCancel);
    EXPECT_EQ(Win(), nullptr);
    EXPECT_EQ(ProgSetting.SensorsWindowOpen, 0);
    // C went; B came back at the end with nothing but its family bit.
    ASSERT_EQ(LiveIds(), (std::vector<int64_t>{Id(A), Id(B)}));
    const SensorParam& a2 = ProgVar.Sensors.Sensor[0];
    EXPECT_EQ(a2.Use, RoleColumn);
    // A is in both the live set and the configured table, so cancelling leaves its 250 in place
    // and does not start it afresh.
    EXPECT_EQ(a2.Termo, a.Termo);
    EXPECT_EQ(a2.Flag, a.Flag) << "a sensor that stays keeps its state";
    const SensorParam& b = ProgVar.Sensors.Sensor[1];
    EXPECT_EQ(b.Use, RoleStill);
    EXPECT_EQ(b.Flag, FlagThermometer);
    EXPECT_EQ(b.Termo, 0);
    EXPECT_EQ(b.CountErr, 0);
    EXPECT_EQ(ProgSetting.Sensor.Table.size(), 2u);
    EXPECT_NE(ProgVar.Sensors.PortID, 0) << "the port was not changed, so it stays open";
    // Cancelling writes no settings, and nothing before it in this test did.
    EXPECT_FALSE(QFile::exists("Setting.ini"));
    MainTick();  // no window: the tick goes on without it
}

TEST_F(SensorsWindowBus, CancelAfterAPortChangeReopensTheConfiguredPort)
{
    SimPty first(DeviceLine(A));
    SimPty second(DeviceLine(C));
    ASSERT_TRUE(first.Ok() && second.Ok());
    // Each emulator has one device the other lacks, so a scan shows which port is open.
    Ports({{1, first.Path()}, {2, second.Path()}});
    ProgSetting.Sensor.NumPort = 1;
    OpenConfiguredPort();
    OpenSensorsWindow();
    ChoosePort(Qt::Key_Down);
    ASSERT_NE(ProgVar.Sensors.PortID, 0);
    // The chosen port works at once, before anything is applied: the scan already meets C.
    EXPECT_EQ(BusIds(), std::vector<int64_t>{Id(C)});
    Click(SensCancel);
    EXPECT_EQ(ProgSetting.Sensor.NumPort, 1);
    ASSERT_NE(ProgVar.Sensors.PortID, 0);
    // A is found again, so the port of the configured number was really reopened and not merely
    // kept in the setting.
    EXPECT_EQ(BusIds(), std::vector<int64_t>{Id(A)});
    // Carries out deletions that Qt has put off. The closed window is thus gone before another one
    // is opened in the same test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Configured "Не выбран": cancelling a choice only closes it.
    ProgSetting.Sensor.NumPort = 0;
    OpenConfiguredPort();
    OpenSensorsWindow();
    // From "Не выбран" at index 0 one press leads to COM1, which opens.
    ChoosePort(Qt::Key_Down);
    ASSERT_NE(ProgVar.Sensors.PortID, 0);
    Click(SensCancel);
    // The configured number is 0, so there is no port to go back to and the chosen one is simply
    // closed.
    EXPECT_EQ(ProgVar.Sensors.PortID, 0);
    EXPECT_FALSE(OW_CheckPort(OW_SensorPortId));
}

TEST_F(SensorsWindowBus, ApplyThenCancelChangesNothing)
{
    SimPty first(DeviceLine(A));
    SimPty second(DeviceLine(A) + DeviceLine(C));
    ASSERT_TRUE(first.Ok() && second.Ok());
    Ports({{1, first.Path()}, {2, second.Path()}});
    ProgSetting.Sensor.NumPort = 1;
    ProgSetting.Sensor.Serial = 0;
    ProgSetting.Sensor.Table = {{Id(A), RoleVent}};
    CopySensorTable();
    OpenConfiguredPort();
    OpenSensorsWindow();
    ChoosePort(Qt::Key_Down);  // COM2
    Click(SensSearch);         // C joins
    {
        Modals modals;
        // Row 1 is C, appended after the configured A. The role is picked from the menu and
        // becomes live only with the "Применить" below.
        ChooseRole(1, Item(RoleCondenser), modals);
    }
    // The setting starts at 0, so one click turns it on and the 1 below can only come from the
    // window.
    Click(SensSerial);
    Click(SensApply);
    ASSERT_NE(Win(), nullptr);
    EXPECT_EQ(ProgSetting.Sensor.NumPort, 2);
    EXPECT_EQ(ProgSetting.Sensor.Serial, 1);
    // The table is rewritten from the live set, so the sensor found by the search is configured
    // from here on.
    ASSERT_EQ(ProgSetting.Sensor.Table.size(), 2u);
    EXPECT_EQ(ProgSetting.Sensor.Table[1].ID, Id(C));
    EXPECT_EQ(ProgSetting.Sensor.Table[1].Use, RoleCondenser);
    EXPECT_EQ(ProgVar.Sensors.Sensor[1].Use, RoleCondenser);

    // Setting.ini holds what was applied.
    ProgSettingRecord saved;
    // Parsed into a fresh record, so the checks below depend on the file and not on what
    // ProgSetting holds in memory.
    ReadSettingsText(ReadFileBytes("Setting.ini"), saved);
    EXPECT_EQ(saved.Sensor.NumPort, 2);
    EXPECT_EQ(saved.Sensor.Serial, 1);
    ASSERT_EQ(saved.Sensor.Table.size(), 2u);
    EXPECT_EQ(saved.Sensor.Table[0].ID, Id(A));
    EXPECT_EQ(saved.Sensor.Table[0].Use, RoleVent);
    EXPECT_EQ(saved.Sensor.Table[1].ID, Id(C));
    EXPECT_EQ(saved.Sensor.Table[1].Use, RoleCondenser);
    // The raw bytes are kept to show later that cancelling did not write a different file.
    const std::string file = ReadFileBytes("Setting.ini");

    const std::vector<int64_t> live = LiveIds();
    // What was applied is now the configured state. Cancelling goes back to that, so port 2, C and
    // its role all stay.
    Click(SensCancel);
    EXPECT_EQ(LiveIds(), live);
    EXPECT_EQ(ProgVar.Sensors.Sensor[1].Use, RoleCondenser);
    EXPECT_EQ(ProgSetting.Sensor.Table.size(), 2u);
    EXPECT_EQ(ProgSetting.Sensor.NumPort, 2);
    std::vector<int64_t> second_ids;  // the chosen and applied port stays open
    for (const owsim::Rom& r : SearchOrder({A, C})) second_ids.push_back(Id(r));
    // Both devices are on the second emulator only, so finding two codes proves that COM2 is still
    // the open port.
    EXPECT_EQ(BusIds(), second_ids);
    EXPECT_EQ(ReadFileBytes("Setting.ini"), file);
}

TEST_F(SensorsWindowBus, OkAppliesSavesAndCloses)
{
    SimPty sim(DeviceLine(A) + DeviceLine(C));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    Ports({{1, sim.Path()}});
    ProgSetting.Sensor.NumPort = 1;
    OpenConfiguredPort();
    // C is on the bus but no search is made, so it never joins the set and the saved table must
    // have one entry.
    ProgVar.Sensors.Sensor = {Live(A, RoleNone)};
    OpenSensorsWindow();
    {
        Modals modals;
        // Until "ОК" the new role belongs to the window alone; the click below puts it into the
        // live set and the file.
        ChooseRole(0, Item(RoleWash), modals);
    }
    Click(SensOk);
    EXPECT_EQ(Win(), nullptr);
    EXPECT_EQ(ProgSetting.SensorsWindowOpen, 0);
    EXPECT_EQ(ProgVar.Sensors.Sensor[0].Use, RoleWash);
    ProgSettingRecord saved;
    ReadSettingsText(ReadFileBytes("Setting.ini"), saved);
    EXPECT_EQ(saved.Sensor.NumPort, 1);
    ASSERT_EQ(saved.Sensor.Table.size(), 1u);
    EXPECT_EQ(saved.Sensor.Table[0].ID, Id(A));
    EXPECT_EQ(saved.Sensor.Table[0].Use, RoleWash);
}

TEST_F(SensorsWindowBus, TickRefreshesTheTableWhileTheWindowIsOpen)
{
    SimPty sim(DeviceLine(A, 250));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    Ports({{1, sim.Path()}});
    ProgSetting.Sensor.NumPort = 1;
    OpenConfiguredPort();
    ProgVar.Sensors.Sensor = {Live(A, RoleNone)};
    OpenSensorsWindow();
    EXPECT_EQ(Cell(0, SensColumnReading), "") << "not read yet";
    Ticks(2);
    EXPECT_EQ(Cell(0, SensColumnReading), "25.0 °C");
    // The value -37 must become -3.7, with the minus kept although the whole part is small.
    sim.Command("temp " + owsim::RomText(A) + " -37");
    Ticks(2);
    EXPECT_EQ(Cell(0, SensColumnReading), "-3.7 °C");
    sim.Command("fault nopresence on");
    // A failure shows after one tick, unlike a changed temperature, for which two are run above.
    Ticks(1);
    // A sensor that stops answering gives a read error. "Датчик не найден" is kept for a closed
    // port or a mark set by a search.
    EXPECT_EQ(Cell(0, SensColumnReading), "Ошибка чтения данных");
    Click(SensOk);
    EXPECT_EQ(ProgSetting.SensorsWindowOpen, 0);
    Ticks(2);  // nothing left to refresh
}

TEST_F(SensorsWindowBus, TableEntryWithoutACodeComesBackOnCancel)
{
    SimPty sim(DeviceLine(A));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    Ports({{1, sim.Path()}});
    ProgSetting.Sensor.NumPort = 1;
    ProgSetting.Sensor.Table = {{0, RoleNone}, {Id(A), RoleVent}};
    CopySensorTable();
    // CopySensorTable leaves out the entry whose code is 0, so the live set starts one shorter
    // than the table.
    ASSERT_EQ(LiveIds(), std::vector<int64_t>{Id(A)});
    OpenConfiguredPort();
    OpenSensorsWindow();
    Click(SensCancel);
    // Cancelling does not leave it out: it compares the table with the live set and appends what
    // is absent. The entry was first in the table but comes last here.
    ASSERT_EQ(LiveIds(), (std::vector<int64_t>{Id(A), 0}));
    // A code of 0 has family byte 0, which is no thermometer, so not even the family bit is set.
    EXPECT_EQ(ProgVar.Sensors.Sensor[1].Flag, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    OpenSensorsWindow();
    Ticks(2);
    EXPECT_EQ(Cell(1, SensColumnId), "00-000000000000-00");
    EXPECT_EQ(Cell(1, SensColumnReading), "Не является датчиком температуры или несовместим с DS18B20");
    Click(SensSearch);  // and the next search marks it missing
    // A search cannot report the code 0 as a device, so this entry is left unmatched like any
    // absent sensor.
    EXPECT_TRUE(ProgVar.Sensors.Sensor[1].Flag & FlagMissing);
    EXPECT_EQ(Cell(1, SensColumnReading), "Датчик не найден");
}

TEST_F(SensorsWindowBus, ConfiguredPortAboveTheListStaysConfigured)
{
    SimPty sim(DeviceLine(A));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    Ports({{1, sim.Path()}});
    ProgSetting.Sensor.NumPort = 12;  // only a hand-edited file gives this
    OpenSensorsWindow();
    // The list has no item for 12, so nothing is selected. This differs from index 0, which is the
    // operator's "Не выбран".
    EXPECT_EQ(Ctl<QComboBox>(SensPort)->currentIndex(), -1);
    Click(SensApply);
    // With no item selected, applying must leave the number alone; writing the index would destroy
    // the setting.
    EXPECT_EQ(ProgSetting.Sensor.NumPort, 12);
    Click(SensCancel);
    EXPECT_EQ(ProgVar.Sensors.PortID, 0) << "nothing was chosen, nothing reopened";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    OpenSensorsWindow();
    // Home selects the first item. That is a real choice, so "ОК" now replaces 12 with 0.
    QTest::keyClick(Ctl<QComboBox>(SensPort), Qt::Key_Home);  // "Не выбран"
    Click(SensOk);
    EXPECT_EQ(ProgSetting.Sensor.NumPort, 0);
}

TEST_F(SensorsWindowBus, OperatorsWordWhileTheAdapterIsAwayEndsTheAttempts)
{
    SimPty sim(DeviceLine(A, 250));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    // COM1 follows the emulator across its vanish and return; COM2 leads nowhere.
    const std::string link = sim.ProgramFolderWithCom(1) + "COM1";
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    Ports({{1, link}});
    ProgSetting.Sensor.NumPort = 1;
    ProgSetting.Sensor.Table = {{Id(A), RoleColumn}};
    CopySensorTable();
    // Puts the watch into its starting state, so a loss noted earlier cannot affect the first
    // case.
    ResetPortWatch();

    const std::string lost = "Потеряна связь с адаптером COM1";
    // Each case acts once between the loss and the return of the adapter, then states what must be
    // left. A PortID of 1 in portAfter does not mean that the port works: it may be open in name
    // only.
    const struct {
        const char* name;
        std::function<void()> act;  // in window 3, while the adapter is away
        intptr_t portAfter;
        bool windowStays;
        bool comesBack;  // the program's own attempt opens it on its return
        std::vector<std::string> messages;  // from the loss on
    } cases[] = {
        {"nothing: the window is only open", [] {}, 1, true, true,
         {lost, "Связь с адаптером COM1 восстановлена"}},
        {"COM2 chosen, which leads nowhere",
         [] {
             Modals modals;
             modals.Box(QMessageBox::Ok);
             ChoosePort(Qt::Key_Down);
         },
         0, true, false, {lost, "Не удалось открыть порт COM2"}},
        {"\"Не выбран\" chosen", [] { ChoosePort(Qt::Key_Up); }, 0, true, false, {lost}},
        // The rest leave the port as it is: dead, until a port is chosen.
        {"\"Отмена\"", [] { Click(SensCancel); }, 1, false, false, {lost}},
        {"the close box", [] { Win()->close(); }, 1, false, false, {lost}},
        {"\"ОК\"", [] { Click(SensOk); }, 1, false, false, {lost}},
        {"\"Применить\"", [] { Click(SensApply); }, 1, true, false, {lost}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Some cases leave the window open and others close it; each one has to start with a fresh
        // window.
        if (Win()) Win()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The case before may have left the port closed or dead, so it is opened anew while the
        // adapter is present.
        OpenConfiguredPort();
        OpenSensorsWindow();
        Ticks(2);
        ASSERT_EQ(Cell(0, SensColumnReading), "25.0 °C");

        const int before = MessageCount();
        ASSERT_TRUE(sim.Server().Vanish());
        Ticks(2);
        // Two ticks are enough to notice the loss and start the attempts. Every action below
        // therefore falls into the waiting period.
        ASSERT_TRUE(PortWatchReconnecting());
        // Taken while no reading is possible, so a higher count at the end means that the sensor
        // was read after the return.
        const uint32_t reads = ProgVar.Sensors.Sensor[0].ReadCount;

        c.act();
        EXPECT_EQ(Win() != nullptr, c.windowStays);
        Ticks(1);
        // Checked before the adapter is back: attempts have ended because of the action and not
        // because one of them succeeded.
        EXPECT_EQ(PortWatchReconnecting(), c.comesBack);

        // Back behind the same link: an attempt of the program's own would
        // open it at the next tick and read it at the one after.
        ASSERT_TRUE(sim.Server().Return());
        sim.Command("temp " + owsim::RomText(A) + " 222");
        Ticks(3);
        // False in every case, but for two reasons: the attempt succeeded, or the operator's
        // action had already ended the attempts.
        EXPECT_FALSE(PortWatchReconnecting());
        EXPECT_EQ(MessagesFrom(before), c.messages);
        EXPECT_EQ(ProgVar.Sensors.PortID, c.portAfter);
        // The port counts as lost only where it was left dead. After "Отмена" portAfter is 1 and
        // nothing comes back, so true; after COM2 portAfter is 0, so false; in the first case the
        // port is restored, so false.
        EXPECT_EQ(BusPortLost(), !c.comesBack && c.portAfter != 0);
        EXPECT_EQ(ProgVar.Sensors.Sensor[0].ReadCount > reads, c.comesBack);
        if (c.comesBack) {
            EXPECT_EQ(ProgVar.Sensors.Sensor[0].Termo, 222);
        }
        if (Win()) {
            // Three outcomes are told apart: a restored port shows the new value, a dead one a
            // read error, and a closed one "Датчик не найден".
            const QString shown = c.comesBack ? "22.2 °C" : c.portAfter ? "Ошибка чтения данных" : "Датчик не найден";
            EXPECT_EQ(Cell(0, SensColumnReading), shown);
        }
        EXPECT_EQ(ProgSetting.Sensor.NumPort, 1) << "the configured port is the same";
        // The next case expects 25.0 at its start, so the value it begins with is put back.
        sim.Command("temp " + owsim::RomText(A) + " 250");
    }
}

// The box of the selected sensor on the emulator's chips: resolution and
// supply as the port's opening and the readings found them, the 12-bit
// button on a 10-bit DS18B20 (written at once, copied once), and a clone
// that keeps its 10 bit told once however often the button is pressed.
TEST_F(SensorsWindowBus, TwelveBitOnTheOperatorsWordARefusalToldOnce)
{
    const owsim::Rom K = owsim::MakeRom(0x28, 0x0D0404);  // a clone that does not take it
    // The four devices differ in what the box must show: A has 10 bits and parasite supply, K has
    // 10 bits and ignores a new configuration, B is left at the emulator's defaults, and C is of
    // the family without a resolution to show.
    SimPty sim(owsim::RomText(A) + " 250 bits=10 parasite\n" + owsim::RomText(K) + " 260 bits=10 noconfig\n" +
               owsim::RomText(B) + " 270\n" + DeviceLine(C, 280));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    Ports({{1, sim.Path()}});
    ProgSetting.Sensor.NumPort = 1;
    // The set is filled before the port is opened, because the supply is asked at the opening of
    // the sensors known by then. The order also fixes the rows: A is 0, K is 1, B is 2 and C is 3.
    ProgVar.Sensors.Sensor = {Live(A, RoleColumn), Live(K, RoleStill), Live(B, RoleNone), Live(C, RoleNone)};
    OpenConfiguredPort();
    OpenSensorsWindow();
    Ticks(2);
    auto fact = [](int control) { return Ctl<QLabel>(control)->text(); };
    auto button = [] { return Ctl<QPushButton>(SensSet12); };
    auto select = [](int row) { Table()->setCurrentItem(Table()->topLevelItem(row)); };
    // The button is offered only for the sensors at 10 bits. B already has 12, and C shows "-", so
    // there is nothing to raise.
    struct {
        int row;
        const char* bits;
        const char* power;
        bool offered;
    } shown[] = {{0, "10 бит", "паразитное", true}, {1, "10 бит", "внешнее", true},
                 {2, "12 бит", "внешнее", false}, {3, "-", "внешнее", false}};
    EXPECT_FALSE(button()->isEnabled()) << "nothing selected";
    for (const auto& w : shown) {
        SCOPED_TRACE(w.row);
        select(w.row);
        EXPECT_EQ(fact(SensResolution), QString::fromUtf8(w.bits));
        EXPECT_EQ(fact(SensPower), QString::fromUtf8(w.power));
        EXPECT_EQ(button()->isEnabled(), w.offered);
    }

    const std::string nameA = "Датчик " + SensorIdText(SimSn(A));
    const std::string nameK = "Датчик " + SensorIdText(SimSn(K));
    const int from = MessageCount();
    select(0);
    {
        Modals none;  // no box for a write that took
        Click(SensSet12);
    }
    // The label changes with the click itself; no tick has passed since.
    EXPECT_EQ(fact(SensResolution), "12 бит");
    EXPECT_FALSE(button()->isEnabled());
    // One copy into the chip's permanent memory, checked together with its content: the setting
    // outlives a loss of power without being written again and again.
    EXPECT_EQ(sim.Bus().State(A)->copies, 1);
    EXPECT_EQ(sim.Bus().State(A)->eeConfig, 0x7F);
    Ticks(2);
    EXPECT_EQ(fact(SensResolution), "12 бит") << "read back by the polling";
    // The write and the polling after it share the bus; no count of failed readings means that
    // they did not disturb each other.
    EXPECT_EQ(ProgVar.Sensors.Sensor[0].CrcErrors + ProgVar.Sensors.Sensor[0].NoAnswer, 0u);

    select(1);
    // Declared outside the block so that the record of the box is still there once the scripted
    // answers are gone.
    std::vector<Seen> boxes;
    {
        Modals modals;
        modals.Box(QMessageBox::Ok);
        Click(SensSet12);
        boxes = modals.seen();
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.toStdString(), nameK + " не принял разрешение 12 бит");
    EXPECT_EQ(boxes[0].title, SensorsTitle);
    // The box shows what the sensor really has, not what was asked for.
    EXPECT_EQ(fact(SensResolution), "10 бит");
    EXPECT_TRUE(button()->isEnabled()) << "it may be asked again";
    {
        Modals none;  // asked again: told no more
        Click(SensSet12);
    }
    EXPECT_EQ(sim.Bus().State(K)->copies, 0) << "never copied";
    // Three clicks, two messages: one for A's success and one for K's first refusal. The second
    // refusal adds neither a message nor a box.
    const std::vector<std::string> want = {nameA + ": установлено разрешение 12 бит",
                                           nameK + " не принял разрешение 12 бит"};
    EXPECT_EQ(MessagesFrom(from), want);
}

// A sensor that a search finds is asked its supply by the ticks after it
// (the search itself ends with its last device); one known since the
// opening is not asked again.
TEST_F(SensorsWindowBus, ASensorFoundBySearchIsAskedItsSupplyOnce)
{
    SimPty sim(owsim::RomText(A) + " 250 bits=11\n" + owsim::RomText(B) + " 260 parasite\n");
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    Ports({{1, sim.Path()}});
    ProgSetting.Sensor.NumPort = 1;
    // Only A is known at the opening; B is on the bus but has to wait for the search.
    ProgVar.Sensors.Sensor = {Live(A, RoleColumn)};
    OpenConfiguredPort();
    OpenSensorsWindow();
    EXPECT_EQ(sim.Bus().State(A)->powerReads, 1) << "asked when the port opened";
    Click(SensSearch);
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(sim.Bus().State(B)->powerReads, 0) << "not within the search";
    // Several ticks are run so that a question repeated on each of them would push the counts
    // above 1.
    for (int tick = 0; tick < 4; ++tick) MainTick();
    EXPECT_EQ(sim.Bus().State(A)->powerReads, 1) << "known: not asked again";
    EXPECT_EQ(sim.Bus().State(B)->powerReads, 1) << "found: asked once";
    // B's line names no resolution and shows 12 bits, the emulator's default. Its supply can be
    // shown because the ticks have asked for it by now.
    struct {
        owsim::Rom rom;
        const char* bits;
        const char* power;
    } shown[] = {{A, "11 бит", "внешнее"}, {B, "12 бит", "паразитное"}};
    for (const auto& w : shown) {
        SCOPED_TRACE(owsim::RomText(w.rom));
        // The box describes the selected row, so each sensor is selected before its labels are
        // read.
        Table()->setCurrentItem(Table()->topLevelItem(RowOf(w.rom)));
        EXPECT_EQ(Ctl<QLabel>(SensResolution)->text(), QString::fromUtf8(w.bits));
        EXPECT_EQ(Ctl<QLabel>(SensPower)->text(), QString::fromUtf8(w.power));
    }
}

}  // namespace
