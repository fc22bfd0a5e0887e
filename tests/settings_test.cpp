// Setting.ini: the written form byte for byte, the reading rules, the
// sensor table numbering and the messages of load and save.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QTreeWidget>
#include <csignal>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>

#include "ScratchFolder.h"
#include "platform/Controls.h"
#include "records/Log.h"
#include "records/Settings.h"

namespace {

// BOM, then every line with CR LF; the first line of a written file is empty.
std::string IniFileText(std::initializer_list<const char*> lines)
{
    // Callers pass bare lines, because the CR LF is added here and also ends the last line. An
    // empty list gives just the three BOM bytes.
    std::string s = "\xEF\xBB\xBF";
    for (const char* l : lines) s.append(l).append("\r\n");
    return s;
}

// The order of groups and keys is part of the expectation, since tests compare this text with
// whole files. With SensorsCount = 0 no ID_ or Use_ line follows, so [WinMain] comes straight
// after the count.
const std::string DefaultFileText = IniFileText({
    "",
    "[Logic]", "Performance = 10", "TimeStable = 2", "Valve1_PWM = 100", "Valve2_Stable = 4",
    "Valve3_PWM = 50", "Valve3_Termo = 900",
    "[Log]", "InfoShow = 1", "InfoFile = 0", "WarnShow = 1", "WarnFile = 1", "ErrShow = 1",
    "ErrFile = 1",
    "[Graph]", "Color0 = 0", "Color1 = 0", "Color2 = 0", "Color3 = 0", "Color4 = 0", "Color5 = 0",
    "Color6 = 0", "Color7 = 0", "StoreHour = 10", "StoreMin = 0",
    "[LPT]", "Adr = 888", "Pin0 = 1", "Pin1 = 2", "Pin2 = 3", "Pin3 = 4", "Pin4 = 5", "Pin5 = 6",
    "Pin6 = 7", "Pin7 = 8",
    "[Sensor]", "NumPort = 0", "Serial = 0", "SensorsCount = 0",
    "[WinMain]", "d1_Limit = 900", "d2_Limit = 900", "d3_Limit = 900", "d4_Limit = 900",
    "d5_LimitMax = 900", "d5_LimitMin = 900",
});

// Every persisted value by its group.key name.
using FieldGetter = std::function<int64_t(const ProgSettingRecord&)>;
// Maps each name to a lambda that reads the value out of a record. The int64_t result lets one
// comparison serve fields of different widths, signed and unsigned. Sensor.Count has no field of
// its own and is taken from the size of the table.
const std::map<std::string, FieldGetter>& Fields()
{
    // The lambda is called on the spot, so the map is filled once, on the first call, and later
    // calls return the same object.
    static const std::map<std::string, FieldGetter> f = [] {
        std::map<std::string, FieldGetter> m{
            {"Logic.Performance", [](auto& s) { return s.Logic.Performance; }},
            {"Logic.TimeStable", [](auto& s) { return s.Logic.TimeStable; }},
            {"Logic.Valve1_PWM", [](auto& s) { return s.Logic.Valve1_PWM; }},
            {"Logic.Valve2_Stable", [](auto& s) { return s.Logic.Valve2_Stable; }},
            {"Logic.Valve3_PWM", [](auto& s) { return s.Logic.Valve3_PWM; }},
            {"Logic.Valve3_Termo", [](auto& s) { return s.Logic.Valve3_Termo; }},
            {"Log.InfoShow", [](auto& s) { return s.Log.InfoShow; }},
            {"Log.InfoFile", [](auto& s) { return s.Log.InfoFile; }},
            {"Log.WarnShow", [](auto& s) { return s.Log.WarnShow; }},
            {"Log.WarnFile", [](auto& s) { return s.Log.WarnFile; }},
            {"Log.ErrShow", [](auto& s) { return s.Log.ErrShow; }},
            {"Log.ErrFile", [](auto& s) { return s.Log.ErrFile; }},
            {"Graph.StoreHour", [](auto& s) { return s.Graph.StoreHour; }},
            {"Graph.StoreMin", [](auto& s) { return s.Graph.StoreMin; }},
            {"LPT.Adr", [](auto& s) { return s.LPT.Adr; }},
            {"Sensor.NumPort", [](auto& s) { return s.Sensor.NumPort; }},
            {"Sensor.Serial", [](auto& s) { return s.Sensor.Serial; }},
            {"Sensor.Count", [](auto& s) { return static_cast<int64_t>(s.Sensor.Table.size()); }},
            {"WinMain.d1_Limit", [](auto& s) { return s.WinMain.d1_Limit; }},
            {"WinMain.d2_Limit", [](auto& s) { return s.WinMain.d2_Limit; }},
            {"WinMain.d3_Limit", [](auto& s) { return s.WinMain.d3_Limit; }},
            {"WinMain.d4_Limit", [](auto& s) { return s.WinMain.d4_Limit; }},
            {"WinMain.d5_LimitMax", [](auto& s) { return s.WinMain.d5_LimitMax; }},
            {"WinMain.d5_LimitMin", [](auto& s) { return s.WinMain.d5_LimitMin; }},
        };
        // The array fields get their names by index, from Graph.Color0 to Graph.Color7 and
        // LPT.Pin0 to LPT.Pin7, matching the spelling in Defaults.
        for (int i = 0; i < 8; ++i) {
            // i is captured by value because the getters are called long after the loop variable
            // is gone.
            m["Graph.Color" + std::to_string(i)] = [i](auto& s) { return s.Graph.Color[i]; };
            m["LPT.Pin" + std::to_string(i)] = [i](auto& s) { return s.LPT.Pin[i]; };
        }
        return m;
    }();
    return f;
}

// Holds the same names as Fields(); a new persisted value needs an entry in both, and lines in
// DefaultFileText. ExpectValues compares the two sizes and looks up each name from here in
// Fields(), so a missing or misspelled entry shows up as a failure.
const std::map<std::string, int64_t> Defaults = {
    {"Logic.Performance", 10}, {"Logic.TimeStable", 2}, {"Logic.Valve1_PWM", 100},
    {"Logic.Valve2_Stable", 4}, {"Logic.Valve3_PWM", 50}, {"Logic.Valve3_Termo", 900},
    {"Log.InfoShow", 1}, {"Log.InfoFile", 0}, {"Log.WarnShow", 1}, {"Log.WarnFile", 1},
    {"Log.ErrShow", 1}, {"Log.ErrFile", 1},
    {"Graph.Color0", 0}, {"Graph.Color1", 0}, {"Graph.Color2", 0}, {"Graph.Color3", 0},
    {"Graph.Color4", 0}, {"Graph.Color5", 0}, {"Graph.Color6", 0}, {"Graph.Color7", 0},
    {"Graph.StoreHour", 10}, {"Graph.StoreMin", 0},
    {"LPT.Adr", 888}, {"LPT.Pin0", 1}, {"LPT.Pin1", 2}, {"LPT.Pin2", 3}, {"LPT.Pin3", 4},
    {"LPT.Pin4", 5}, {"LPT.Pin5", 6}, {"LPT.Pin6", 7}, {"LPT.Pin7", 8},
    {"Sensor.NumPort", 0}, {"Sensor.Serial", 0}, {"Sensor.Count", 0},
    {"WinMain.d1_Limit", 900}, {"WinMain.d2_Limit", 900}, {"WinMain.d3_Limit", 900},
    {"WinMain.d4_Limit", 900}, {"WinMain.d5_LimitMax", 900}, {"WinMain.d5_LimitMin", 900},
};

// Every field at its default except those named in changed.
void ExpectValues(const ProgSettingRecord& s, const std::map<std::string, int64_t>& changed = {})
{
    // ASSERT_EQ returns from this helper only, which is why it returns void; the calling test goes
    // on.
    ASSERT_EQ(Fields().size(), Defaults.size());
    for (const auto& [name, def] : Defaults) {
        const auto c = changed.find(name);
        // Names in changed have to be spelled as in Defaults, since only names from there are
        // looked up. The name is streamed into the failure text because the line is the same for
        // all values.
        EXPECT_EQ(Fields().at(name)(s), c == changed.end() ? def : c->second) << name;
    }
}

// Starts from a new record each time, so that no sensor entries or values from an earlier text can
// show in the result.
ProgSettingRecord Read(const std::string& text)
{
    ProgSettingRecord s;
    ReadSettingsText(text, s);
    return s;
}

// Installed as the log clock by SetUp. It is the source of the "[14:05:09]  " prefix in the
// expected messages, so changing the time here means changing those texts too.
LogTime FixedTime()
{
    LogTime t;
    t.Year = 2024, t.Month = 3, t.Day = 3, t.Hour = 14, t.Minute = 5, t.Second = 9;
    return t;
}

// Load and save against Setting.ini in a scratch folder made current, with
// a message list to watch.
class SettingsFile : public testing::Test {
protected:
    // ProgSetting and ProgVar are globals that outlive a test, so both are reset first. WarnShow
    // and ErrShow are then switched on because some tests save without loading, and their warning
    // must still reach the list. The list is registered as control 62 of window 0, where the tests
    // expect the messages to arrive.
    void SetUp() override
    {
        ProgSetting = ProgSettingRecord{};
        ProgVar = ProgVarRecord{};
        ProgSetting.Log.WarnShow = ProgSetting.Log.ErrShow = 1;
        RegisterControl(0, 62, &list);
        SetLogClock(FixedTime);
    }
    // Runs before the fixture's members are destroyed, so the window is unregistered while list
    // still exists, and the fixed clock does not stay installed for the tests that follow.
    void TearDown() override
    {
        SetLogClock(nullptr);
        UnregisterWindow(0);
    }
    // Returns the first column of the top-level items in list order. Comparing the result with a
    // whole vector therefore checks the texts, their order and that there are no further messages.
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> r;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            r.push_back(list.topLevelItem(i)->text(0).toStdString());
        return r;
    }
    // The prefix ends in a dot, so Setting.ini itself does not match while a name such as
    // Setting.ini.abc does. The search covers the scratch folder but not its subfolders.
    bool NoTempFilesLeft() const
    {
        for (const auto& e : std::filesystem::directory_iterator(folder.path()))
            if (e.path().filename().string().starts_with("Setting.ini.")) return false;
        return true;
    }

    ScratchFolder folder{true};
    QTreeWidget list;
    // A vector with one row, so that comparing Rows() with it also demands that the warning was
    // given exactly once.
    const std::vector<std::string> SaveWarning{"[14:05:09]  Не удалось сохранить настройки в файле"};
};

}  // namespace

// A missing file is an ordinary start: the load has to supply the defaults itself, without a
// message and without leaving a file behind.
TEST_F(SettingsFile, MissingFileGivesDefaultsAndIsNotCreated)
{
    LoadSettings();
    ExpectValues(ProgSetting);
    EXPECT_TRUE(Rows().empty());
    EXPECT_FALSE(std::filesystem::exists("Setting.ini"));
}

// Loading first puts the defaults into ProgSetting, since there is no file in the scratch folder
// yet. The save must then reproduce DefaultFileText, including its order, blanks, BOM and line
// ends.
TEST_F(SettingsFile, SavedDefaultsAreTheWrittenFormByteForByte)
{
    LoadSettings();
    SaveSettings();
    EXPECT_EQ(ReadFileBytes("Setting.ini"), DefaultFileText);
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(NoTempFilesLeft());
}

// Goes from file to record to file twice. The text claims four sensors but has no ID_2, so the
// first load gives three entries. Putting an entry with ID 0 back in second place must give the
// original bytes again. The second load drops that entry, and the last save numbers the remaining
// three without a gap.
TEST_F(SettingsFile, EveryValueSurvivesSaveAndLoadExactly)
{
    // Extremes of each width, negative ROM codes, an entry with ID 0.
    const std::string text = IniFileText({
        "",
        "[Logic]", "Performance = -2147483648", "TimeStable = 2147483647", "Valve1_PWM = 255",
        "Valve2_Stable = -1", "Valve3_PWM = 0", "Valve3_Termo = -32768",
        "[Log]", "InfoShow = 0", "InfoFile = 1", "WarnShow = 0", "WarnFile = 0", "ErrShow = 0",
        "ErrFile = 0",
        "[Graph]", "Color0 = 16777215", "Color1 = 255", "Color2 = 65280", "Color3 = 16711680",
        "Color4 = 8421504", "Color5 = 1", "Color6 = 256", "Color7 = 65536", "StoreHour = 99",
        "StoreMin = 59",
        "[LPT]", "Adr = 65535", "Pin0 = 8", "Pin1 = 7", "Pin2 = 6", "Pin3 = 5", "Pin4 = 4",
        "Pin5 = 3", "Pin6 = 2", "Pin7 = 1",
        "[Sensor]", "NumPort = 255", "Serial = 1", "SensorsCount = 4",
        "ID_1 = -7349874330325937880", "Use_1 = 3",
        "ID_3 = 1874993093457268520", "Use_3 = 255",
        "ID_4 = -9223372036854775808", "Use_4 = 0",
        "[WinMain]", "d1_Limit = -550", "d2_Limit = 1250", "d3_Limit = 32767", "d4_Limit = -32768",
        "d5_LimitMax = 0", "d5_LimitMin = -1",
    });
    WriteFileBytes("Setting.ini", text);
    LoadSettings();
    // Entries follow each other without a hole: ID_1, ID_3 and ID_4 land at index 0, 1 and 2. The
    // size is asserted first because the next checks index the table.
    ASSERT_EQ(ProgSetting.Sensor.Table.size(), 3u);
    EXPECT_EQ(ProgSetting.Sensor.Table[0].ID, -7349874330325937880LL);
    EXPECT_EQ(ProgSetting.Sensor.Table[2].ID, INT64_MIN);
    EXPECT_EQ(ProgSetting.Sensor.Table[1].Use, 255);

    // The ID 0 entry keeps its number in the table, and so in the file.
    ProgSetting.Sensor.Table.insert(ProgSetting.Sensor.Table.begin() + 1, SensorSetting{0, 2});
    // The table now has four entries, so SensorsCount is 4 again. The second one has ID 0 and gets
    // neither an ID_2 nor a Use_2 line, which is just the gap in the original text.
    SaveSettings();
    EXPECT_EQ(ReadFileBytes("Setting.ini"), text);

    // And once more through a fresh record: nothing drifts.
    const ProgSettingRecord before = ProgSetting;
    // The reset is needed because a load appends to the sensor table; without it the four old
    // entries would stay in front of the three new ones.
    ProgSetting = ProgSettingRecord{};
    LoadSettings();
    for (const auto& [name, get] : Fields()) {
        // The count is left out of the comparison: before still holds the ID 0 entry and has 4,
        // while the reloaded table has 3.
        if (name != "Sensor.Count") {
            EXPECT_EQ(get(ProgSetting), get(before)) << name;
        }
    }
    SaveSettings();
    // Same text as above except for the sensors: the count is 3, and the former ID_3 and ID_4 with
    // their Use_ lines are now numbers 2 and 3.
    EXPECT_EQ(ReadFileBytes("Setting.ini"), IniFileText({
        "",
        "[Logic]", "Performance = -2147483648", "TimeStable = 2147483647", "Valve1_PWM = 255",
        "Valve2_Stable = -1", "Valve3_PWM = 0", "Valve3_Termo = -32768",
        "[Log]", "InfoShow = 0", "InfoFile = 1", "WarnShow = 0", "WarnFile = 0", "ErrShow = 0",
        "ErrFile = 0",
        "[Graph]", "Color0 = 16777215", "Color1 = 255", "Color2 = 65280", "Color3 = 16711680",
        "Color4 = 8421504", "Color5 = 1", "Color6 = 256", "Color7 = 65536", "StoreHour = 99",
        "StoreMin = 59",
        "[LPT]", "Adr = 65535", "Pin0 = 8", "Pin1 = 7", "Pin2 = 6", "Pin3 = 5", "Pin4 = 4",
        "Pin5 = 3", "Pin6 = 2", "Pin7 = 1",
        "[Sensor]", "NumPort = 255", "Serial = 1", "SensorsCount = 3",
        "ID_1 = -7349874330325937880", "Use_1 = 3",
        "ID_2 = 1874993093457268520", "Use_2 = 255",
        "ID_3 = -9223372036854775808", "Use_3 = 0",
        "[WinMain]", "d1_Limit = -550", "d2_Limit = 1250", "d3_Limit = 32767", "d4_Limit = -32768",
        "d5_LimitMax = 0", "d5_LimitMin = -1",
    }));
}

// The file names both run-time fields as if they were keys of [Sensor]. The load must ignore them,
// keeping 7 and 1 in memory, and the save must not write them, so the file ends up as the plain
// defaults.
TEST_F(SettingsFile, LoadAndSaveLeaveTheRunTimeFieldsAlone)
{
    ProgSetting.SaveCounter = 7;
    ProgSetting.SensorsWindowOpen = 1;
    WriteFileBytes("Setting.ini", "[Sensor]\nSensorsWindowOpen = 0\nSaveCounter = 100\n");
    LoadSettings();
    SaveSettings();
    EXPECT_EQ(ProgSetting.SaveCounter, 7);
    EXPECT_EQ(ProgSetting.SensorsWindowOpen, 1);
    EXPECT_EQ(ReadFileBytes("Setting.ini"), DefaultFileText);
}

// Each text is read into a new record and then all values are compared, so a case also proves that
// the text changed nothing beyond the values it lists. An empty map means that the text must leave
// the full set of defaults.
TEST(SettingsText, ReadingRules)
{
    // The wide numbers work out as follows. 300 - 256 = 44 for one byte; 40000 - 65536 = -25536
    // for signed 16 bits, while the unsigned Adr keeps 40000 and turns 70000 into 70000 - 65536 =
    // 4464; 4294967297 is 2^32 + 1 and leaves 1. InfoShow = 256 must give 1 although its low byte
    // is 0, so a boolean is compared with 0 before it is narrowed.
    const struct {
        const char* text;
        std::map<std::string, int64_t> values;  // all others at their defaults
    } cases[] = {
        // Names without regard to case; blanks and tabs around the key and before the value.
        {"[sensor]\r\nnumport = 2\r\n", {{"Sensor.NumPort", 2}}},
        {"[LOGIC]\r\nPERFORMANCE=12\r\n", {{"Logic.Performance", 12}}},
        {"[Logic]\r\n \t Performance\t=\t  12\r\n", {{"Logic.Performance", 12}}},
        {"  [ Logic ]  \r\nPerformance = 12\r\n", {{"Logic.Performance", 12}}},
        // The first line with a key counts, also across a repeated group.
        {"[Logic]\r\nPerformance = 5\r\nperformance = 6\r\n", {{"Logic.Performance", 5}}},
        {"[Logic]\r\nPerformance = 5\r\n[Log]\r\n[Logic]\r\nPerformance = 7\r\n", {{"Logic.Performance", 5}}},
        {"[Logic]\r\n[Log]\r\n[Logic]\r\nTimeStable = 3\r\n", {{"Logic.TimeStable", 3}}},
        // Partial numbers; no digits read as 0, not as the default.
        {"[Logic]\r\nPerformance = +5\r\n", {{"Logic.Performance", 5}}},
        {"[Logic]\r\nPerformance =  -7x\r\n", {{"Logic.Performance", -7}}},
        {"[Logic]\r\nPerformance = 12 34\r\n", {{"Logic.Performance", 12}}},
        {"[Logic]\r\nPerformance = abc\r\n", {{"Logic.Performance", 0}}},
        {"[Logic]\r\nPerformance =\r\n", {{"Logic.Performance", 0}}},
        {"[Logic]\r\nPerformance = - 7\r\n", {{"Logic.Performance", 0}}},
        {"[Logic]\r\nPerformance == 5\r\n", {{"Logic.Performance", 0}}},
        {"[Logic]\r\nValve3_PWM = abc\r\n", {{"Logic.Valve3_PWM", 0}}},
        // Too wide: the low-order bits of the two's complement.
        {"[Logic]\r\nValve1_PWM = 300\r\n", {{"Logic.Valve1_PWM", 44}}},
        {"[Logic]\r\nValve1_PWM = -1\r\n", {{"Logic.Valve1_PWM", 255}}},
        {"[WinMain]\r\nd1_Limit = 40000\r\n", {{"WinMain.d1_Limit", -25536}}},
        {"[Logic]\r\nValve3_Termo = 40000\r\n", {{"Logic.Valve3_Termo", -25536}}},
        {"[Sensor]\r\nNumPort = 257\r\n", {{"Sensor.NumPort", 1}}},
        {"[LPT]\r\nAdr = 40000\r\n", {{"LPT.Adr", 40000}}},
        {"[LPT]\r\nAdr = 70000\r\n", {{"LPT.Adr", 4464}}},
        {"[LPT]\r\nAdr = -1\r\n", {{"LPT.Adr", 65535}}},
        {"[Logic]\r\nPerformance = 4294967297\r\n", {{"Logic.Performance", 1}}},
        {"[Logic]\r\nPerformance = -2147483649\r\n", {{"Logic.Performance", 2147483647}}},
        {"[Graph]\r\nColor7 = 18446744073709551615\r\n", {{"Graph.Color7", -1}}},
        // Booleans: anything but 0 is 1.
        {"[Log]\r\nInfoFile = 5\r\n", {{"Log.InfoFile", 1}}},
        {"[Log]\r\nInfoShow = -1\r\n", {{"Log.InfoShow", 1}}},
        {"[Log]\r\nInfoShow = 256\r\n", {{"Log.InfoShow", 1}}},
        {"[Log]\r\nInfoShow = x1\r\n", {{"Log.InfoShow", 0}}},
        {"[Sensor]\r\nSerial = 2\r\n", {{"Sensor.Serial", 1}}},
        // Lines that are not values leave the default.
        {"[Logic]\r\n;Performance = 5\r\n", {{"Logic.Performance", 10}}},
        {"[Logic]\r\n  ; Performance = 5\r\n", {{"Logic.Performance", 10}}},
        {"[Logic]\r\nPerformance 5\r\n", {{"Logic.Performance", 10}}},
        {"[Logic]\r\n= 5\r\n", {{"Logic.Performance", 10}}},
        {"Performance = 5\r\n[Logic]\r\n", {{"Logic.Performance", 10}}},
        {"[Log]\r\nPerformance = 5\r\n", {{"Logic.Performance", 10}}},
        {"[Logic]\r\nPerformance_ = 5\r\n", {{"Logic.Performance", 10}}},
        // Only "[" name "]" starts a group: the keys after a line cut short
        // stay in the group before it.
        {"[Logic]\r\n[WinMain\r\nd1_Limit = 5\r\n", {}},
        {"[Logic]\r\n[WinMain\r\nPerformance = 5\r\n", {{"Logic.Performance", 5}}},
        {"[Logic]\r\n[oops\r\nTimeStable = 3\r\n", {{"Logic.TimeStable", 3}}},
        {"[oops\r\nPerformance = 5\r\n", {}},
        {"[Logic]\r\n[WinMain] x\r\nPerformance = 5\r\n", {{"Logic.Performance", 5}}},
        {"[Logic]\r\n[\r\nPerformance = 5\r\n", {{"Logic.Performance", 5}}},
        {"[Logic]\r\n[WinMain = 5\r\nPerformance = 5\r\n", {{"Logic.Performance", 5}}},
        {"[Logic]\r\n[ WinMain ]\r\nd1_Limit = 5\r\n", {{"WinMain.d1_Limit", 5}}},
        // Line ends and the byte-order mark.
        {"[Logic]\nPerformance = 5\nTimeStable = 6\n", {{"Logic.Performance", 5}, {"Logic.TimeStable", 6}}},
        {"[Logic]\rPerformance = 5\rTimeStable = 6\r", {{"Logic.Performance", 5}, {"Logic.TimeStable", 6}}},
        {"[Logic]\r\nPerformance = 5\r\nTimeStable = 6", {{"Logic.Performance", 5}, {"Logic.TimeStable", 6}}},
        {"\xEF\xBB\xBF[Logic]\r\nPerformance = 5\r\n", {{"Logic.Performance", 5}}},
        {"[Logic]\r\nPerformance = 5\r\n", {{"Logic.Performance", 5}}},
    };
    for (const auto& c : cases) {
        // The checks fail inside ExpectValues, whose location is the same for all cases, so the
        // trace adds the text that was being read.
        SCOPED_TRACE(testing::Message() << "Setting.ini: \"" << c.text << "\"");
        const ProgSettingRecord s = Read(c.text);
        ExpectValues(s, c.values);
    }
}

// Reading has no error result to check: whatever the bytes are, the record must come out with the
// defaults plus the lines that can be understood.
TEST(SettingsText, BadFilesGiveDefaultsAndKeepWhatIsReadable)
{
    ExpectValues(Read(""));
    ExpectValues(Read("\xEF\xBB\xBF"));
    ExpectValues(Read("\r\n\r\n\n\r"));

    // Binary noise, NUL bytes included, changes nothing it does not name.
    std::string noise;
    // 7919 is odd, so 256 successive steps pass through all 256 byte values, and the 4096 bytes
    // contain each of them 16 times. The noise thus includes NUL, CR, LF and brackets, yet is the
    // same on each run. It begins with 13, 252.
    for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 7919 + 13) % 256);
    ExpectValues(Read(noise));
    // The leading line feed ends the last line of the noise, so that [Logic] stands on a line of
    // its own and is seen as a group.
    ExpectValues(Read(noise + "\n[Logic]\nPerformance = 33\n" + noise), {{"Logic.Performance", 33}});
    // The explicit length keeps the NUL byte in the string; built from the pointer alone it would
    // stop after "Perf". The damaged key matches nothing and Performance stays 10, while
    // TimeStable behind it is still read.
    ExpectValues(Read(std::string("[Logic]\r\nPerf\0rmance = 5\r\nTimeStable = 3\r\n", 41)),
                 {{"Logic.TimeStable", 3}});

    // A very long line neither hides the lines after it nor ends the file.
    const std::string longValue = "[Logic]\r\nValve2_Stable = " + std::string(1 << 20, '9') +
                                  "\r\nPerformance = 12\r\n";
    // The value is 1048576 nines long. Only Performance is checked, because what Valve2_Stable
    // becomes from such a number is not laid down here.
    EXPECT_EQ(Read(longValue).Logic.Performance, 12);
    // Here the long part is a key that no group knows, so all other values can be held to their
    // defaults as well.
    const std::string longKey = "[Logic]\r\n" + std::string(1 << 20, 'k') + " = 1\r\nPerformance = 12\r\n";
    ExpectValues(Read(longKey), {{"Logic.Performance", 12}});
}

TEST(SettingsText, TruncatedFileKeepsEveryCompleteLine)
{
    ProgSettingRecord full;
    // Reading an empty text fills in the defaults, so the written text is that of a normal file
    // with just the fields below changed.
    ReadSettingsText("", full);
    full.Logic.Performance = 1234;
    full.LPT.Adr = 632;
    full.WinMain.d5_LimitMin = -123;
    full.Sensor.Table = {{-5, 1}, {77, 2}};
    const std::string text = WriteSettingsText(full);

    // Cut at every byte: nothing crashes, and every key whose line ended
    // before the cut has its value.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        // cut runs from 0 to the full size, so both the empty text and the uncut one are included.
        const ProgSettingRecord s = Read(text.substr(0, cut));
        const std::string head = text.substr(0, cut);
        // The searched lines include their CR LF. A cut inside a number leaves a shorter but valid
        // one, for example "Performance = 12" out of 1234, so a value is expected only once its
        // line end is there too.
        auto complete = [&](const char* line) { return head.find(line) != std::string::npos; };
        SCOPED_TRACE(cut);
        if (complete("Performance = 1234\r\n")) {
            EXPECT_EQ(s.Logic.Performance, 1234);
        }
        if (complete("Adr = 632\r\n")) {
            EXPECT_EQ(s.LPT.Adr, 632);
        }
        // Use_2 is the last line of the sensor table, so once it is complete both entries must be
        // present.
        if (complete("Use_2 = 2\r\n")) {
            EXPECT_EQ(s.Sensor.Table.size(), 2u);
        }
        if (complete("d5_LimitMin = -123\r\n")) {
            EXPECT_EQ(s.WinMain.d5_LimitMin, -123);
        }
        if (!complete("[WinMain]")) {
            EXPECT_EQ(s.WinMain.d1_Limit, 900);
        }
    }
}

// An entry comes from ID_n with n from 1 to SensorsCount, and Use_n is 0 when absent. Entries are
// ordered by n as a number, not by place in the file or as text: ID_10, ID_9, ID_2 give 2, 9, 10.
// For a repeated key the first line counts.
TEST(SettingsText, SensorTableNumbering)
{
    // In the case with the largest count the order still follows the key numbers 5, 2000000000 and
    // 2147483647, so the IDs come out as 5, 2, 7. Work there has to depend on the keys in the
    // file, because stepping through two thousand million numbers would stall the load.
    const struct {
        const char* sensor;  // body of the [Sensor] group
        std::vector<SensorSetting> table;
    } cases[] = {
        {"SensorsCount = 3\r\nID_1 = 11\r\nUse_1 = 1\r\nID_3 = -33\r\nUse_3 = 3\r\n", {{11, 1}, {-33, 3}}},
        {"SensorsCount = 3\r\nID_3 = 33\r\nID_1 = 11\r\nUse_3 = 5\r\n", {{11, 0}, {33, 5}}},
        {"SensorsCount = 12\r\nID_10 = 10\r\nID_9 = 9\r\nID_2 = 2\r\n", {{2, 0}, {9, 0}, {10, 0}}},
        // Numbers beyond the count, and a count of 0 or less, give nothing.
        {"SensorsCount = 1\r\nID_1 = 11\r\nID_2 = 22\r\n", {{11, 0}}},
        {"SensorsCount = 0\r\nID_1 = 11\r\n", {}},
        {"SensorsCount = -5\r\nID_1 = 11\r\n", {}},
        {"ID_1 = 11\r\n", {}},
        {"SensorsCount = abc\r\nID_1 = 11\r\n", {}},
        // ID 0, absent or unreadable: the number is used up, nothing appended.
        {"SensorsCount = 2\r\nID_1 = 0\r\nUse_1 = 4\r\nID_2 = 22\r\nUse_2 = 2\r\n", {{22, 2}}},
        {"SensorsCount = 2\r\nID_1 = zz\r\nID_2 = 22\r\n", {{22, 0}}},
        // Keys are the numbers as written: no leading zero, no sign, any case.
        {"SensorsCount = 3\r\nID_01 = 1\r\nID_+2 = 2\r\nid_3 = 3\r\nuse_3 = 4\r\n", {{3, 4}}},
        {"SensorsCount = 3\r\nID_ = 1\r\nID_x = 2\r\nID_3 = 3\r\nID_3 = 4\r\n", {{3, 0}}},
        // Use_ keeps its low byte; ID_ is the full 64-bit value.
        {"SensorsCount = 1\r\nID_1 = 9223372036854775807\r\nUse_1 = 258\r\n", {{INT64_MAX, 2}}},
        // A hand-edited count: only the keys present are visited.
        {"SensorsCount = 2147483647\r\nID_2147483647 = 7\r\nID_5 = 5\r\nID_2000000000 = 2\r\n",
         {{5, 0}, {2, 0}, {7, 0}}},
        {"SensorsCount = 2147483647\r\nID_2147483648 = 8\r\nID_99999999999 = 9\r\n", {}},
        {"SensorsCount = 4294967295\r\nID_1 = 11\r\n", {}},  // the low 32 bits are -1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "[Sensor]: \"" << c.sensor << "\"");
        const ProgSettingRecord s = Read(std::string("[Sensor]\r\n") + c.sensor);
        // An assertion, since the loop below indexes both tables up to the expected size. A
        // failure here ends the test, including the cases still to come.
        ASSERT_EQ(s.Sensor.Table.size(), c.table.size());
        for (size_t i = 0; i < c.table.size(); ++i) {
            EXPECT_EQ(s.Sensor.Table[i].ID, c.table[i].ID) << i;
            EXPECT_EQ(s.Sensor.Table[i].Use, c.table[i].Use) << i;
        }
    }
}

// Reading does not clear the table: the entry with ID 99 stays first and the one from the text
// follows. Code that loads again into the same record has to empty the table first if it does not
// want the entries twice.
TEST(SettingsText, LoadingAppendsToTheTable)
{
    ProgSettingRecord s;
    s.Sensor.Table = {{99, 1}};
    ReadSettingsText("[Sensor]\r\nSensorsCount = 1\r\nID_1 = 5\r\n", s);
    ASSERT_EQ(s.Sensor.Table.size(), 2u);
    EXPECT_EQ(s.Sensor.Table[0].ID, 99);
    EXPECT_EQ(s.Sensor.Table[1].ID, 5);
}

// A gap in the file is not kept in memory, so number 3 becomes number 2 on saving and its Use_
// value moves with it.
TEST_F(SettingsFile, GappedSensorNumbersAreRenumberedOnSave)
{
    WriteFileBytes("Setting.ini", "[Sensor]\r\nSensorsCount = 3\r\nID_1 = 11\r\nUse_1 = 1\r\n"
                                  "ID_3 = 33\r\nUse_3 = 3\r\n");
    LoadSettings();
    SaveSettings();
    const std::string saved = ReadFileBytes("Setting.ini");
    // The searched piece runs from the [Sensor] header to the [WinMain] header, so a leftover ID_3
    // or an extra line between them would make the search fail.
    EXPECT_NE(saved.find("[Sensor]\r\nNumPort = 0\r\nSerial = 0\r\nSensorsCount = 2\r\n"
                         "ID_1 = 11\r\nUse_1 = 1\r\nID_2 = 33\r\nUse_2 = 3\r\n[WinMain]\r\n"),
              std::string::npos)
        << saved;
}

// The check for pins only reports. There is one message however the pins collide here, and both
// keep the 3 from the file instead of being set back to defaults.
TEST_F(SettingsFile, DuplicatePinsAreReportedAtLoadAndKept)
{
    WriteFileBytes("Setting.ini", "[LPT]\r\nPin0 = 3\r\nPin2 = 3\r\n");
    LoadSettings();
    EXPECT_EQ(Rows(), std::vector<std::string>{
                          "[14:05:09]  Одному или более выводу LPT порта назначено несколько функций!"});
    EXPECT_EQ(ProgSetting.LPT.Pin[0], 3);
    EXPECT_EQ(ProgSetting.LPT.Pin[2], 3);
}

// Pin7 = 1 collides with the default 1 of Pin0. ErrShow is 1 before the load and 0 in the file, so
// an empty list means that the file's value was already in force when the pins were checked.
TEST_F(SettingsFile, DuplicatePinMessageFollowsTheLoadedErrShow)
{
    ProgSetting.Log.ErrShow = 1;
    WriteFileBytes("Setting.ini", "[Log]\r\nErrShow = 0\r\n[LPT]\r\nPin7 = 1\r\n");
    LoadSettings();
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(ProgSetting.LPT.Pin[7], 1);
}

// The two values are the defaults of Pin0 and Pin7 swapped, so the eight pins still use 1 to 8
// once each.
TEST_F(SettingsFile, UniquePinsInAnyOrderGiveNoMessage)
{
    WriteFileBytes("Setting.ini", "[LPT]\r\nPin0 = 8\r\nPin7 = 1\r\n");
    LoadSettings();
    EXPECT_TRUE(Rows().empty());
}

// A folder of that name can be neither read as settings nor replaced. The load passes over it
// silently and the save gives the only message; the folder itself must stay.
TEST_F(SettingsFile, FolderNamedSettingIniGivesDefaultsAndTheSaveWarning)
{
    std::filesystem::create_directory("Setting.ini");
    LoadSettings();
    ExpectValues(ProgSetting);
    SaveSettings();
    EXPECT_EQ(Rows(), SaveWarning);
    EXPECT_TRUE(std::filesystem::is_directory("Setting.ini"));
    EXPECT_TRUE(NoTempFilesLeft());
}

// Replacing a file by renaming another over it needs write permission for the folder, not for the
// file. The folder takes new files here, so the save has to respect the 0444 of the file itself.
TEST_F(SettingsFile, ReadOnlyFileStaysAsItWasAndEverySaveWarns)
{
    const std::string old = "[Logic]\r\nPerformance = 77\r\n";
    WriteFileBytes("Setting.ini", old);
    chmod("Setting.ini", 0444);
    LoadSettings();
    ProgSetting.Logic.Performance = 55;
    SaveSettings();
    SaveSettings();
    // The warning is not limited to the first failure: two saves give two equal rows.
    EXPECT_EQ(Rows(), std::vector<std::string>(2, SaveWarning[0]));
    EXPECT_EQ(ReadFileBytes("Setting.ini"), old);
    struct stat st {};
    ASSERT_EQ(stat("Setting.ini", &st), 0);
    // The mask 07777 removes the file type from st_mode and leaves the permission bits with
    // setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(ProgSetting.Logic.Performance, 55);  // still in force in memory
    EXPECT_TRUE(NoTempFilesLeft());
}

// A shared install: the folder takes no new files, so the save cannot make
// its temporary file and rewrites the file in place instead.
TEST_F(SettingsFile, FolderThatRefusesNewFilesHasTheFileRewrittenInPlace)
{
    // shortOld is 27 bytes and longOld 8221, the added part being one long comment line. The old
    // lengths matter: a longer old text must not leave its tail behind a shorter new one.
    const std::string shortOld = "[Logic]\r\nPerformance = 77\r\n";
    const std::string longOld = shortOld + std::string(8192, ';') + "\r\n";
    // Both limits lie above the old text and below the new one. With 9000 the write gets past the
    // 8221 old bytes before it fails, so the old content is overwritten by then and has to be put
    // back.
    const struct {
        const char* name;
        std::optional<std::string> old;  // nullopt: no file
        size_t sensors;                   // entries of the table to save
        rlim_t sizeLimit;                 // RLIM_INFINITY, or where a write fails like a full disk
        bool saved;                       // else the old file, and the warning
    } cases[] = {
        {"a longer text over a short file", shortOld, 50, RLIM_INFINITY, true},
        {"a shorter text over a long file", longOld, 0, RLIM_INFINITY, true},
        {"a write that fails midway", shortOld, 50, 256, false},
        {"a write that fails midway over a long file", longOld, 400, 9000, false},
        {"no file yet", std::nullopt, 0, RLIM_INFINITY, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts without the file of the round before and with an empty message list.
        // This relies on the folder having been made writable again at the end of the round.
        std::filesystem::remove("Setting.ini");
        list.clear();
        ProgSetting.Sensor.Table.assign(c.sensors, SensorSetting{-1234567890123456789LL, 1});
        const std::string text = WriteSettingsText(ProgSetting);
        struct stat before {};
        if (c.old) {
            WriteFileBytes("Setting.ini", *c.old);
            // Set by chmod because the mode given at creation is reduced by the umask, and the
            // save may run under another user ID that needs write access.
            chmod("Setting.ini", 0666);  // the file itself is writable by anyone
            ASSERT_EQ(stat("Setting.ini", &before), 0);
        }
        // Guards the case table: with a limit at or above the size of the new text the write would
        // succeed and the case would prove nothing.
        ASSERT_TRUE(c.sizeLimit == RLIM_INFINITY || c.sizeLimit < text.size());

        // Without the write bit no name can be added, renamed or removed in the folder, while
        // files in it can still be opened.
        chmod(folder.path().c_str(), 0555);
        rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limit = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
        // set again afterwards without special rights.
        limit.rlim_cur = c.sizeLimit;
        // Exceeding the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored, the write returns an error instead, and that is the path to be tested.
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        // Root passes every permission check: save as nobody for the moment.
        const bool root = geteuid() == 0;
        if (root) {
            // Only the effective user ID changes, so the process can take 0 back right after the
            // save. The folder mode and the limit are set before the switch.
            ASSERT_EQ(seteuid(65534), 0);
        }
        SaveSettings();
        if (root) {
            ASSERT_EQ(seteuid(0), 0);
        }
        // Everything is restored before the first expectation: the limit applies to all files the
        // process writes, and the next round and the cleanup need a writable folder.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
        chmod(folder.path().c_str(), 0755);

        EXPECT_TRUE(NoTempFilesLeft());
        // Without an old file there is nothing to rewrite in place and no new one can be made. The
        // comparisons below do not apply, as before was not filled in.
        if (!c.old) {
            EXPECT_EQ(Rows(), SaveWarning);
            EXPECT_FALSE(std::filesystem::exists("Setting.ini"));
            continue;
        }
        EXPECT_EQ(Rows(), c.saved ? std::vector<std::string>{} : SaveWarning);
        // On failure the whole old text must be back, neither cut at the limit nor mixed with the
        // new one.
        EXPECT_EQ(ReadFileBytes("Setting.ini"), c.saved ? text : *c.old);
        struct stat after {};
        ASSERT_EQ(stat("Setting.ini", &after), 0);
        // An equal inode number shows that the content was rewritten inside the existing file,
        // which also keeps its owner and mode.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a new one";
        EXPECT_EQ(after.st_mode & 07777, 0666u);
    }
}

// The folder is writable here, unlike in the test above, so the save can make its temporary file.
// The failed write must leave Setting.ini untouched and the temporary file removed.
TEST_F(SettingsFile, WriteFailingHalfwayKeepsTheOldFile)
{
    const std::string old = "[Logic]\r\nPerformance = 77\r\n";
    WriteFileBytes("Setting.ini", old);
    // The 50 entries alone take over 2000 bytes, far beyond the limit of 256 set below, whereas
    // the old text has 27.
    ProgSetting.Sensor.Table.assign(50, SensorSetting{-1234567890123456789LL, 1});

    // A file size limit below the new content's size fails the write the way
    // a full disk does (root is bound by it too).
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 256;
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    SaveSettings();
    // Limit and signal handler are put back directly after the save, so the checks and the second
    // save run under normal conditions.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(Rows(), SaveWarning);
    EXPECT_EQ(ReadFileBytes("Setting.ini"), old);
    EXPECT_TRUE(NoTempFilesLeft());

    SaveSettings();  // the next save tries again and succeeds
    // The one row is the warning of the failed save; the successful one adds nothing.
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_EQ(ReadFileBytes("Setting.ini"), WriteSettingsText(ProgSetting));
}

// Renaming a new file onto Setting.ini would replace the link with a plain file. The save has to
// follow the link and update its target, with the target's 0640 kept.
TEST_F(SettingsFile, SaveKeepsModeAndWritesThroughALink)
{
    std::filesystem::create_directory("real");
    WriteFileBytes("real/Setting.ini", "old");
    chmod("real/Setting.ini", 0640);
    std::filesystem::create_symlink("real/Setting.ini", "Setting.ini");
    SaveSettings();
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(std::filesystem::is_symlink("Setting.ini"));
    EXPECT_EQ(ReadFileBytes("real/Setting.ini"), WriteSettingsText(ProgSetting));
    struct stat st {};
    ASSERT_EQ(stat("real/Setting.ini", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A temporary file might be left beside the target, in the subfolder that NoTempFilesLeft does
    // not search, so real must contain nothing but the settings file.
    for (const auto& e : std::filesystem::directory_iterator("real"))
        EXPECT_EQ(e.path().filename(), "Setting.ini");
}

// A new file is expected to get 0666 without the bits of the umask, here 0666 & ~022 = 0644. A
// private mode such as the 0600 that mkstemp gives would fail.
TEST_F(SettingsFile, FirstSaveGetsTheModeOfAPlainCreate)
{
    // The umask belongs to the whole process. It is fixed so that the result does not depend on
    // the caller's setting, and put back before the checks.
    const mode_t mask = umask(022);
    SaveSettings();
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat("Setting.ini", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}
