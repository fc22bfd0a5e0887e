// Taking a crash record over at start-up: which command lines and files are
// taken over, which give a normal start, and which files are deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "crash_support.h"
#include "records/Crash.h"
#include "records/Log.h"

using namespace crashtest;

namespace {

// Drives CheckCrashFileArgs with real files in temporary folders, then looks at its result, the
// global ProgVar, the runs to resume, the message rows and what is left on disk. ProgVar is filled
// from Marker() before a call, while the written record usually comes from Saved(), so comparing
// serialised text tells whether the call replaced the state or left it alone. WithRecord() only
// prepares the file and arguments, whereas TakeOver() also makes the call. ProgVar, ProgSetting
// and the message rows outlive a test, so tests that change them put them back at their end.
ProgVarRecord Marker()
{
    ProgVarRecord r;
    r.LogInfo_FileName = "/run/before.log";
    r.Crash.Count = 2;
    SensorParam p;
    p.SetID(0x28);
    r.Sensors.Sensor = {p};
    return r;
}

ProgVarRecord Saved()
{
    ProgVarRecord r;
    r.LogInfo_FileName = "/col/Log/03_03_2024__14_05_09.log";
    r.LogTermo_FileName = "/col/Log/Termo_03_03_2024__14_05_09.log";
    SensorParam p;
    // The top bit of this ID is set, so as int64_t it is negative; the record has to carry the
    // sign through text and back.
    p.SetID(static_cast<int64_t>(0x9A041691604CFF28ULL));
    p.Use = RoleStill;
    p.Termo = -17;
    r.Sensors.Sensor = {p};
    r.Crash.Count = 3;
    r.Crash.Err = "Билд: 2; Строка: 5; Файл 'x.cpp'; Ошибка: Division by zero";
    return r;
}

struct Outcome {
    // Expected return value of CheckCrashFileArgs; it also decides whether ProgVar must equal
    // Saved() or Marker() afterwards.
    bool taken;
    bool recordLeft;  // F + "Crash.json" still there afterwards
};

struct Case {
    const char* name;
    // Prepares the folder; returns the command line after the program name.
    std::function<std::vector<std::string>(const TempFolder&)> setUp;
    Outcome expected;
};

std::string Own(const TempFolder& d) { return d.Path() + "Crash.json"; }

// Writes text to the program's own record path and hands args back unchanged, so a case can pair a
// good record with a command line that must not take it over.
std::vector<std::string> WithRecord(const TempFolder& d, const std::string& text, std::vector<std::string> args)
{
    WriteFile(Own(d), text);
    return args;
}

}  // namespace

TEST(CheckCrashFile, CommandLinesAndRecords)
{
    const std::string good = CrashRecordText(Saved());
    const Case cases[] = {
        {"no parameters", [&](const TempFolder& d) { return WithRecord(d, good, {}); }, {false, true}},
        {"switch alone", [&](const TempFolder& d) { return WithRecord(d, good, {"/CrashFile"}); }, {false, true}},
        {"switch in small letters",
         [&](const TempFolder& d) { return WithRecord(d, good, {"/crashfile", Own(d)}); }, {false, true}},
        {"longer switch", [&](const TempFolder& d) { return WithRecord(d, good, {"/CrashFileX", Own(d)}); }, {false, true}},
        {"own record", [&](const TempFolder& d) { return WithRecord(d, good, {"/CrashFile", Own(d)}); }, {true, false}},
        {"own record, further parameters",
         [&](const TempFolder& d) { return WithRecord(d, good, {"/CrashFile", Own(d), "x"}); }, {true, false}},
        {"own record by a detour",
         [&](const TempFolder& d) {
             // The folder has to exist, because the system resolves "sub/.." by walking through
             // sub; without it the path would name nothing.
             fs::create_directories(d.Path() + "sub");
             return WithRecord(d, good, {"/CrashFile", d.Path() + "sub/../Crash.json"});
         },
         {true, false}},
        {"own record read-only",
         [&](const TempFolder& d) {
             auto args = WithRecord(d, good, {"/CrashFile", Own(d)});
             // Removing a file needs write permission on its folder, not on the file, so a record
             // with mode 0444 is still expected to be gone after the takeover.
             chmod(Own(d).c_str(), 0444);
             return args;
         },
         {true, false}},
        {"missing record", [&](const TempFolder& d) { return std::vector<std::string>{"/CrashFile", Own(d)}; }, {false, false}},
        {"empty record", [&](const TempFolder& d) { return WithRecord(d, "", {"/CrashFile", Own(d)}); }, {false, true}},
        {"record is a folder",
         [&](const TempFolder& d) {
             // A folder in the record's place cannot be read as a record, and it must still be
             // there afterwards.
             fs::create_directories(Own(d));
             return std::vector<std::string>{"/CrashFile", Own(d)};
         },
         {false, true}},
        {"garbage", [&](const TempFolder& d) { return WithRecord(d, "\x01garbage{", {"/CrashFile", Own(d)}); }, {false, false}},
        {"wrong types",
         [&](const TempFolder& d) { return WithRecord(d, R"({"Crash":{"Count":"four"}})", {"/CrashFile", Own(d)}); },
         {false, false}},
        {"deep nesting",
         [&](const TempFolder& d) {
             // 1,048,576 opening and as many closing brackets make balanced JSON of 2 MiB. That is
             // well below the limit of the next case, so the depth and not the size has to get it
             // refused, without exhausting the stack.
             return WithRecord(d, std::string(1 << 20, '[') + std::string(1 << 20, ']'), {"/CrashFile", Own(d)});
         },
         {false, false}},
        {"larger than 16 MiB",
         [&](const TempFolder& d) {
             // Trailing blanks are legal in JSON, so this text would parse as the good record. It
             // exceeds the limit by exactly the length of good, which leaves size as the only
             // ground for refusal.
             return WithRecord(d, good + std::string(CrashRecordMaxBytes, ' '), {"/CrashFile", Own(d)});
         },
         {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        std::vector<std::string> args = c.setUp(dir);
        // The program name goes in front before any pointer is taken: argv points into the strings
        // of args, and a later insert would move them.
        args.insert(args.begin(), dir.Path() + "selvar");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        // Ends the array with a null pointer as main() receives it; argc comes from args.size()
        // and so does not count it.
        argv.push_back(nullptr);

        // Set again for each case, since a case that was taken over leaves Saved() behind.
        ProgVar = Marker();
        const bool taken = CheckCrashFileArgs(static_cast<int>(args.size()), argv.data(), dir.Path());
        EXPECT_EQ(taken, c.expected.taken);
        EXPECT_EQ(Exists(Own(dir)), c.expected.recordLeft);
        const ProgVarRecord want = taken ? Saved() : Marker();
        // Comparing the serialised form covers all that a record carries in one check, and a
        // refused record must not have changed any of it.
        EXPECT_EQ(CrashRecordText(ProgVar), CrashRecordText(want));
    }
    ProgVar = ProgVarRecord{};
}

// A path that is not the program's own record is left alone, whatever it holds:
// a mistyped or planted argument must not delete a user's file.
TEST(CheckCrashFile, OtherPathsAreLeftAlone)
{
    TempFolder dir;
    const std::string good = CrashRecordText(Saved());
    fs::create_directories(dir.Path() + "other");
    // Same file name and a valid record inside, so only the folder tells it from the program's own
    // record.
    const std::string elsewhere = dir.Path() + "other/Crash.json";
    const std::string userFile = dir.Root() + "/notes.txt";
    WriteFile(elsewhere, good);
    WriteFile(userFile, "my notes");
    // The last two are a bare file name, which is relative to the working directory, and an empty
    // argument.
    for (const std::string& path : {elsewhere, userFile, std::string("Crash.json"), std::string()}) {
        SCOPED_TRACE(path);
        ProgVar = Marker();
        std::string exe = dir.Path() + "selvar", sw = "/CrashFile", p = path;
        char* argv[] = {exe.data(), sw.data(), p.data(), nullptr};
        EXPECT_FALSE(CheckCrashFileArgs(3, argv, dir.Path()));
        EXPECT_EQ(CrashRecordText(ProgVar), CrashRecordText(Marker()));
    }
    // Comparing the contents shows both that the files still exist and that nothing rewrote them.
    EXPECT_EQ(ReadFile(elsewhere), good);
    EXPECT_EQ(ReadFile(userFile), "my notes");

    // Crash.json that is a link to a user's file is not a record of ours.
    ASSERT_EQ(0, symlink(userFile.c_str(), (dir.Path() + "Crash.json").c_str()));
    std::string exe = dir.Path() + "selvar", sw = "/CrashFile", own = dir.Path() + "Crash.json";
    char* argv[] = {exe.data(), sw.data(), own.data(), nullptr};
    EXPECT_FALSE(CheckCrashFileArgs(3, argv, dir.Path()));
    // The link itself must survive as well as the file it points to, which the next check reads.
    EXPECT_TRUE(Exists(own));
    EXPECT_EQ(ReadFile(userFile), "my notes");
    ProgVar = ProgVarRecord{};
}

// Fields missing from the record must end up empty instead of keeping their former values:
// Marker() sets LogInfo_FileName to "/run/before.log", and the takeover has to leave "" there.
TEST(CheckCrashFile, RecordWithoutLogPathGivesAnEmptyPath)
{
    TempFolder dir;
    WriteFile(dir.Path() + "Crash.json", R"({"Crash":{"Count":1,"Err":"e"},"Sensors":{"Sensor":[{"ID":-2,"Use":3}]}})");
    std::string exe = dir.Path() + "selvar", sw = "/CrashFile", own = dir.Path() + "Crash.json";
    char* argv[] = {exe.data(), sw.data(), own.data(), nullptr};
    ProgVar = Marker();
    ASSERT_TRUE(CheckCrashFileArgs(3, argv, dir.Path()));
    EXPECT_EQ(ProgVar.LogInfo_FileName, "");
    EXPECT_EQ(ProgVar.LogTermo_FileName, "");
    EXPECT_EQ(ProgVar.Crash.Count, 1);
    // Stops the test on a wrong size, because the next checks index element 0.
    ASSERT_EQ(ProgVar.Sensors.Sensor.size(), 1u);
    EXPECT_EQ(ProgVar.Sensors.Sensor[0].ID(), -2);
    EXPECT_EQ(ProgVar.Sensors.Sensor[0].Use, RoleColumn);
    EXPECT_FALSE(Exists(own));
    ProgVar = ProgVarRecord{};
}

// A program folder whose name is not valid UTF-8 comes back from the record
// with U+FFFD in it; the log files are those of this very folder. A path
// elsewhere stays as the record has it.
TEST(CheckCrashFile, FolderNameThatIsNotUtf8KeepsTheLogFilesInThatFolder)
{
    // Neither byte is valid here: 0xFF never occurs in UTF-8, and 0xC3 needs a continuation byte
    // but is followed by a blank.
    TempFolder dir("col \xff\xc3 dir");
    const std::string own = dir.Path() + "Crash.json";
    const struct {
        std::string info;
        std::string expected;
    } cases[] = {
        {dir.Path() + "Log/03_03_2024__14_05_09.log", dir.Path() + "Log/03_03_2024__14_05_09.log"},
        {"/other \xff/Log/x.log", "/other \xEF\xBF\xBD/Log/x.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info);
        ProgVarRecord saved = Saved();
        saved.LogInfo_FileName = c.info;
        // Lies in the program folder in both cases, so the second case shows that each path is
        // judged by itself: this one gets its raw bytes back while LogInfo_FileName keeps U+FFFD.
        saved.LogTermo_FileName = dir.Path() + "Log/Termo_03_03_2024__14_05_09.log";
        const std::string text = CrashRecordText(saved);  // as the handler writes it
        // Makes sure the raw byte is really lost in the text; the restored path can then only come
        // from the folder passed to the call.
        ASSERT_EQ(text.find("\xff"), std::string::npos);
        WriteFile(own, text);
        std::string exe = dir.Path() + "selvar", sw = "/CrashFile", path = own;
        char* argv[] = {exe.data(), sw.data(), path.data(), nullptr};
        ProgVar = Marker();
        ASSERT_TRUE(CheckCrashFileArgs(3, argv, dir.Path()));
        EXPECT_EQ(ProgVar.LogInfo_FileName, c.expected);
        EXPECT_EQ(ProgVar.LogTermo_FileName, saved.LogTermo_FileName);
    }
    ProgVar = ProgVarRecord{};
}

namespace {

// A restart with the record's text; the message list shows warnings.
bool TakeOver(const TempFolder& dir, const std::string& text)
{
    // An empty text still creates the file, so the "no record" case below is a start with an empty
    // record.
    WriteFile(Own(dir), text);
    std::string exe = dir.Path() + "selvar", sw = "/CrashFile", own = Own(dir);
    char* argv[] = {exe.data(), sw.data(), own.data(), nullptr};
    return CheckCrashFileArgs(3, argv, dir.Path());
}

// Fills the state with nonzero values so that a field lost on the way through the record shows up
// in the comparison. With Spirit it has 120.5 ml and a working value; with Idle, spiritMl is 0 and
// haveWorking is false, while the other numbers stay.
RunsState Under(RectPhase phase, bool emergency, bool dist, bool wash)
{
    RunsState r;
    r.rect.phase = phase;
    r.rect.emergency = emergency;
    r.rect.phaseMs = 83'000;
    r.rect.headsMl = 350;
    r.rect.spiritMl = phase == RectPhase::Idle ? 0 : 120.5;
    r.rect.haveWorking = phase != RectPhase::Idle;
    r.rect.workingTenths = 783;
    r.dist.on = dist;
    r.wash.on = wash;
    return r;
}

}  // namespace

// The restarted copy goes on with the runs the record carries and says so in
// one message; a record without runs, a normal start and a refused record
// begin idle.
TEST(CheckCrashFile, RunsGoOnFromTheRecord)
{
    // The message names the phase, except that an emergency replaces it: Tails with emergency set
    // reads "Авария". Two resumed runs share one row, joined by "; ". A rectification that is Done
    // has nothing to go on with, so no message is expected.
    const struct {
        const char* name;
        RunsState runs;
        std::string message;
    } cases[] = {
        {"body", Under(RectPhase::Spirit, false, false, false), "Ректификация продолжена после перезапуска: этап Спирт"},
        {"heads and the wash", Under(RectPhase::Heads, false, false, true),
         "Ректификация продолжена после перезапуска: этап Головы; "
         "Температура браги: поддержание продолжено после перезапуска"},
        {"stopped by an emergency", Under(RectPhase::Tails, true, false, false),
         "Ректификация продолжена после перезапуска: этап Авария"},
        {"distillation", Under(RectPhase::Idle, false, true, false), "Дистиляция продолжена после перезапуска"},
        {"ended", Under(RectPhase::Done, false, false, false), ""},
    };
    ProgSetting.Log.InfoShow = ProgSetting.Log.WarnShow = ProgSetting.Log.ErrShow = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        // Rows from the previous case would spoil the count of exactly one message.
        ClearRecentRows();
        ASSERT_TRUE(TakeOver(dir, CrashRecordText(Saved(), &c.runs)));
        // Also holds for the ended run: its state is carried over even though nothing is
        // announced.
        ASSERT_TRUE(RestartRuns().has_value());
        EXPECT_EQ(RestartRuns()->rect, c.runs.rect);
        EXPECT_EQ(RestartRuns()->dist, c.runs.dist);
        EXPECT_EQ(RestartRuns()->wash, c.runs.wash);
        if (c.message.empty()) {
            EXPECT_TRUE(RecentRows().empty());
        } else {
            ASSERT_EQ(RecentRows().size(), 1u);
            EXPECT_NE(RecentRows()[0].text.find(c.message), std::string::npos) << RecentRows()[0].text;
            EXPECT_EQ(RecentRows()[0].level, MsgWarning);
        }
    }

    // Has all three kinds of run active, so anything left over from it would be noticed in the
    // idle cases.
    const RunsState body = Under(RectPhase::Spirit, false, true, true);
    const struct {
        const char* name;
        std::string text;
        // A damaged Runs part refuses the whole record: Phase 99 gives false although the Crash
        // part is well formed.
        bool taken;
    } idle[] = {
        {"record without runs", CrashRecordText(Saved()), true},
        {"damaged runs", R"({"Crash":{"Count":1},"Runs":{"Rect":{"Phase":99}}})", false},
        {"no record", "", false},
    };
    for (const auto& c : idle) {
        SCOPED_TRACE(c.name);
        TempFolder before, dir;
        // Fills RestartRuns() first; otherwise finding it empty after the second call would prove
        // nothing about its being cleared.
        ASSERT_TRUE(TakeOver(before, CrashRecordText(Saved(), &body)));  // a record with runs was taken once
        ASSERT_TRUE(RestartRuns().has_value());
        ClearRecentRows();
        EXPECT_EQ(TakeOver(dir, c.text), c.taken);
        EXPECT_FALSE(RestartRuns().has_value()) << "begins idle";
        EXPECT_TRUE(RecentRows().empty());
    }
    // The same preparation for a start without parameters, which must also drop the runs taken
    // over earlier.
    TempFolder before, dir;
    ASSERT_TRUE(TakeOver(before, CrashRecordText(Saved(), &body)));
    char exe[] = "selvar";
    char* argv[] = {exe, nullptr};
    EXPECT_FALSE(CheckCrashFileArgs(1, argv, dir.Path()));
    EXPECT_FALSE(RestartRuns().has_value()) << "a normal start begins idle";
    ProgVar = ProgVarRecord{};
    // Undoes the three Show switches set at the top of this test.
    ProgSetting = ProgSettingRecord{};
    ClearRecentRows();
}
