// The temperature record: its header and line form for every state a field
// can show, when a file is made at all, a file of its own beside an older
// run's, the restarted copy's appending, a full disk, and the reader against
// the writer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QTreeWidget>
#include <filesystem>

#include "ScratchFolder.h"
#include "SensorRoles.h"
#include "control/ControlStage.h"
#include "platform/Controls.h"
#include "records/Crash.h"
#include "records/TermoLog.h"

namespace {

const std::string Bom = "\xEF\xBB\xBF";
const std::string Header = "Время;ав. ТСА;ав. Конденсатор;д. Колонна;д. Куб;д. браги;Этап";

LogTime At(int h, int m, int s)
{
    LogTime t;
    t.Year = 2026, t.Month = 12, t.Day = 25, t.Hour = h, t.Minute = m, t.Second = s;
    return t;
}

RoleShown Value(int16_t tenths) { return RoleShown{FieldShows::Value, tenths, 1, 0}; }
RoleShown State(FieldShows s) { return RoleShown{s, 0, 0, 0}; }

// Puts the five fields' states in place, vent first.
void Show(const std::vector<RoleShown>& five)
{
    for (size_t i = 0; i < five.size(); ++i) SetShownOfRole(RoleDefs[i].role, five[i]);
}

class TermoRecord : public testing::Test {
protected:
    void SetUp() override
    {
        ProgSetting = ProgSettingRecord{};
        ProgVar = ProgVarRecord{};
        ProgSetting.Log.WarnShow = ProgSetting.Log.WarnFile = 1;
        ProgVar.LogInfo_FileName = folder / "Log/messages.log";
        ProgVar.LogTermo_FileName = folder / "Log/Termo_25_12_2026__10_00_00.log";
        RegisterControl(0, 62, &list);
        ResetShownRoles();
        ResetTermoLog();
        ResetRuns();
    }
    void TearDown() override
    {
        UnregisterWindow(0);
        ResetShownRoles();
        ResetTermoLog();
        ResetRuns();
    }
    int FailureRows() const
    {
        int n = 0;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            n += list.topLevelItem(i)->text(0).endsWith(QString::fromUtf8(LogWriteFailedText));
        return n;
    }
    std::string Record() const { return ReadFileBytes(ProgVar.LogTermo_FileName); }

    ScratchFolder folder;
    QTreeWidget list;
};

TEST_F(TermoRecord, HeaderAndLinesShowWhatTheFieldsShow)
{
    const struct {
        const char* what;
        std::vector<RoleShown> fields;
        const char* line;
    } cases[] = {
        {"readings in every field", {Value(231), Value(254), Value(784), Value(912), Value(605)},
         "25.12.2026 10:21:15;23.1;25.4;78.4;91.2;60.5"},
        {"an empty field, the still without a reading",
         {Value(231), Value(254), Value(784), State(FieldShows::Nothing), Value(912)},
         "25.12.2026 10:21:15;23.1;25.4;78.4;;91.2"},
        {"\"Нет данных\", \"Не выбран\", \"Ошибка\" are empty cells",
         {State(FieldShows::NoData), State(FieldShows::NotChosen), State(FieldShows::Error), Value(0),
          State(FieldShows::Nothing)},
         "25.12.2026 10:21:15;;;;0.0;"},
        {"negative readings", {Value(-5), Value(-10), Value(-550), Value(-1), Value(-125)},
         "25.12.2026 10:21:15;-0.5;-1.0;-55.0;-0.1;-12.5"},
        {"DS18S20 half degrees and the edges of the range",
         {Value(255), Value(-255), Value(1250), Value(5), Value(850)},
         "25.12.2026 10:21:15;25.5;-25.5;125.0;0.5;85.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder / "Log");
        ResetTermoLog();
        Show(c.fields);
        TermoLogTick(At(10, 21, 15));
        EXPECT_EQ(Record(), Bom + Header + "\r\n" + c.line + "\r\n");
    }
}

RunsState Rect(RectPhase phase, bool emergency = false, bool paused = false)
{
    RunsState r;
    r.rect.phase = phase;
    r.rect.emergency = emergency;
    r.rect.paused = paused;
    return r;
}

// The phase of the run under way goes at the end of the line; an idle
// station writes the lines it always did.
TEST_F(TermoRecord, TheRunsPhaseIsTheLastCell)
{
    RunsState dist;
    dist.dist.on = true;
    RunsState distStopped = dist;
    distStopped.dist.emergency = true;
    RunsState washOnly;
    washOnly.wash.on = true;
    RunsState both = Rect(RectPhase::Heads);
    both.wash.on = true;
    const struct {
        const char* what;
        RunsState runs;
        const char* tail;
    } cases[] = {
        {"idle", RunsState{}, ""},
        {"heating", Rect(RectPhase::Heating), ";Разгон"},
        {"stabilising", Rect(RectPhase::Stabilising), ";Стабилизация"},
        {"heads beside the wash band", both, ";Головы"},
        {"body paused", Rect(RectPhase::Spirit, false, true), ";Спирт"},
        {"spirit pause", Rect(RectPhase::SpiritPause), ";Пауза спирта"},
        {"tails", Rect(RectPhase::Tails), ";Хвосты"},
        {"ended", Rect(RectPhase::Done), ";Завершено"},
        {"stopped by an emergency", Rect(RectPhase::Spirit, true), ";Авария"},
        {"distillation", dist, ";Дистиляция"},
        {"distillation stopped by an emergency", distStopped, ";Авария"},
        {"the wash band alone", washOnly, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder / "Log");
        ResetTermoLog();
        RestoreRuns(c.runs);
        Show({Value(231), Value(254), Value(784), State(FieldShows::Nothing), Value(912)});
        TermoLogTick(At(10, 21, 15));
        const std::string line = std::string("25.12.2026 10:21:15;23.1;25.4;78.4;;91.2") + c.tail;
        EXPECT_EQ(Record(), Bom + Header + "\r\n" + line + "\r\n");
        std::vector<TermoRow> back;
        ASSERT_TRUE(ReadTermoFile(ProgVar.LogTermo_FileName, [&](const TermoRow& r) { back.push_back(r); }));
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].phase, RunPhaseName(c.runs));
        EXPECT_EQ(back[0].value[2], 784);
    }
}

TEST_F(TermoRecord, NoFileUntilTheRunsFirstReadingThenALineEveryTick)
{
    Show({State(FieldShows::NoData), State(FieldShows::NoData), State(FieldShows::NoData),
          State(FieldShows::NoData), State(FieldShows::NoData)});
    TermoLogTick(At(10, 0, 1));
    Show({State(FieldShows::NotChosen), State(FieldShows::Error), State(FieldShows::Nothing),
          State(FieldShows::NotChosen), State(FieldShows::NotChosen)});
    TermoLogTick(At(10, 0, 2));
    EXPECT_FALSE(std::filesystem::exists(folder / "Log")) << "no reading, no file, no folder";

    SetShownOfRole(RoleColumn, Value(783));
    TermoLogTick(At(10, 0, 3));
    // After the first reading a tick without one is still a line: the
    // seconds without readings are part of the record.
    SetShownOfRole(RoleColumn, State(FieldShows::Error));
    TermoLogTick(At(10, 0, 4));
    EXPECT_EQ(Record(), Bom + Header + "\r\n" + "25.12.2026 10:00:03;;;78.3;;\r\n" +
                            "25.12.2026 10:00:04;;;;;\r\n");
    EXPECT_EQ(FailureRows(), 0);
}

TEST_F(TermoRecord, NoPathNoFile)
{
    ProgVar.LogTermo_FileName.clear();
    SetShownOfRole(RoleColumn, Value(783));
    TermoLogTick(At(10, 0, 3));
    EXPECT_FALSE(std::filesystem::exists(folder / "Log"));
    EXPECT_EQ(FailureRows(), 0);
}

LogTime MessageTime() { return At(10, 0, 2); }

// A run whose start time names an older run's files (the clock went back an
// hour at the end of summer time, two starts in one second) makes files of
// its own, whichever of the two it writes first; both keep one start time
// and one suffix.
TEST_F(TermoRecord, TheRunsFirstLineMakesAFileOfItsOwnPairedWithTheMessageLog)
{
    SetLogClock(MessageTime);
    const std::string x = "25_12_2026__10_00_00";
    const std::string older = "an older run's lines\r\n";
    const struct {
        const char* what;
        std::vector<std::string> taken;  // files of older runs in Log/
        bool readingFirst;
        std::string suffix;  // of both files this run writes
    } cases[] = {
        {"free names, the reading first", {}, true, ""},
        {"free names, the message first", {}, false, ""},
        {"an older run's two files, the reading first", {x + ".log", "Termo_" + x + ".log"}, true, "-1"},
        {"an older record alone, the reading first", {"Termo_" + x + ".log"}, true, "-1"},
        {"an older message log alone, the reading first", {x + ".log"}, true, "-1"},
        {"an older record alone, the message first", {"Termo_" + x + ".log"}, false, "-1"},
        {"the next suffix taken by a record alone", {x + ".log", "Termo_" + x + "-1.log"}, false, "-2"},
        {"the next suffix taken by a message log alone", {"Termo_" + x + ".log", x + "-1.log"}, true, "-2"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case a new run's program folder.
        const std::string log = folder / ("run" + std::to_string(++run) + "/Log/");
        std::filesystem::create_directories(log);
        for (const std::string& name : c.taken) WriteFileBytes(log + name, older);
        ProgVar.LogInfo_FileName = log + x + ".log";
        ProgVar.LogTermo_FileName = log + "Termo_" + x + ".log";
        ResetShownRoles();
        ResetTermoLog();
        const auto reading = [] {
            SetShownOfRole(RoleColumn, Value(783));
            TermoLogTick(At(10, 0, 1));
        };
        const auto message = [] { AddMessage("сообщение", MsgWarning); };
        if (c.readingFirst) {
            reading();
            message();
        } else {
            message();
            reading();
        }
        EXPECT_EQ(ProgVar.LogInfo_FileName, log + x + c.suffix + ".log");
        EXPECT_EQ(ProgVar.LogTermo_FileName, log + "Termo_" + x + c.suffix + ".log");
        EXPECT_EQ(ReadFileBytes(log + "Termo_" + x + c.suffix + ".log"),
                  Bom + Header + "\r\n25.12.2026 10:00:01;;;78.3;;\r\n");
        EXPECT_EQ(ReadFileBytes(log + x + c.suffix + ".log"), Bom + "[25/12/2026 10:00:02]  сообщение\r\n");
        for (const std::string& name : c.taken) EXPECT_EQ(ReadFileBytes(log + name), older) << name;
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(log)) files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, c.taken.size() + 2);
    }
    EXPECT_EQ(FailureRows(), 0);
    SetLogClock(nullptr);
}

// Another run that starts in the same second may take the message log's
// name after this run's record is made: the message log takes a suffix of
// its own, and the record goes on in its file.
TEST_F(TermoRecord, ARecordUnderWayKeepsItsFileWhenTheMessageLogTakesASuffix)
{
    const std::string log = folder / "Log/";
    ProgVar.LogInfo_FileName = log + "25_12_2026__10_00_00.log";
    ProgVar.LogTermo_FileName = log + "Termo_25_12_2026__10_00_00.log";
    SetShownOfRole(RoleColumn, Value(783));
    TermoLogTick(At(10, 0, 1));
    WriteFileBytes(log + "25_12_2026__10_00_00.log", "the other run's lines\r\n");
    AddMessage("сообщение", MsgWarning);
    EXPECT_EQ(ProgVar.LogInfo_FileName, log + "25_12_2026__10_00_00-1.log");
    TermoLogTick(At(10, 0, 2));
    EXPECT_EQ(ProgVar.LogTermo_FileName, log + "Termo_25_12_2026__10_00_00.log");
    EXPECT_EQ(Record(), Bom + Header + "\r\n25.12.2026 10:00:01;;;78.3;;\r\n25.12.2026 10:00:02;;;78.3;;\r\n");
    EXPECT_FALSE(std::filesystem::exists(log + "Termo_25_12_2026__10_00_00-1.log"));
    EXPECT_EQ(ReadFileBytes(log + "25_12_2026__10_00_00.log"), "the other run's lines\r\n");
}

TEST_F(TermoRecord, TheRestartedCopyAppendsToTheSameFile)
{
    const std::string before = Bom + Header + "\r\n25.12.2026 10:00:03;;;78.3;;\r\n";
    std::filesystem::create_directories(folder / "Log");
    WriteFileBytes(ProgVar.LogTermo_FileName, before);
    // A new process that takes the failed run's crash record over, as the
    // start-up does: nothing seen yet; the file is the failed run's.
    const std::string failedRun = CrashRecordText(ProgVar);
    WriteFileBytes(folder / CrashRecordName, failedRun);
    ProgVar = ProgVarRecord{};
    ResetTermoLog();
    std::string program = folder / "selvar", flag = "/CrashFile", record = folder / CrashRecordName;
    char* argv[] = {program.data(), flag.data(), record.data(), nullptr};
    ASSERT_TRUE(CheckCrashFileArgs(3, argv, folder.path() + "/"));
    ASSERT_EQ(CrashRecordText(ProgVar), failedRun);
    SetShownOfRole(RoleColumn, Value(784));
    TermoLogTick(At(10, 0, 9));
    EXPECT_EQ(Record(), before + "25.12.2026 10:00:09;;;78.4;;\r\n") << "no second header, no second BOM";

    // An existing empty file is a new file: it gets the BOM and the header.
    WriteFileBytes(ProgVar.LogTermo_FileName, "");
    TermoLogTick(At(10, 0, 10));
    EXPECT_EQ(Record(), Bom + Header + "\r\n25.12.2026 10:00:10;;;78.4;;\r\n");
}

TEST_F(TermoRecord, AFolderThatCannotBeMadeIsReportedOncePerRunOfFailures)
{
    WriteFileBytes(folder / "Log", "a file where the folder should be");
    ProgVar.LogInfo_FileName.clear();  // the message log would fail the same way
    SetShownOfRole(RoleColumn, Value(783));
    for (int s = 0; s < 5; ++s) TermoLogTick(At(10, 0, s));
    EXPECT_EQ(FailureRows(), 1);

    std::filesystem::remove(folder / "Log");
    TermoLogTick(At(10, 0, 5));  // the next line tries again
    EXPECT_EQ(Record(), Bom + Header + "\r\n25.12.2026 10:00:05;;;78.3;;\r\n");
    EXPECT_EQ(FailureRows(), 1);

    std::filesystem::remove_all(folder / "Log");
    WriteFileBytes(folder / "Log", "x");
    TermoLogTick(At(10, 0, 6));
    TermoLogTick(At(10, 0, 7));
    EXPECT_EQ(FailureRows(), 2) << "a new run of failures is reported again";
}

// A file size limit fails writes the way a full disk does (root is bound by it too).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved_;
        small.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, oldHandler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    sighandler_t oldHandler_ = nullptr;
    bool ok_ = false;
};

TEST_F(TermoRecord, AFullDiskGivesOneFailureRowPerRunOfFailuresAndWholeLines)
{
    SetShownOfRole(RoleColumn, Value(783));
    SetShownOfRole(RoleStill, Value(-5));
    const std::string first = Bom + Header + "\r\n25.12.2026 10:00:00;;;78.3;-0.5;\r\n";
    const std::string line = "25.12.2026 10:00:01;;;78.3;-0.5;\r\n";
    // Room for the header, the first line and two and a half more.
    const rlim_t room = first.size() + 2 * line.size() + line.size() / 2;
    {
        FileSizeLimit limit(room);
        ASSERT_TRUE(limit.ok());
        for (int s = 0; s < 10; ++s) TermoLogTick(At(10, 0, s));
    }
    const std::string text = Record();
    ASSERT_EQ(text.size(), first.size() + 2 * line.size()) << "the torn line was cut off again";
    EXPECT_EQ(ReadTermoText(text, [](const TermoRow&) {}), 3u);
    EXPECT_EQ(FailureRows(), 1) << "seven failed seconds, one run of failures";

    TermoLogTick(At(10, 0, 10));  // room again: the next line is written
    EXPECT_EQ(ReadTermoText(Record(), [](const TermoRow&) {}), 4u);
    EXPECT_TRUE(Record().ends_with("25.12.2026 10:00:10;;;78.3;-0.5;\r\n"));
    EXPECT_EQ(FailureRows(), 1);
    // The failure reached the message log too.
    EXPECT_NE(ReadFileBytes(ProgVar.LogInfo_FileName).find(LogWriteFailedText), std::string::npos);
}

TEST(TermoLines, EveryWrittenLineReadsBackAsItsRow)
{
    TermoRow rows[6];
    rows[4].time = At(1, 2, 3);
    rows[4].value[2] = 783;
    rows[4].phase = "Пауза спирта";
    rows[5].time = At(1, 2, 4);
    rows[5].phase = std::string(TermoPhaseMaxBytes, 'x');
    rows[0].time = At(0, 0, 0);
    rows[1].time = At(23, 59, 59);
    rows[1].value[0] = 231, rows[1].value[4] = -550;
    rows[2].time = At(12, 5, 9);
    for (auto& v : rows[2].value) v = 1250;
    rows[3].time = At(7, 7, 7);
    rows[3].value[2] = 0, rows[3].value[3] = -5, rows[3].value[1] = INT16_MIN;
    for (const TermoRow& r : rows) {
        const std::string text = TermoLineText(r);
        SCOPED_TRACE(text);
        TermoRow back;
        ASSERT_TRUE(ParseTermoLine(text, back));
        EXPECT_TRUE(back == r);
    }
}

TEST(TermoLines, LinesOfAnotherFormAreNotTaken)
{
    const char* bad[] = {
        "Время;ав. ТСА;ав. Конденсатор;д. Колонна;д. Куб;д. браги",
        "",
        "25.12.2026 10:21:15;23.1;25.4;78.4;",          // four cells
        "25.12.2026 10:21:15;23.1;25.4;78.4;;91.2;",    // six cells
        "25.12.2026 10:21:15;23,1;25.4;78.4;;91.2",     // a comma
        "25.12.2026 10:21:15;23.15;25.4;78.4;;91.2",    // two decimals
        "25.12.2026 10:21:15;23;25.4;78.4;;91.2",       // no decimal
        "25.12.2026 10:21:15;.5;25.4;78.4;;91.2",       // no whole degrees
        "25.12.2026 10:21:15;--0.5;25.4;78.4;;91.2",
        "25.12.2026 10:21:15;4000.0;;;;",               // beyond 16 bits of tenths
        "25.12.2026 10:21;23.1;25.4;78.4;;91.2",        // no seconds
        "25/12/2026 10:21:15;23.1;25.4;78.4;;91.2",
        "32.12.2026 10:21:15;23.1;25.4;78.4;;91.2",
        "25.13.2026 10:21:15;23.1;25.4;78.4;;91.2",
        "25.12.2026 24:00:00;23.1;25.4;78.4;;91.2",
        "25.12.2026 10:21:15;23.1;25.4;78.4;;91.",      // torn in the last cell
        "25.12.2026 10:21:15;23.1;25.4;78.4;;91.2;Спирт;", // seven cells
        "25.12.2026 10:21:15;23.1;25.4;78.4;;91.2;Спирт;x",
        "25.12.2026 10:21:15;23.1;25.4;78.4;;91.2;\rСпирт",
    };
    for (const char* line : bad) {
        TermoRow row;
        EXPECT_FALSE(ParseTermoLine(line, row)) << line;
    }
}

TEST(TermoLines, TheReaderTakesEveryLineOfAFileAndNothingElse)
{
    const std::string text = Bom + Header + "\r\n" + "25.12.2026 10:00:01;;;78.3;;\r\n" + "garbage\r\n" +
                             "25.12.2026 10:00:02;1.0;;78.4;;\n" +  // an LF alone
                             "25.12.2026 10:00:03;;;78.5;;";        // no line end at the end
    std::vector<std::string> lines;
    EXPECT_EQ(ReadTermoText(text, [&](const TermoRow& r) { lines.push_back(TermoLineText(r)); }), 3u);
    EXPECT_EQ(lines, (std::vector<std::string>{"25.12.2026 10:00:01;;;78.3;;", "25.12.2026 10:00:02;1.0;;78.4;;",
                                               "25.12.2026 10:00:03;;;78.5;;"}));
    EXPECT_FALSE(ReadTermoFile("/nonexistent/selvar/record.log", [](const TermoRow&) {}));
}

// A phase cell longer than a name is not a line of the record; a name that
// could break the line is left out of it rather than written.
TEST(TermoLines, APhaseIsANameOrNothing)
{
    TermoRow row;
    const std::string tooLong = "25.12.2026 10:21:15;;;78.4;;;" + std::string(TermoPhaseMaxBytes + 1, 'x');
    EXPECT_FALSE(ParseTermoLine(tooLong, row));
    row.time = At(10, 21, 15);
    row.value[2] = 784;
    for (const std::string& bad : {std::string("a;b"), std::string("Спирт\r\n"), std::string(TermoPhaseMaxBytes + 1, 'x')}) {
        row.phase = bad;
        EXPECT_EQ(TermoLineText(row), "25.12.2026 10:21:15;;;78.4;;");
    }
    EXPECT_LE(TermoLineText(TermoRow{At(1, 1, 1), {INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN},
                                     std::string(TermoPhaseMaxBytes, 'x')})
                      .size() + 2,
              TermoLineMaxBytes);
}

}  // namespace
