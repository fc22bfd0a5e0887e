// Start-up in-process: the log paths, the live sensor set, the window,
// popups and timers after InitProgram; the autosave rhythm; ExitProgram.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <ctime>
#include <set>

#include "DegreeText.h"
#include "logic.h"
#include "Main.h"
#include "platform/Controls.h"
#include "platform/ProgramPath.h"
#include "windows/MainForm.h"
#include "windows/WinFunct.h"

namespace {

// Tests put countSave in place of the real saver and zero this counter before the step they
// measure.
int saves = 0;
void countSave() { ++saves; }

std::tm makeTm(int year, int month, int day, int hour, int min, int sec)
{
    // tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2. The
    // weekday and the day of the year stay 0.
    std::tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return t;
}

TEST(LogPaths, StartTimeText)
{
    const struct {
        std::tm time;
        const char* text;
    } cases[] = {
        {makeTm(2024, 3, 3, 14, 5, 9), "03_03_2024__14_05_09"},
        {makeTm(1999, 12, 31, 23, 59, 59), "31_12_1999__23_59_59"},
        {makeTm(2000, 1, 1, 0, 0, 0), "01_01_2000__00_00_00"},
        {makeTm(2031, 10, 10, 10, 10, 10), "10_10_2031__10_10_10"},
    };
    for (const auto& c : cases) EXPECT_EQ(LogTimeText(c.time), c.text);
}

TEST(LogPaths, BothPathsFromOneTimeAndTheProgramFolder)
{
    // The folder is passed with its closing slash. The second call below overwrites both paths,
    // and its folder name with a space and Cyrillic letters has to come through unchanged.
    FormLogPaths("/opt/col/", makeTm(2024, 3, 3, 14, 5, 9));
    EXPECT_EQ(ProgVar.LogInfo_FileName, "/opt/col/Log/03_03_2024__14_05_09.log");
    EXPECT_EQ(ProgVar.LogTermo_FileName, "/opt/col/Log/Termo_03_03_2024__14_05_09.log");
    FormLogPaths("/home/op/Колонна 2/", makeTm(2024, 3, 3, 14, 5, 9));
    EXPECT_EQ(ProgVar.LogInfo_FileName, "/home/op/Колонна 2/Log/03_03_2024__14_05_09.log");
}

TEST(ProgramFolder, FolderPartOfTheProgramFile)
{
    // The result is the path up to and including its last slash. Without a slash it is empty, and
    // a path that already ends in one comes back whole.
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {{"/opt/col/selvar", "/opt/col/"}, {"/selvar", "/"}, {"selvar", ""},
                 {"/home/op/Колонна 2/selvar", "/home/op/Колонна 2/"}, {"/opt/col/", "/opt/col/"}};
    for (const auto& c : cases) EXPECT_EQ(FolderWithSlash(c.path), c.folder) << c.path;

    // This test program's own file.
    const std::string exe = ExecutablePath();
    ASSERT_FALSE(exe.empty());
    // Both sides are made canonical so that symbolic links on the way to the program can't make
    // equal files look different.
    EXPECT_EQ(QFileInfo(QString::fromStdString(exe)).canonicalFilePath(),
              QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
}

TEST(SensorTable, CopiedIntoTheLiveSet)
{
    // The low byte of an ID is the family code, here 0x28, and the high byte the CRC. 0xD0 sets
    // the sign bit, so the constant is written unsigned and cast.
    const int64_t ds18b20 = static_cast<int64_t>(0xD000000123456728ULL);  // negative: CRC byte 0xD0
    const int64_t ds18s20 = 0x1000000000000A10LL;
    const int64_t ds2438 = 0x5500000000000A26LL;
    const int64_t family22 = 0x7700000000000122LL;
    ProgVar.Sensors = {};
    // The zero ID sits in the middle on purpose of the check: the entries behind it must still be
    // copied, so it is skipped and does not end the table.
    ProgSetting.Sensor.Table = {
        {ds18b20, RoleColumn}, {0, RoleStill}, {ds18s20, RoleWash}, {family22, RoleVent}, {ds2438, RoleNone},
    };
    CopySensorTable();
    // Families 0x28 and 0x10 get the thermometer flag, 0x22 and 0x26 don't. The role is copied
    // regardless of the family, so family22 keeps RoleVent with flag 0.
    const struct {
        int64_t id;
        uint8_t use;
        uint8_t flag;
    } expected[] = {
        {ds18b20, RoleColumn, FlagThermometer},
        {ds18s20, RoleWash, FlagThermometer},
        {family22, RoleVent, 0},
        {ds2438, RoleNone, 0},
    };
    // Stops the test on a wrong size, since the loop below indexes the live set by the expected
    // count.
    ASSERT_EQ(ProgVar.Sensors.Sensor.size(), std::size(expected)) << "the entry with ID 0 yields none";
    for (size_t i = 0; i < std::size(expected); ++i) {
        const SensorParam& s = ProgVar.Sensors.Sensor[i];
        EXPECT_EQ(s.ID(), expected[i].id) << i;
        EXPECT_EQ(s.Use, expected[i].use) << i;
        EXPECT_EQ(s.Flag, expected[i].flag) << i;
        EXPECT_EQ(s.Termo, 0);
        EXPECT_EQ(s.CountErr, 0);
    }
    EXPECT_EQ(ProgSetting.Sensor.Table.size(), 5u) << "the table itself stays";
    // Both tables are global, so they are emptied again for the tests that follow.
    ProgVar.Sensors = {};
    ProgSetting.Sensor.Table.clear();
}

// Runs ticks with threshold changes before some of them; gives the ticks on
// which a save happened. A change "before tick n" is an arrow between the
// ticks n - 1 and n.
std::vector<int> savesOver(int ticks, const std::set<int>& changesBefore, int32_t startCounter = 100)
{
    // The previous saver is kept and put back at the end, so the counting one does not leak into
    // other tests.
    SaveFunction old = SetThresholdSaver(countSave);
    ProgSetting.SaveCounter = startCounter;
    std::vector<int> at;
    for (int tick = 1; tick <= ticks; ++tick) {
        // Zero in SaveCounter is how a threshold change announces itself; AutoSaveTick counts on
        // from there.
        if (changesBefore.count(tick)) ProgSetting.SaveCounter = 0;
        saves = 0;
        AutoSaveTick();
        if (saves) at.push_back(tick);
    }
    SetThresholdSaver(old);
    return at;
}

TEST(AutoSave, Rhythm)
{
    // A change before tick n is saved on tick n + 10 unless another one comes first: 6 gives 16,
    // and of 1, 5, 9 and 13 the last gives 23. In the last case the change at 11 lands just ahead
    // of the tick that would have saved, so the save moves to 21.
    const struct {
        const char* name;
        int ticks;
        std::set<int> changes;
        std::vector<int> saveTicks;
    } cases[] = {
        {"no change, no save", 40, {}, {}},
        {"one change: the eleventh tick after it", 40, {1}, {11}},
        {"two changes five seconds apart: one save after the second", 40, {1, 6}, {16}},
        {"a change every few seconds holds the save back", 40, {1, 5, 9, 13}, {23}},
        {"changes far apart: one save each", 60, {1, 30}, {11, 40}},
        {"a change on the tick of the save starts over", 40, {1, 11}, {21}},
    };
    for (const auto& c : cases) EXPECT_EQ(savesOver(c.ticks, c.changes), c.saveTicks) << c.name;
}

TEST(AutoSave, CounterAfterTheSaveStaysAt11)
{
    savesOver(30, {1});
    // The counter rests at 11 after the save. Were it to fall back below that, the same change
    // would be saved again, at a later tick or at exit.
    EXPECT_EQ(ProgSetting.SaveCounter, 11);
    EXPECT_EQ(savesOver(30, {}, 11), std::vector<int>{}) << "11 means nothing pending, like 100";
}

TEST(AutoSave, ExitSavesOnlyAPendingChange)
{
    SaveFunction old = SetThresholdSaver(countSave);
    // 0 to 10 means a change is still waiting, and exit writes it at once; 10 is the last such
    // value and 11 the first with nothing to write.
    const struct {
        int32_t counter;
        int saves;
    } cases[] = {{0, 1}, {3, 1}, {10, 1}, {11, 0}, {100, 0}};
    for (const auto& c : cases) {
        ProgSetting.SaveCounter = c.counter;
        saves = 0;
        ExitProgram();
        EXPECT_EQ(saves, c.saves) << "SaveCounter " << c.counter;
    }
    SetThresholdSaver(old);
}

TEST(AutoSave, ChangeThenExitWithinTenSecondsSavesOnceAtExit)
{
    SaveFunction old = SetThresholdSaver(countSave);
    saves = 0;
    ProgSetting.SaveCounter = 0;  // an arrow on a threshold spin
    // Nine ticks stay short of the eleventh, on which the autosave would come, so the change is
    // left for ExitProgram.
    for (int tick = 0; tick < 9; ++tick) AutoSaveTick();
    EXPECT_EQ(saves, 0);
    ExitProgram();
    EXPECT_EQ(saves, 1);
    SetThresholdSaver(old);
}

// InitProgram once, in a program folder of the test's own; the later tests
// look at what it left.
class AfterInitProgram : public ::testing::Test {
protected:
    // Static because SetUpTestSuite runs once for the suite while each test gets its own fixture
    // object. before and after enclose the clock reading that InitProgram takes for the log names.
    static inline QTemporaryDir* folder = nullptr;
    static inline std::time_t before = 0, after = 0;
    static inline int64_t ids[3] = {static_cast<int64_t>(0x9A000000000BEE28ULL), 0, 0x3300000000000C10LL};

    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir();
        ASSERT_TRUE(folder->isValid());
        // The working directory moves along with the program folder, so relative paths also end up
        // in the temporary folder.
        ASSERT_EQ(chdir(folder->path().toLocal8Bit().constData()), 0);
        SetProgramFolder(folder->path().toStdString());
        MakeSharedResources();
        // LoadSettings finds no Setting.ini and appends nothing to the table.
        ProgSetting.Sensor.Table = {{ids[0], RoleStill}, {ids[1], RoleWash}, {ids[2], RoleVent}};
        before = std::time(nullptr);
        InitProgram();
        after = std::time(nullptr);
    }
    static void TearDownTestSuite()
    {
        // The window outlives the suite, and its timers would go on ticking in any later event
        // loop. Deleting the QTemporaryDir afterwards removes the folder from disk.
        for (QTimer* t : WindowByNumber(WinMainNo)->findChildren<QTimer*>()) t->stop();
        delete folder;
    }
};

TEST_F(AfterInitProgram, LogPathsFromTheStartTimeInTheProgramFolder)
{
    const std::string f = folder->path().toStdString() + "/";
    std::set<std::string> allowed;
    // InitProgram may run across a change of second, so each second from before to after gives an
    // allowed stamp.
    for (std::time_t t = before; t <= after; ++t) {
        std::tm local = {};
        localtime_r(&t, &local);
        allowed.insert(LogTimeText(local));
    }
    const std::string& info = ProgVar.LogInfo_FileName;
    const std::string& termo = ProgVar.LogTermo_FileName;
    ASSERT_EQ(info.rfind(f + "Log/", 0), 0u) << info;
    ASSERT_EQ(termo.rfind(f + "Log/Termo_", 0), 0u) << termo;
    // Cuts off the folder and "Log/" in front and ".log" behind, four characters each besides the
    // folder. For a name like 03_03_2024__14_05_09.log the 20 characters of the time remain.
    const std::string stamp = info.substr(f.size() + 4, info.size() - f.size() - 4 - 4);
    EXPECT_TRUE(allowed.count(stamp)) << stamp;
    EXPECT_EQ(info, f + "Log/" + stamp + ".log");
    EXPECT_EQ(termo, f + "Log/Termo_" + stamp + ".log") << "both paths from the same clock reading";
    EXPECT_FALSE(QDir(folder->filePath("Log")).exists()) << "the folder comes with the first log line";
}

TEST_F(AfterInitProgram, LiveSetFromTheTableWithoutPortOrPendingSave)
{
    // Three table entries give two sensors: ids[1] is 0 and drops out, so ids[2] moves up to index
    // 1.
    ASSERT_EQ(ProgVar.Sensors.Sensor.size(), 2u);
    EXPECT_EQ(ProgVar.Sensors.Sensor[0].ID(), ids[0]);
    EXPECT_EQ(ProgVar.Sensors.Sensor[0].Use, RoleStill);
    EXPECT_EQ(ProgVar.Sensors.Sensor[1].ID(), ids[2]);
    EXPECT_EQ(ProgVar.Sensors.Sensor[1].Flag, FlagThermometer);
    EXPECT_EQ(ProgVar.Sensors.PortID, 0) << "Sensor.NumPort 0 touches no port";
    // 100 lies above the pending range, so a start by itself leads to no save, neither on a tick
    // nor at exit.
    EXPECT_EQ(ProgSetting.SaveCounter, 100);
    EXPECT_EQ(ProgVar.Crash.Count, 0);
    EXPECT_TRUE(ProgVar.Crash.Err.empty());
}

TEST_F(AfterInitProgram, WindowShownWithThresholdsPopupsAndTimers)
{
    QWidget* win = WindowByNumber(WinMainNo);
    ASSERT_NE(win, nullptr);
    EXPECT_TRUE(win->isVisible());
    EXPECT_EQ(win->pos(), QPoint(0, 0));
    for (int n = 0; n < MainControlCount; ++n) EXPECT_NE(ControlByNumber(WinMainNo, n), nullptr) << n;
    EXPECT_EQ(Control<LimitSpinBox>(WinMainNo, 3)->text(), QString::fromStdString(LimitText(ProgSetting.WinMain.d1_Limit)));
    EXPECT_EQ(Control<LimitSpinBox>(WinMainNo, 54)->position(), ProgSetting.WinMain.d5_LimitMin);
    for (int p : {10, 11, 12}) EXPECT_NE(PopupMenu(p), nullptr) << p;
    EXPECT_EQ(Control<QTreeWidget>(WinMainNo, MainMessageList)->topLevelItemCount(), 0)
        << "a start without port and without Setting.ini reports nothing";

    auto* t0 = win->findChild<QTimer*>(QStringLiteral("timer0"));
    auto* t1 = win->findChild<QTimer*>(QStringLiteral("timer1"));
    ASSERT_NE(t0, nullptr);
    ASSERT_NE(t1, nullptr);
    EXPECT_TRUE(t0->isActive());
    EXPECT_EQ(t0->interval(), 1000);
    // Qt's default coarse timer may be off by 5 percent, 50 ms at this interval; the precise type
    // keeps to the millisecond where the system can.
    EXPECT_EQ(t0->timerType(), Qt::PreciseTimer);
    EXPECT_TRUE(t1->isActive());
    EXPECT_EQ(t1->interval(), 100);

    const QImage graph = Control<CanvasWidget>(WinMainNo, MainGraph)->surface().toImage();
    EXPECT_EQ(graph.pixelColor(40, 60), QColor(255, 0, 0)) << "placeholder drawn";
}

// Must run before any tick: gtest keeps the order of a file's tests.
TEST_F(AfterInitProgram, TemperatureFieldsEmptyUntilTheFirstTickThenNoData)
{
    const int fields[] = {2, 6, 16, 43, 51};
    // The tests before this one don't run the event loop, so the started timer has had no chance
    // to fire and the fields are still blank.
    for (int f : fields) EXPECT_EQ(Control<QLineEdit>(WinMainNo, f)->text(), QString()) << f;
    // The timer's own tick, through the event loop.
    auto* t0 = WindowByNumber(WinMainNo)->findChild<QTimer*>(QStringLiteral("timer0"));
    // The spy connects after the program's own handler, and Qt calls slots in the order of
    // connection, so the fields are filled by the time wait returns. 3000 ms leaves room for three
    // periods.
    QSignalSpy ticks(t0, &QTimer::timeout);
    ASSERT_TRUE(ticks.wait(3000));
    for (int f : fields) EXPECT_EQ(Control<QLineEdit>(WinMainNo, f)->text(), QStringLiteral("Нет данных")) << f;
}

}  // namespace
