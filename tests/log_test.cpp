// The message log: row and line formats, the six-setting filter, the log
// file (byte-order mark, CR LF, append only), CreatePath and write failures.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTreeWidget>
#include <filesystem>

#include "ScratchFolder.h"
#include "platform/Controls.h"
#include "platform/Resources.h"
#include "records/Log.h"

namespace fs = std::filesystem;

namespace {

LogTime Time(int y, int mo, int d, int h, int mi, int s)
{
    LogTime t;
    t.Year = y, t.Month = mo, t.Day = d, t.Hour = h, t.Minute = mi, t.Second = s;
    return t;
}

// Global because FixedClock takes no arguments. A test assigns a new time here to move the clock
// on between two messages.
LogTime fixedNow = Time(2024, 3, 3, 14, 5, 9);
LogTime FixedClock() { return fixedNow; }

const std::string Bom = "\xEF\xBB\xBF";
// Carries the fixture's starting time, so comparisons with it hold only while fixedNow is still
// 14:05:09.
const std::string FailureRow = "[14:05:09]  Ошибка записи в лог-файл";

// The arguments go in pairs, list then file, for info, warning and error in that order.
LogSettings Filter(bool infoShow, bool infoFile, bool warnShow, bool warnFile, bool errShow,
                   bool errFile)
{
    LogSettings l;
    l.InfoShow = infoShow, l.InfoFile = infoFile, l.WarnShow = warnShow;
    l.WarnFile = warnFile, l.ErrShow = errShow, l.ErrFile = errFile;
    return l;
}
// Info is the odd one out: it reaches the list but not the file, so tests that need a written line
// use a warning or an error.
const LogSettings DefaultFilter = Filter(true, false, true, true, true, true);

// Settings, paths, clock and control registry are all global, so SetUp puts each into a known
// state before a test and TearDown detaches the clock and the list afterwards.
class MessageLog : public testing::Test {
protected:
    void SetUp() override
    {
        ProgSetting = ProgSettingRecord{};
        ProgVar = ProgVarRecord{};
        ProgSetting.Log = DefaultFilter;
        ProgVar.LogInfo_FileName = logFile;
        fixedNow = Time(2024, 3, 3, 14, 5, 9);
        SetLogClock(FixedClock);
        // Kept only 74 pixels high so that a few dozen rows overflow it, which the scrolling test
        // depends on.
        list.resize(488, 74);
        // AddMessage finds its list through this registration, window 0 and control 62, and the
        // registry is given a pointer to the fixture's own member.
        RegisterControl(0, 62, &list);
    }
    void TearDown() override
    {
        SetLogClock(nullptr);
        // Runs before the list member is destroyed, so the registration does not outlive the
        // widget it points to.
        UnregisterWindow(0);
    }
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> r;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            r.push_back(list.topLevelItem(i)->text(0).toStdString());
        return r;
    }
    std::string LogText() const { return ReadFileBytes(logFile); }

    ScratchFolder folder;
    // Built from folder, so it must stay declared after it. The Log folder itself is not made
    // here; tests that need it beforehand create it.
    const std::string logFile = folder / "Log/03_03_2024__14_05_09.log";
    QTreeWidget list;
};

}  // namespace

// The row shows the time alone, the file line the full date. Year 987 must come out as 0987, and
// the spaces inside and at the end of the text must survive.
TEST(LogFormat, RowAndFileLine)
{
    const struct {
        LogTime t;
        const char* text;
        const char* row;
        const char* line;
    } cases[] = {
        {Time(2024, 3, 3, 14, 5, 9), "Найдено 2  '1-Wire' устройства",
         "[14:05:09]  Найдено 2  '1-Wire' устройства",
         "[03/03/2024 14:05:09]  Найдено 2  '1-Wire' устройства"},
        {Time(1999, 12, 31, 23, 59, 59), "x", "[23:59:59]  x", "[31/12/1999 23:59:59]  x"},
        {Time(2025, 1, 1, 0, 0, 0), "x", "[00:00:00]  x", "[01/01/2025 00:00:00]  x"},
        {Time(987, 7, 8, 9, 1, 2), "a  b ", "[09:01:02]  a  b ", "[08/07/0987 09:01:02]  a  b "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogRowText(c.t, c.text), c.row);
        EXPECT_EQ(LogFileLineText(c.t, c.text), c.line);
    }
    // The start-up pattern of the log file names goes through the same formatter.
    EXPECT_EQ(FormatLogTime(Time(2024, 3, 3, 14, 5, 9), "%dd_%mm_%yyyy__%hh_%ii_%ss"),
              "03_03_2024__14_05_09");
    // Only complete fields are replaced: the bare percent sign, the single %y and the unknown %x
    // pass through, and %ss directly after %x still becomes 09.
    EXPECT_EQ(FormatLogTime(Time(2024, 3, 3, 14, 5, 9), "100% %y %x%ss"), "100% %y %x09");
}

TEST_F(MessageLog, FilterDecidesRowAndLineIndependently)
{
    const struct {
        const char* name;
        LogSettings log;
        uint8_t level;
        bool row, line;
    } cases[] = {
        {"info, defaults", DefaultFilter, MsgInfo, true, false},
        {"warning, defaults", DefaultFilter, MsgWarning, true, true},
        {"error, defaults", DefaultFilter, MsgError, true, true},
        {"info to the file only", Filter(false, true, false, false, false, false), MsgInfo, false, true},
        {"warning shown only", Filter(false, false, true, false, false, false), MsgWarning, true, false},
        {"error written only", Filter(false, false, false, false, false, true), MsgError, false, true},
        {"error, other levels on", Filter(true, true, true, true, false, false), MsgError, false, false},
        {"info, other levels on", Filter(false, false, true, true, true, true), MsgInfo, false, false},
        {"unknown level, all on", Filter(true, true, true, true, true, true), 3, false, false},
        {"unknown level 255", Filter(true, true, true, true, true, true), 255, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows and file are cleared for each case, so a line left by the previous case cannot
        // satisfy this one, and a written line again starts a new file with the mark.
        list.clear();
        fs::remove(logFile);
        ProgSetting.Log = c.log;
        AddMessage("Сообщение", c.level);
        EXPECT_EQ(Rows(), c.row ? std::vector<std::string>{"[14:05:09]  Сообщение"}
                                : std::vector<std::string>{});
        EXPECT_EQ(LogText(), c.line ? Bom + "[03/03/2024 14:05:09]  Сообщение\r\n" : "");
    }
}

TEST_F(MessageLog, RowIconsFollowTheLevel)
{
    MakeImages();
    // Two missing images would compare equal below, so the test stops here unless all three exist.
    ASSERT_FALSE(ImageByNumber(3).isNull() || ImageByNumber(4).isNull() || ImageByNumber(5).isNull());
    ProgVar.LogInfo_FileName = folder / "Log";  // a folder: every file write fails
    fs::create_directories(ProgVar.LogInfo_FileName);
    AddMessage("i", MsgInfo);
    AddMessage("w", MsgWarning);
    AddMessage("e", MsgError);
    // Info is not written under the default filter, so it gives one row, icon 3. The warning gives
    // its own row and a failure row, 4 and 4; the error gives 5 and then 4.
    const int expected[] = {3, 4, 4, 5, 4};  // each failed line adds a warning row
    ASSERT_EQ(list.topLevelItemCount(), 5);
    for (int i = 0; i < 5; ++i) {
        // Both images are brought to one pixel format first, since images in different formats do
        // not compare equal even when they look the same.
        const QImage got = list.topLevelItem(i)->icon(0).pixmap(16, 16).toImage();
        EXPECT_EQ(got.convertToFormat(QImage::Format_ARGB32),
                  ImageByNumber(expected[i]).toImage().convertToFormat(QImage::Format_ARGB32))
            << i;
    }
}

TEST_F(MessageLog, FileGetsTheMarkOnceAndLinesInOrder)
{
    AddMessage("первая", MsgWarning);
    AddMessage("вторая", MsgError);  // same second, same stamp, kept in order
    // Past midnight the path stays as it was: the new date shows in the line's stamp, not in a new
    // file name, and the list row carries no date at all.
    fixedNow = Time(2024, 3, 4, 0, 0, 1);
    AddMessage("третья", MsgWarning);
    EXPECT_EQ(LogText(), Bom + "[03/03/2024 14:05:09]  первая\r\n"
                               "[03/03/2024 14:05:09]  вторая\r\n"
                               "[04/03/2024 00:00:01]  третья\r\n");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"[14:05:09]  первая", "[14:05:09]  вторая",
                                                "[00:00:01]  третья"}));
}

// A run that goes on with a file (the restarted run with the failed run's
// log) appends to it as it is.
TEST_F(MessageLog, AdoptedFilesAreAppendedToAndGetNoSecondMark)
{
    // Marks the files already there as this run's own. Without it an existing file counts as an
    // older run's, and the line would go to a name with a suffix.
    AdoptLogFiles();
    // The mark goes only into a file that is empty. The FF FE case needs the explicit length 4
    // because of its zero byte, and the split literal keeps the letter a from being read as part
    // of the hex escape.
    const struct {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"empty file", "", Bom + "[03/03/2024 14:05:09]  x\r\n"},
        {"file without a mark", "abc", "abc[03/03/2024 14:05:09]  x\r\n"},
        {"file in another encoding", std::string("\xFF\xFE" "a\0", 4),
         std::string("\xFF\xFE" "a\0", 4) + "[03/03/2024 14:05:09]  x\r\n"},
        {"earlier run", Bom + "[01/01/2024 00:00:00]  old\r\n",
         Bom + "[01/01/2024 00:00:00]  old\r\n[03/03/2024 14:05:09]  x\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(folder / "Log");
        WriteFileBytes(logFile, c.before);
        AddMessage("x", MsgError);
        EXPECT_EQ(LogText(), c.after);
    }
    // One error row for each of the four cases; a failed write would have added another.
    EXPECT_EQ(list.topLevelItemCount(), 4);  // no failure rows
}

// A new run whose start time names an older run's file (the clock went back
// at the end of summer time) makes a file of its own beside it; the
// temperature log path follows.
TEST_F(MessageLog, NameOfAnOlderRunsFileTakesTheNextFreeSuffix)
{
    const std::string older = Bom + "[03/03/2024 14:05:09]  old\r\n";
    const struct {
        const char* name;
        std::vector<std::string> taken;  // files there before, beside logFile
        const char* expected;            // the file the run writes
    } cases[] = {
        {"free name", {}, "03_03_2024__14_05_09.log"},
        {"one older run", {"03_03_2024__14_05_09.log"}, "03_03_2024__14_05_09-1.log"},
        {"two older runs", {"03_03_2024__14_05_09.log", "03_03_2024__14_05_09-1.log"}, "03_03_2024__14_05_09-2.log"},
        {"a gap is used", {"03_03_2024__14_05_09.log", "03_03_2024__14_05_09-2.log"}, "03_03_2024__14_05_09-1.log"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case a new run's program folder.
        const std::string log = folder / ("run" + std::to_string(++run) + "/Log/");
        fs::create_directories(log);
        for (const std::string& name : c.taken) WriteFileBytes(log + name, older);
        ProgVar.LogInfo_FileName = log + "03_03_2024__14_05_09.log";
        // The temperature log is not written here. Its path is set to show that the suffix picked
        // for the message log is applied to it too.
        ProgVar.LogTermo_FileName = log + "Termo_03_03_2024__14_05_09.log";
        // The first written line settles the name. In the gap case the plain name is taken and -1
        // is free, so -1 is chosen although -2 exists.
        AddMessage("первая", MsgError);
        AddMessage("вторая", MsgError);  // the same file: this run's own now
        EXPECT_EQ(ProgVar.LogInfo_FileName, log + c.expected);
        EXPECT_EQ(ProgVar.LogTermo_FileName, log + "Termo_" + c.expected);
        EXPECT_EQ(ReadFileBytes(log + c.expected),
                  Bom + "[03/03/2024 14:05:09]  первая\r\n[03/03/2024 14:05:09]  вторая\r\n");
        // The older files must keep their bytes: nothing may be appended to them before the free
        // name is found.
        for (const std::string& name : c.taken) EXPECT_EQ(ReadFileBytes(log + name), older) << name;
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(log)) files += e.is_regular_file() ? 1 : 0;
        // Exactly one file more than before: the message log. The renamed temperature log path
        // must not have produced a file.
        EXPECT_EQ(files, c.taken.size() + 1);
    }
    // Two shown errors in each of four cases make eight.
    EXPECT_EQ(list.topLevelItemCount(), 8);  // no failure rows
}

// CreateLogFile changes the string it is given to the name it settled on and leaves it alone when
// it refuses, so each part checks both the result and the string.
TEST_F(MessageLog, CreateLogFileNamesAndRefusals)
{
    fs::create_directories(folder / "Log");
    fs::create_directories(folder / "Log.d");
    // The folder's name holds a dot on purpose: a search for the last dot over the whole path
    // would put the number into Log.d instead of after x.
    std::string plain = folder / "Log.d/x";  // no extension: the number goes at the end
    WriteFileBytes(plain, "");
    EXPECT_TRUE(CreateLogFile(plain));
    EXPECT_EQ(plain, folder / "Log.d/x-1");

    std::string dotted = folder / "Log.d/r.1.log";  // only the name's last dot counts
    WriteFileBytes(dotted, "");
    EXPECT_TRUE(CreateLogFile(dotted));
    EXPECT_EQ(dotted, folder / "Log.d/r.1-1.log");

    // A folder by the file's name is no older run's file: refused, nothing made.
    std::string folderName = folder / "Log/dir.log";
    fs::create_directories(folderName);
    EXPECT_FALSE(CreateLogFile(folderName));
    EXPECT_EQ(folderName, folder / "Log/dir.log");
    EXPECT_FALSE(fs::exists(folder / "Log/dir-1.log"));

    // Every name taken: refused, the names stay as they were.
    std::string full = folder / "Log/full.log";
    WriteFileBytes(full, "a");
    // The bound is inclusive: the plain name and the suffixes 1 to LogNameSuffixMax must all be
    // occupied before the call gives up.
    for (int n = 1; n <= LogNameSuffixMax; ++n) WriteFileBytes(folder / ("Log/full-" + std::to_string(n) + ".log"), "a");
    EXPECT_FALSE(CreateLogFile(full));
    EXPECT_EQ(full, folder / "Log/full.log");
    EXPECT_EQ(ReadFileBytes(full), "a");
}

TEST_F(MessageLog, TextOutsideLatinAndCyrillicIsWrittenUnchanged)
{
    // The literal is split before "end" because e is a hex digit and would otherwise be taken into
    // the \xA0 escape.
    const std::string text = "温度 ϑ=25 °C 🌡 \xC2\xA0" "end";
    AddMessage(text, MsgWarning);
    EXPECT_EQ(LogText(), Bom + "[03/03/2024 14:05:09]  " + text + "\r\n");
    EXPECT_EQ(list.topLevelItem(0)->text(0), QString::fromUtf8("[14:05:09]  " + text));
}

// All six settings are on and the path cannot be created, so any attempt to write would show up as
// a failure row. No rows at all means neither output was tried.
TEST_F(MessageLog, EmptyTextDoesNothingAtAll)
{
    ProgSetting.Log = Filter(true, true, true, true, true, true);
    ProgVar.LogInfo_FileName = folder / "taken/x.log";
    WriteFileBytes(folder / "taken", "a file where a folder should be");
    for (uint8_t level : {MsgInfo, MsgWarning, MsgError}) AddMessage("", level);
    EXPECT_EQ(list.topLevelItemCount(), 0);
}

// An empty path means no file logging, which is not a failure: both messages are shown and no
// failure row follows, although every file setting is on.
TEST_F(MessageLog, EmptyPathTouchesNoFile)
{
    ProgSetting.Log = Filter(true, true, true, true, true, true);
    ProgVar.LogInfo_FileName.clear();
    AddMessage("a", MsgInfo);
    AddMessage("b", MsgError);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"[14:05:09]  a", "[14:05:09]  b"}));
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

// The path is broken here as a probe: with the file settings off it must not even be tried, or
// failure rows would appear.
TEST_F(MessageLog, AllSixOffChangeNothingEvenWithABrokenPath)
{
    ProgSetting.Log = Filter(false, false, false, false, false, false);
    ProgVar.LogInfo_FileName = folder / "taken/x.log";
    WriteFileBytes(folder / "taken", "");
    for (uint8_t level : {MsgInfo, MsgWarning, MsgError}) AddMessage("m", level);
    EXPECT_EQ(list.topLevelItemCount(), 0);
}

TEST_F(MessageLog, LogFolderNameTakenByAFile)
{
    WriteFileBytes(folder / "Log", "not a folder");
    // With warnings hidden, the first message leaves only its failure row, which shows that this
    // row bypasses the filter. The error then adds its own row and a second failure row, three in
    // all.
    ProgSetting.Log.WarnShow = 0;  // the failure row comes all the same
    AddMessage("потеряно", MsgWarning);
    AddMessage("ошибка", MsgError);
    EXPECT_EQ(Rows(), (std::vector<std::string>{FailureRow, "[14:05:09]  ошибка", FailureRow}));
    EXPECT_EQ(ReadFileBytes(folder / "Log"), "not a folder");

    // File logging stays on: once the folder can be made, the next line lands.
    fs::remove(folder / "Log");
    AddMessage("снова", MsgWarning);
    // Still three: the warning is hidden and its write succeeded, so neither kind of row was
    // added.
    EXPECT_EQ(list.topLevelItemCount(), 3);
    // The two lines that failed earlier are not kept for later; the file starts with the first one
    // that could be written.
    EXPECT_EQ(LogText(), Bom + "[03/03/2024 14:05:09]  снова\r\n");
}

// Here the folder exists and only the opening of the file fails, unlike the case where the folder
// cannot be made. The message's own row comes before the failure row.
TEST_F(MessageLog, FileThatCannotBeOpenedGivesTheFailureRow)
{
    fs::create_directories(logFile);  // a folder by the file's name
    AddMessage("w", MsgWarning);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"[14:05:09]  w", FailureRow}));
    EXPECT_FALSE(WriteLogLine(logFile, "x"));
}

// The folder is made on the first write, not on the first message, so a run that only shows
// messages leaves nothing on disk.
TEST_F(MessageLog, MissingLogFolderIsCreatedWithTheFirstLine)
{
    ASSERT_FALSE(fs::exists(folder / "Log"));
    AddMessage("i", MsgInfo);  // shown, not written: still no folder
    EXPECT_FALSE(fs::exists(folder / "Log"));
    AddMessage("w", MsgWarning);
    EXPECT_TRUE(fs::is_directory(folder / "Log"));
    EXPECT_EQ(LogText(), Bom + "[03/03/2024 14:05:09]  w\r\n");
}

TEST_F(MessageLog, NewRowsNeitherScrollTheListNorMoveTheSelection)
{
    ProgVar.LogInfo_FileName.clear();
    // The list has to be shown so that it is laid out and its scroll bar gets a real range.
    list.show();
    for (int i = 0; i < 40; ++i) AddMessage("строка " + std::to_string(i), MsgInfo);
    list.setCurrentItem(list.topLevelItem(2));
    // Selecting a row may scroll the list, so the top position is restored after it and before the
    // measured message.
    list.scrollToTop();
    QScrollBar* bar = list.verticalScrollBar();
    // Without overflow the bar would stay at 0 whatever AddMessage did, and the check below would
    // prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    AddMessage("новая", MsgError);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(list.currentItem(), list.topLevelItem(2));
    EXPECT_EQ(list.selectedItems(), QList<QTreeWidgetItem*>{list.topLevelItem(2)});
    EXPECT_EQ(Rows().back(), "[14:05:09]  новая");
}

TEST_F(MessageLog, WithoutAMessageListTheFileIsStillWritten)
{
    UnregisterWindow(0);
    AddMessage("до окна", MsgError);
    EXPECT_EQ(LogText(), Bom + "[03/03/2024 14:05:09]  до окна\r\n");
    // A failed line has no list for its failure row either: nothing breaks.
    ProgVar.LogInfo_FileName = folder / "Log/03_03_2024__14_05_09.log/y.log";
    AddMessage("сбой", MsgError);
    EXPECT_EQ(list.topLevelItemCount(), 0);
}

TEST_F(MessageLog, WriteLogLineAppendsCrLf)
{
    EXPECT_TRUE(WriteLogLine(folder / "a/b.log", "one"));
    // An empty line is still a line at this level and adds a bare CR LF; it is AddMessage that
    // drops empty text. The missing folder a is made by the first call.
    EXPECT_TRUE(WriteLogLine(folder / "a/b.log", ""));
    EXPECT_EQ(ReadFileBytes(folder / "a/b.log"), Bom + "one\r\n\r\n");
    // An empty path is reported as a failure here, whereas AddMessage with an empty path adds no
    // failure row.
    EXPECT_FALSE(WriteLogLine("", "x"));
}

TEST(CreatePathTest, Cases)
{
    const struct {
        const char* name;
        std::vector<std::string> folders, files;  // made beforehand, below the scratch root R
        std::string path;                         // "R" is replaced by the root
        bool result;
        std::vector<std::string> exist, absent;   // afterwards
    } cases[] = {
        {"only the missing folder", {"Prog"}, {}, "R/Prog/Log/x.log", true, {"Prog/Log"}, {}},
        {"doubled separator", {"Prog"}, {}, "R/Prog//Log/x.log", true, {"Prog/Log"}, {"Prog/Log/Log"}},
        {"several levels", {}, {}, "R/a/b/c/x.log", true, {"a/b/c"}, {"a/b/c/x.log"}},
        {"folder exists already", {"Prog/Log"}, {}, "R/Prog/Log/x.log", true, {"Prog/Log"}, {"Prog/Log/x.log"}},
        {"a folder name taken by a file", {}, {"Prog"}, "R/Prog/Log/x.log", false, {}, {"Prog/Log"}},
        {"made folders stay on failure", {}, {"a/b"}, "R/a/b/c/x.log", false, {"a"}, {"a/b/c"}},
        {"trailing separator", {}, {}, "R/new/", true, {"new"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder root;
        for (const auto& d : c.folders) fs::create_directories(root / d);
        for (const auto& f : c.files) {
            fs::create_directories(fs::path(root / f).parent_path());
            WriteFileBytes(root / f, "file");
        }
        // Drops the R and keeps the slash after it, so R/new/ becomes the scratch root followed by
        // /new/.
        const std::string path = root.path() + c.path.substr(1);
        const std::string copy = path;
        EXPECT_EQ(CreatePath(path), c.result);
        // The caller's string must come back unchanged, on failure as well as on success.
        EXPECT_EQ(path, copy);
        for (const auto& d : c.exist) EXPECT_TRUE(fs::is_directory(root / d)) << d;
        for (const auto& d : c.absent) EXPECT_FALSE(fs::exists(root / d)) << d;
    }
}

TEST(CreatePathTest, ShortAndRelativePaths)
{
    ScratchFolder cwd(true);
    // An empty path fails, but a bare file name succeeds because there is no folder to make.
    EXPECT_FALSE(CreatePath(""));
    EXPECT_TRUE(CreatePath("x.log"));
    // One separator: reported as success without creating anything; the
    // open after it fails instead.
    EXPECT_TRUE(CreatePath("Log/x.log"));
    EXPECT_FALSE(fs::exists("Log"));
    EXPECT_FALSE(WriteLogLine("Log/x.log", "x"));
    // The first field is the root and is never created.
    EXPECT_FALSE(CreatePath("Top/Sub/x.log"));
    EXPECT_FALSE(fs::exists("Top"));
    // With the root field in place the same call succeeds and makes Sub below it.
    fs::create_directory("Top");
    EXPECT_TRUE(CreatePath("Top/Sub/x.log"));
    EXPECT_TRUE(fs::is_directory("Top/Sub"));
    // One separator again, so this succeeds without creating anything, as Log/x.log did.
    EXPECT_TRUE(CreatePath("/x.log"));
}
