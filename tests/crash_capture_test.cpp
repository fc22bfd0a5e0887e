// The handler's work, in-process: error text, messages, record, crash text
// file and its naming, the restart and the restart limit. The clock, the
// restart and the message sink are replaced; the files are real.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "crash_support.h"
#include "records/Crash.h"
#include "records/Log.h"

using nlohmann::json;
using namespace crashtest;

namespace {

const std::string Bom = "\xEF\xBB\xBF";
const std::string RestartNotice = "В программе обнаружена ошибка и она будет перезапущена. Подробности - ";

struct Posted {
    std::string text;
    uint8_t level;
    bool operator==(const Posted& o) const { return text == o.text && level == o.level; }
};
std::ostream& operator<<(std::ostream& os, const Posted& p) { return os << int(p.level) << " " << p.text; }

std::vector<Posted> g_posted;
int g_restarts = 0;
bool g_restartWorks = true;
time_t g_now = 0;

class CrashCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = CrashEnv();
        CrashEnv().Folder = dir_.Path();
        CrashEnv().Clock = [] { return g_now; };
        CrashEnv().Restart = [] {
            ++g_restarts;
            return g_restartWorks;
        };
        CrashEnv().Message = [](const char* text, uint8_t level) { g_posted.push_back({text, level}); };
        g_posted.clear();
        g_restarts = 0;
        g_restartWorks = true;
        struct tm t {};
        t.tm_year = 2024 - 1900;
        t.tm_mon = 2;
        t.tm_mday = 3;
        t.tm_hour = 14;
        t.tm_min = 5;
        t.tm_sec = 9;
        t.tm_isdst = -1;
        g_now = mktime(&t);

        ProgVar = ProgVarRecord{};
        ProgVar.LogInfo_FileName = dir_.Path() + "Log/03_03_2024__14_00_00.log";
        ProgVar.LogTermo_FileName = dir_.Path() + "Log/Termo_03_03_2024__14_00_00.log";
        SensorParam p;
        p.SetID(static_cast<int64_t>(0x9A041691604CFF28ULL));
        p.Use = RoleColumn;
        p.Termo = 785;
        ProgVar.Sensors.Sensor = {p};
        ProgVar.Sensors.PortID = 5;
        CrashRefresh();  // as MainTick does: the handler's offset and log paths
    }
    void TearDown() override
    {
        CrashEnv() = saved_;
        SetLogPathsChanged(nullptr);
        ProgVar = ProgVarRecord{};
        ProgSetting = ProgSettingRecord{};
    }

    std::string Record() const { return ReadFile(dir_.Path() + "Crash.json"); }
    // The live state with the fault's count and error text, as the record must hold it.
    static std::string ExpectedRecord()
    {
        ProgVarRecord r = ProgVar;
        r.Crash.Err = CrashErrText();
        return CrashRecordText(r);
    }
    std::vector<std::string> Texts() const { return NamesStarting(dir_.Path(), "Crash_"); }

    TempFolder dir_;
    CrashEnvironment saved_;
};

}  // namespace

TEST(CrashText, ErrorTextAndTimeText)
{
    EXPECT_EQ(CrashErrorText(1234, "/home/b/Src/Main.cpp", "Division by zero"),
              "Билд: 2; Строка: 1234; Файл 'Main.cpp'; Ошибка: Division by zero");
    EXPECT_EQ(CrashErrorText(0, "unknown", "Unknown error code"),
              "Билд: 2; Строка: 0; Файл 'unknown'; Ошибка: Unknown error code");
    EXPECT_EQ(CrashErrorText(7, "", ""), "Билд: 2; Строка: 7; Файл ''; Ошибка: ");

    struct tm t {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 3;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    EXPECT_EQ(CrashTimeText(mktime(&t)), "03_03_2024__14_05_09");
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 58;
    EXPECT_EQ(CrashTimeText(mktime(&t)), "31_12_2024__23_59_58");
}

// The handler forms its times by arithmetic from the offset that
// CrashRefresh takes; the C library's local time is the reference.
TEST(CrashText, TimeByArithmeticAgreesWithTheCLibrary)
{
    const char* savedTz = std::getenv("TZ");
    const std::string oldTz = savedTz ? savedTz : "";
    const char* zones[] = {"UTC0", "MSK-3", "EST5EDT,M3.2.0,M11.1.0", "<+0545>-5:45", "<-0930>9:30", "CET-1CEST,M3.5.0,M10.5.0/3"};
    const time_t times[] = {
        0,            // 1970-01-01
        -1,           // the second before
        951782400,    // 2000-02-29, a leap day of a century year
        4107542399,   // 2100-02-28 23:59:59, no leap day that year
        1709474709,   // 2024-03-03 14:05:09
        1729989000,   // 2024-10-27 00:30 UTC: the hour summer time ends in Europe
        1730003400,   // 2024-10-27 04:30 UTC
        253402300799, // 9999-12-31 23:59:59
        -2208988800,  // 1900-01-01
    };
    for (const char* zone : zones) {
        setenv("TZ", zone, 1);
        tzset();
        for (time_t t : times) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(t));
            struct tm tm {};
            ASSERT_TRUE(localtime_r(&t, &tm));
            char want[64];
            strftime(want, sizeof want, "%d_%m_%Y__%H_%M_%S", &tm);
            EXPECT_EQ(CrashTimeText(t), want);
        }
    }
    if (savedTz) setenv("TZ", oldTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// The offset is the one of the last refresh: after the clock goes back an
// hour at the end of summer time the handler's times follow from MainTick's
// next refresh on, without asking the C library in the handler.
TEST_F(CrashCaptureTest, HandlerTimesFollowTheOffsetOfTheLastRefresh)
{
    const char* savedTz = std::getenv("TZ");
    const std::string oldTz = savedTz ? savedTz : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    g_now = 1729989000;  // 2024-10-27 02:30 summer time
    CrashRefresh();
    g_now += 3600;  // 02:30 again, in winter time
    ProgVar.Crash.Count = 0;
    CrashCapture(1, "a.cpp", "x");
    CrashRefresh();
    ProgVar.Crash.Count = 0;
    CrashCapture(2, "a.cpp", "x");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Crash__27_10_2024__02_30_00.txt", "Crash__27_10_2024__03_30_00.txt"}));
    EXPECT_EQ(ReadFile(dir_.Path() + "Crash__27_10_2024__03_30_00.txt").rfind(Bom + "Билд: 2; Строка: 1;", 0), 0u)
        << "the first fault still had the summer offset";
    if (savedTz) setenv("TZ", oldTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST_F(CrashCaptureTest, FirstFaultSavesRecordAndTextFileAndRestarts)
{
    EXPECT_EQ(CrashCapture(42, "/src/dir/logic.cpp", "Invalid memory access"), CrashOutcome::Restarted);
    const std::string err = "Билд: 2; Строка: 42; Файл 'logic.cpp'; Ошибка: Invalid memory access";
    EXPECT_EQ(ProgVar.Crash.Count, 1);
    EXPECT_EQ(CrashErrText(), err);
    EXPECT_EQ(ProgVar.Sensors.PortID, 0);
    EXPECT_EQ(g_posted, (std::vector<Posted>{{RestartNotice + err, MsgError}}));
    EXPECT_EQ(g_restarts, 1);

    const std::string record = Record();
    EXPECT_EQ(record, ExpectedRecord());
    const json doc = json::parse(record);
    EXPECT_EQ(doc["Crash"], json({{"Count", 1}, {"Err", err}}));
    EXPECT_EQ(doc["Sensors"]["PortID"], 0);
    EXPECT_EQ(doc["Sensors"]["Sensor"][0]["ID"].get<int64_t>(), static_cast<int64_t>(0x9A041691604CFF28ULL));

    EXPECT_EQ(Texts(), std::vector<std::string>{"Crash__03_03_2024__14_05_09.txt"});
    EXPECT_EQ(ReadFile(dir_.Path() + "Crash__03_03_2024__14_05_09.txt"), Bom + err + "\r\n\r\n\r\n" + record);
}

TEST_F(CrashCaptureTest, RestartLimit)
{
    struct {
        uint8_t countBefore;
        CrashOutcome outcome;
        uint8_t countAfter;
    } cases[] = {
        {0, CrashOutcome::Restarted, 1},
        {3, CrashOutcome::Restarted, 4},
        {4, CrashOutcome::LimitReached, 4},
        {200, CrashOutcome::LimitReached, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.countBefore));
        fs::remove_all(dir_.Path());
        fs::create_directories(dir_.Path());
        g_posted.clear();
        g_restarts = 0;
        ProgVar.Crash.Count = c.countBefore;
        ProgVar.Crash.Err = "before";
        EXPECT_EQ(CrashCapture(1, "a.cpp", "Stack overflow"), c.outcome);
        EXPECT_EQ(ProgVar.Crash.Count, c.countAfter);
        if (c.outcome == CrashOutcome::LimitReached) {
            EXPECT_EQ(g_posted, (std::vector<Posted>{
                                    {"Превышено число перезапусков. Программа не была перезапущена!", MsgError}}));
            EXPECT_EQ(ProgVar.Crash.Err, "before");
            EXPECT_EQ(g_restarts, 0);
            EXPECT_TRUE(fs::is_empty(dir_.Path())) << "nothing is written at the limit";
        } else {
            EXPECT_EQ(json::parse(Record())["Crash"]["Count"], c.countAfter);
            EXPECT_EQ(g_restarts, 1);
        }
    }
}

TEST_F(CrashCaptureTest, FaultsInOneSecondNumberTheirTextFiles)
{
    const std::string t = "03_03_2024__14_05_09";
    std::vector<std::string> expected = {"Crash__" + t + ".txt"};
    for (int n = 1; n <= 10; ++n) expected.push_back("Crash_" + std::to_string(n) + "__" + t + ".txt");
    for (int fault = 1; fault <= 12; ++fault) {
        ProgVar.Crash.Count = 0;
        EXPECT_EQ(CrashCapture(fault, "a.cpp", "Invalid memory access"), CrashOutcome::Restarted);
        const size_t files = std::min<size_t>(fault, 11);
        std::vector<std::string> want(expected.begin(), expected.begin() + files);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(Texts(), want) << "after fault " << fault;
    }
    // All ten numbers taken: the tenth is overwritten by the latest fault.
    const std::string tenth = ReadFile(dir_.Path() + expected[10]);
    EXPECT_EQ(tenth.rfind(Bom + "Билд: 2; Строка: 12;", 0), 0u) << tenth;
    EXPECT_EQ(ReadFile(dir_.Path() + expected[1]).rfind(Bom + "Билд: 2; Строка: 2;", 0), 0u);

    // A new second starts again without a number.
    g_now += 1;
    ProgVar.Crash.Count = 0;
    CrashCapture(13, "a.cpp", "x");
    EXPECT_TRUE(Exists(dir_.Path() + "Crash__03_03_2024__14_05_10.txt"));
}

TEST_F(CrashCaptureTest, AFolderTakesTheNameToo)
{
    fs::create_directories(dir_.Path() + "Crash__03_03_2024__14_05_09.txt");
    CrashCapture(1, "a.cpp", "x");
    EXPECT_TRUE(fs::is_regular_file(dir_.Path() + "Crash_1__03_03_2024__14_05_09.txt"));
}

TEST_F(CrashCaptureTest, TextFileThatCannotBeWrittenStillRestarts)
{
    const std::string t = "03_03_2024__14_05_09";
    fs::create_directories(dir_.Path() + "Crash__" + t + ".txt");
    for (int n = 1; n <= 10; ++n) fs::create_directories(dir_.Path() + "Crash_" + std::to_string(n) + "__" + t + ".txt");
    EXPECT_EQ(CrashCapture(3, "a.cpp", "x"), CrashOutcome::Restarted);
    ASSERT_EQ(g_posted.size(), 2u);
    EXPECT_EQ(g_posted[1], (Posted{"Не удалось сохранить файл Crash_10__" + t + ".txt", MsgError}));
    EXPECT_EQ(g_restarts, 1);
    EXPECT_EQ(Record(), ExpectedRecord());
}

TEST_F(CrashCaptureTest, RecordThatCannotBeSavedMeansNoRestart)
{
    fs::create_directories(dir_.Path() + "Crash.json");
    EXPECT_EQ(CrashCapture(3, "a.cpp", "x"), CrashOutcome::NotRestarted);
    EXPECT_EQ(g_restarts, 0);
    ASSERT_EQ(g_posted.size(), 2u);
    EXPECT_EQ(g_posted[1], (Posted{"Не удалось сохранить файл Crash.json  Программа не была презапущена!", MsgError}));
    // The text file is written all the same, with the record's text.
    const std::vector<std::string> texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(ReadFile(dir_.Path() + texts[0]), Bom + std::string(CrashErrText()) + "\r\n\r\n\r\n" + ExpectedRecord());
}

TEST_F(CrashCaptureTest, OldRecordReadOnlyOrLinkIsReplaced)
{
    const std::string own = dir_.Path() + "Crash.json";
    WriteFile(own, "old");
    chmod(own.c_str(), 0444);
    EXPECT_EQ(CrashCapture(3, "a.cpp", "x"), CrashOutcome::Restarted);
    EXPECT_EQ(Record(), ExpectedRecord());

    const std::string userFile = dir_.Root() + "/notes.txt";
    WriteFile(userFile, "my notes");
    fs::remove(own);
    ASSERT_EQ(0, symlink(userFile.c_str(), own.c_str()));
    ProgVar.Crash.Count = 0;
    EXPECT_EQ(CrashCapture(4, "a.cpp", "x"), CrashOutcome::Restarted);
    EXPECT_FALSE(fs::is_symlink(own));
    EXPECT_EQ(Record(), ExpectedRecord());
    EXPECT_EQ(ReadFile(userFile), "my notes");
}

TEST_F(CrashCaptureTest, FailedStartIsReported)
{
    g_restartWorks = false;
    EXPECT_EQ(CrashCapture(3, "a.cpp", "x"), CrashOutcome::NotRestarted);
    EXPECT_EQ(g_restarts, 1);
    ASSERT_EQ(g_posted.size(), 2u);
    EXPECT_EQ(g_posted[1], (Posted{"Не удалось запустить программу. Программа не была перезапущена!", MsgError}));
}

// A fault on another thread finds ProgVar half-changed: the record holds the
// count, the error and the log paths as MainTick last copied them.
TEST_F(CrashCaptureTest, FaultOnAnotherThreadSavesTheMinimalRecord)
{
    const std::string info = ProgVar.LogInfo_FileName;
    const std::string termo = ProgVar.LogTermo_FileName;
    ProgVar.LogInfo_FileName = "half-written";
    ProgVar.Sensors.Sensor.resize(40);
    EXPECT_EQ(CrashCapture(9, "b.cpp", "Invalid memory access", false), CrashOutcome::Restarted);
    const std::string err = "Билд: 2; Строка: 9; Файл 'b.cpp'; Ошибка: Invalid memory access";
    const json minimal = {{"Crash", {{"Count", 1}, {"Err", err}}}, {"LogInfo_FileName", info}, {"LogTermo_FileName", termo}};
    EXPECT_EQ(Record(), minimal.dump());
    EXPECT_EQ(g_restarts, 1);
    EXPECT_EQ(g_posted, (std::vector<Posted>{{RestartNotice + err, MsgError}}));
    EXPECT_EQ(ReadFile(dir_.Path() + "Crash__03_03_2024__14_05_09.txt"), Bom + err + "\r\n\r\n\r\n" + minimal.dump());
}

// The message log's first line may come at any time of the run and take a
// suffix (an older run's file has its name). A fault on another thread right
// after it must carry the new names, or the restarted copy would append to
// the older run's file.
TEST_F(CrashCaptureTest, FaultOnAnotherThreadAfterASuffixCarriesTheNewLogPaths)
{
    SetLogPathsChanged(CrashRefresh);  // as InstallCrashHandler does
    const std::string older = dir_.Path() + "Log/03_03_2024__14_00_00.log";
    fs::create_directories(dir_.Path() + "Log");
    WriteFile(older, "an older run's lines\r\n");
    ProgSetting = ProgSettingRecord{};
    ProgSetting.Log.ErrFile = 1;
    AddMessage("первая строка этого запуска", MsgError);
    ASSERT_EQ(ProgVar.LogInfo_FileName, dir_.Path() + "Log/03_03_2024__14_00_00-1.log");
    ASSERT_EQ(ProgVar.LogTermo_FileName, dir_.Path() + "Log/Termo_03_03_2024__14_00_00-1.log");
    EXPECT_EQ(CrashCapture(9, "b.cpp", "Invalid memory access", false), CrashOutcome::Restarted);
    const json record = json::parse(Record());
    EXPECT_EQ(record["LogInfo_FileName"], ProgVar.LogInfo_FileName);
    EXPECT_EQ(record["LogTermo_FileName"], ProgVar.LogTermo_FileName);
    EXPECT_EQ(ReadFile(older), "an older run's lines\r\n");
}

// A record that does not fit on the disk (here the file size limit stands
// in for a full disk) is left empty, and an empty record starts no new run:
// nothing would take the count over.
TEST_F(CrashCaptureTest, RecordThatIsNotWrittenWholeStartsNothing)
{
    struct rlimit old {};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    for (const rlim_t limit : {rlim_t(0), rlim_t(40)}) {  // nothing fits; the record is torn
        SCOPED_TRACE(limit);
        fs::remove_all(dir_.Path());
        fs::create_directories(dir_.Path());
        g_posted.clear();
        g_restarts = 0;
        ProgVar.Crash.Count = 0;
        struct rlimit small = old;
        small.rlim_cur = limit;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
        const CrashOutcome outcome = CrashCapture(3, "a.cpp", "x");
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(outcome, CrashOutcome::NotRestarted);
        EXPECT_EQ(g_restarts, 0);
        EXPECT_TRUE(Exists(dir_.Path() + "Crash.json"));
        EXPECT_EQ(Record(), "");
        ASSERT_FALSE(g_posted.empty());
        EXPECT_EQ(g_posted.back(), (Posted{"Не удалось сохранить файл Crash.json  Программа не была презапущена!", MsgError}));
    }
    signal(SIGXFSZ, oldHandler);
}

// The runs' state goes into both records from the copy last published, never
// from a step half done; an idle station writes the record it always did.
TEST_F(CrashCaptureTest, RecordCarriesThePublishedRuns)
{
    RunsState body;
    body.rect.phase = RectPhase::Spirit;
    body.rect.spiritMl = 420.5;
    body.rect.haveWorking = true;
    body.rect.workingTenths = 783;
    body.wash.on = true;
    for (const bool consistent : {true, false}) {
        SCOPED_TRACE(consistent);
        ProgVar.Crash.Count = 0;
        CrashPublishRuns(body);
        EXPECT_EQ(CrashCapture(9, "b.cpp", "Invalid memory access", consistent), CrashOutcome::Restarted);
        ProgVarRecord back;
        std::optional<RunsState> runs;
        ASSERT_TRUE(CrashRecordParse(Record(), back, &runs));
        ASSERT_TRUE(runs.has_value());
        EXPECT_EQ(runs->rect, body.rect);
        EXPECT_EQ(runs->wash, body.wash);
        EXPECT_EQ(back.Crash.Count, 1);

        ProgVar.Crash.Count = 0;
        CrashPublishRuns(RunsState{});
        EXPECT_EQ(CrashCapture(9, "b.cpp", "Invalid memory access", consistent), CrashOutcome::Restarted);
        EXPECT_EQ(json::parse(Record()).count("Runs"), 0u);
    }
}
